// The test's side of a TCP connection on 127.0.0.1: a free port, a port
// made taken, connecting with retries, whole sends, reads until the peer
// closes, one Gopher exchange, and a client object for the tests of the
// network components. Every wait is bounded.
#ifndef QUILLBANK_TESTS_TESTING_LOOPBACK_H_
#define QUILLBANK_TESTS_TESTING_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qbtest {

// `address` is another of this host's loopback addresses.
inline sockaddr_in loopback(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was
// found.
inline uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// A listening socket of the test's own on every interface, to make a port
// taken. The caller closes it.
inline int occupy(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = loopback(port, INADDR_ANY);
  static_cast<void>(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  static_cast<void>(::listen(fd, 1));  // a failure shows in the test that needed the port
  return fd;
}

// Connects to 127.0.0.1:port, retrying until `timeoutMs` has passed.
// Returns the socket, or -1.
inline int connectTo(uint16_t port, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    ::usleep(20 * 1000);
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes or `timeoutMs` has passed; `closed` tells
// which.
inline std::string readUntilClose(int fd, int timeoutMs, bool* closed = nullptr) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool eof = false;
  while (!eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      eof = true;
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (closed) *closed = eof;
  return out;
}

// One Gopher exchange: connect, send `request` as it is (add the line end
// yourself), read everything until the server closes.
struct Reply {
  bool connected = false;
  bool closed = false;  // the server closed before the time-out
  std::string bytes;
};
inline Reply exchange(uint16_t port, std::string_view request, int timeoutMs = 20000) {
  Reply r;
  int fd = connectTo(port);
  if (fd < 0) return r;
  r.connected = true;
  // A refused send shows as a short or missing reply.
  static_cast<void>(sendAll(fd, request));
  r.bytes = readUntilClose(fd, timeoutMs, &r.closed);
  ::close(fd);
  return r;
}

// One connection, made once, for tests that drive a component between
// their own sends and reads.
class Client {
 public:
  Client() = default;
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // `receiveBuffer` is set before connecting: a small one makes a peer that
  // never reads soon full.
  bool connect(uint16_t port, int receiveBuffer = 0, uint32_t address = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa = loopback(port, address);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Everything until the peer closes, or what came within `limitMs`.
  std::string receiveAll(int limitMs = 5000) {
    bool closed = false;
    std::string got = readUntilClose(fd_, limitMs, &closed);
    closed_ = closed_ || closed;
    return got;
  }
  bool sawClose() const { return closed_; }

  // Sends the end of the stream and goes on reading.
  void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

  // Closes with a reset instead of an orderly end.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_TESTING_LOOPBACK_H_
