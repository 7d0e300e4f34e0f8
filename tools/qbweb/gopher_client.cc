/*
 * Runs one request and its reply over a non-blocking socket, with poll doing the waiting so that a
 * timeout or the cancel descriptor can end it. open has to come first, because it sets both the
 * socket and the deadline; nextLine then cuts lines out of buffer_ and turns to receive when it
 * holds no whole line. finish closes the socket and stores the outcome in final_, which nextLine
 * repeats from then on. Resolving a name is a separate, blocking step outside these limits.
 */
#include "tools/qbweb/gopher_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qbweb {

using Clock = std::chrono::steady_clock;

bool resolveGopherAddress(const std::string& host, const std::string& port, GopherAddress* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  // The list belongs to getaddrinfo, so the address is copied before it is freed; sockaddr_storage
  // has room for either IP family.
  std::memcpy(&out->addr, found->ai_addr, found->ai_addrlen);
  out->length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return true;
}

GopherClient::GopherClient(GopherLimits limits, int cancelFd)
    : limits_(limits), cancelFd_(cancelFd) {}

GopherClient::~GopherClient() {
  if (fd_ >= 0) ::close(fd_);
}

// The wait for one event: `idleMs`, but never past the reply's deadline.
int GopherClient::waitMs(int idleMs) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  // With 200 ms left and idleMs 30000 this gives 200; once the deadline has passed it gives 0,
  // never a negative number, which poll would take as no timeout at all.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, idleMs));
}

namespace {

// Waits for `events` on `fd`: kLine when they came.
GopherStatus waitFor(int fd, short events, int cancelFd, int timeoutMs) {
  pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, cancelFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return GopherStatus::kFailed;
    if (n == 0) return GopherStatus::kTimeout;
    // Looked at before the socket, so a cancel wins when both are ready. The descriptor is not
    // read here, so it stays readable and ends later waits too.
    if (cancelFd >= 0 && p[1].revents != 0) return GopherStatus::kCancelled;
    return GopherStatus::kLine;
  }
}

}  // namespace

GopherStatus GopherClient::open(const GopherAddress& address, std::string_view request_line) {
  deadline_ = Clock::now() + std::chrono::milliseconds(limits_.totalMs);
  fd_ = ::socket(address.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return finish(GopherStatus::kFailed);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    if (errno != EINPROGRESS) return finish(GopherStatus::kFailed);
    GopherStatus s = waitFor(fd_, POLLOUT, cancelFd_, waitMs(limits_.connectMs));
    if (s != GopherStatus::kLine) return finish(s);
    // Writable means only that the connection attempt is over; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return finish(GopherStatus::kFailed);
    }
  }
  std::string request(request_line);
  request += "\r\n";
  std::string_view left = request;
  while (!left.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that would end the process.
    ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
    if (n > 0) {
      left.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return finish(GopherStatus::kFailed);
    }
    GopherStatus s = waitFor(fd_, POLLOUT, cancelFd_, waitMs(limits_.idleMs));
    if (s != GopherStatus::kLine) return finish(s);
  }
  return GopherStatus::kLine;
}

GopherStatus GopherClient::receive(int timeoutMs) {
  GopherStatus s = waitFor(fd_, POLLIN, cancelFd_, timeoutMs);
  if (s != GopherStatus::kLine) return s;
  // One byte past the limit tells a reply of exactly the limit from a longer one.
  char chunk[4096];
  // room is at least 1, because nextLine gives up before calling here once received_ is past the
  // limit. With a room of 0, recv would return 0 and pass for a closed connection.
  size_t room = std::min(sizeof chunk, limits_.maxReplyBytes + 1 - received_);
  ssize_t n = ::recv(fd_, chunk, room, 0);
  if (n == 0) {
    closed_ = true;
  } else if (n > 0) {
    buffer_.append(chunk, static_cast<size_t>(n));
    received_ += static_cast<size_t>(n);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return GopherStatus::kFailed;
  }
  // Also reached when recv had nothing after all; the loop in nextLine then looks at the buffer
  // and waits again.
  return GopherStatus::kLine;
}

GopherStatus GopherClient::nextLine(std::string* line, bool wait) {
  while (final_ == GopherStatus::kLine) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos || (closed_ && !buffer_.empty())) {
      size_t taken = end == std::string::npos ? buffer_.size() : end + 1;
      // Line ends count too: with a limit of 10 and 8 bytes consumed, "ab" and its LF make 11, so
      // the line is refused whole, not cut.
      if (consumed_ + taken > limits_.maxReplyBytes) return finish(GopherStatus::kFull);
      line->assign(buffer_, 0, end == std::string::npos ? taken : end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      buffer_.erase(0, taken);
      consumed_ += taken;
      return GopherStatus::kLine;
    }
    if (received_ > limits_.maxReplyBytes) return finish(GopherStatus::kFull);
    if (closed_) return finish(GopherStatus::kEnd);
    // Returns without finish, so final_ stays kLine and a later call can go on reading.
    if (!wait) return GopherStatus::kTimeout;
    if (fd_ < 0) return finish(GopherStatus::kFailed);
    int leftMs = waitMs(limits_.idleMs);
    // At 0 ms poll would still report data that is there, so a server that keeps sending could
    // outlast the deadline; hence no receive at all.
    GopherStatus s = leftMs > 0 ? receive(leftMs) : GopherStatus::kTimeout;
    if (s != GopherStatus::kLine) return finish(s);
  }
  return final_;
}

GopherStatus GopherClient::finish(GopherStatus status) {
  final_ = status;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return status;
}

}  // namespace qbweb
