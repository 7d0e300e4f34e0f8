// A small HTTP/1.1 client for the gateway's tests: one request on a
// connection of its own ("Connection: close"), the target sent exactly as
// written, the reply's status, header lines and body (chunks joined), with
// every wait bounded.
#ifndef QUILLBANK_TESTS_QBWEB_HTTP_CLIENT_H_
#define QUILLBANK_TESTS_QBWEB_HTTP_CLIENT_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tests/testing/loopback.h"

namespace qbtest {

// The result of one exchange. With ok false, status and headers can still be filled, because
// readHead stores them before the body is read; a test that cares about completeness must check ok
// first.
struct HttpReply {
  bool ok = false;  // a whole reply came
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The name must be given in lower case, as readHead stores it. A header that did not come and
  // one with an empty value both give "".
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Make a new object for each request, as httpGet does: run never clears buffer_, so bytes left
// after one reply (such as the end of a last chunk) would be read as the head of the next.
class HttpExchange {
 public:
  // The loopback address the request comes from.
  explicit HttpExchange(uint32_t source = INADDR_LOOPBACK) : source_(source) {}

  // `onBody` sees each piece of the body as it arrives.
  HttpReply run(uint16_t port, std::string_view method, std::string_view target,
                std::string_view body = {}, int timeoutMs = 60000,
                const std::function<void(std::string_view)>& onBody = {}) {
    HttpReply reply;
    // One deadline for the whole reply, not for each read: fill works out what is left of it every
    // time, so a server that drips bytes cannot stretch the wait.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose the local port; only the address matters, so a test can come
    // from a loopback address of its choice.
    sockaddr_in from = loopback(0, source_);
    sockaddr_in to = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      return reply;
    }
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + std::string(body);
    if (sendAll(fd_, request) && readHead(&reply)) {
      // A reply to HEAD may carry the Content-Length of a body that is not sent, and readBody
      // would wait for it in vain. So everything up to the end goes into body, where a test can
      // see that it is empty.
      if (method == "HEAD") {
        // Whatever comes before the close would be a body.
        while (fill()) {
        }
        reply.body = buffer_;
        reply.ok = true;
      } else {
        reply.ok = readBody(&reply, onBody);
      }
    }
    ::close(fd_);
    return reply;
  }

 private:
  // More bytes into buffer_; false at the end or past the deadline.
  bool fill() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    // Must come before the poll, which takes a negative timeout as "wait for ever". The cast drops
    // fractions, so less than 1 ms left counts as none.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char b[4096];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buffer_.append(b, static_cast<size_t>(n));
    return true;
  }

  bool line(std::string* out) {
    size_t end;
    // The search starts at the front after each fill, so a CR LF split between two reads is still
    // found. Bytes after the line stay in buffer_ for the next call.
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    *out = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
  }

  bool readHead(HttpReply* reply) {
    std::string l;
    // "HTTP/1.1 200" is 12 characters: the version takes 8, a blank follows, and the code starts
    // at offset 9, where atoi reads up to the next non-digit.
    if (!line(&l) || l.size() < 12 || l.compare(0, 5, "HTTP/") != 0) return false;
    reply->status = std::atoi(l.c_str() + 9);
    while (line(&l) && !l.empty()) {
      size_t colon = l.find(':');
      if (colon == std::string::npos) return false;
      std::string name = l.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t start = l.find_first_not_of(' ', colon + 1);
      reply->headers[name] = start == std::string::npos ? "" : l.substr(start);
    }
    // line writes to l only when it succeeds. If the connection ends inside the head, l still
    // holds the last line read, which is not empty, and the head counts as incomplete.
    return l.empty();
  }

  bool readBody(HttpReply* reply, const std::function<void(std::string_view)>& onBody) {
    // The piece is a view into buffer_, which is erased after a chunk, so onBody must copy what it
    // wants to keep.
    auto add = [&](std::string_view piece) {
      reply->body.append(piece);
      if (onBody) onBody(piece);
    };
    if (reply->header("transfer-encoding") == "chunked") {
      for (;;) {
        std::string sizeLine;
        if (!line(&sizeLine)) return false;
        size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
        if (size == 0) return true;
        // The 2 is the CR LF after the chunk's data. For "5", "hello" the loop waits for 7 bytes,
        // hands on 5 and erases 7, which leaves buffer_ at the next size line.
        while (buffer_.size() < size + 2) {
          if (!fill()) return false;
        }
        add(std::string_view(buffer_).substr(0, size));
        buffer_.erase(0, size + 2);
      }
    }
    std::string length = reply->header("content-length");
    if (!length.empty()) {
      size_t size = std::strtoul(length.c_str(), nullptr, 10);
      while (buffer_.size() < size) {
        if (!fill()) return false;
      }
      add(std::string_view(buffer_).substr(0, size));
      return true;
    }
    // With neither chunks nor a length, the body is all that comes until fill gives false.
    while (fill()) {
    }
    add(buffer_);
    return true;
  }

  uint32_t source_;
  int fd_ = -1;
  std::string buffer_;
  std::chrono::steady_clock::time_point deadline_{};
};

inline HttpReply httpGet(uint16_t port, std::string_view target, int timeoutMs = 60000) {
  return HttpExchange().run(port, "GET", target, {}, timeoutMs);
}

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_QBWEB_HTTP_CLIENT_H_
