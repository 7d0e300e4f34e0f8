#include "platform/net/host_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace pc {
namespace {

constexpr int kBacklog = 16;

int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

uint32_t toNetwork(HostAddress a) {
  uint32_t n;
  std::memcpy(&n, a.data(), 4);
  return n;
}

HostAddress fromNetwork(uint32_t n) {
  HostAddress a;
  std::memcpy(a.data(), &n, 4);
  return a;
}

// The cause in the words of a driver; the host's text for the rare rest.
std::string causeText(int error) {
  switch (error) {
    case EADDRINUSE:
      return "address already in use";
    case EACCES:
    case EPERM:
      return "the port needs privileges";
    case EADDRNOTAVAIL:
      return "the address is not one of this host";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
      return text;
    }
  }
}

// The kernel's state of a connected socket in the interface's codes.
int16_t kernelState(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return kStateClosed;
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
      return kStateEstablished;
    case TCP_SYN_SENT:
      return kStateSynSent;
    case TCP_SYN_RECV:
      return kStateSynReceived;
    case TCP_FIN_WAIT1:
      return kStateFinWait1;
    case TCP_FIN_WAIT2:
      return kStateFinWait2;
    case TCP_TIME_WAIT:
      return kStateTimeWait;
    case TCP_CLOSE:
      return kStateClosed;
    case TCP_CLOSE_WAIT:
      return kStateCloseWait;
    case TCP_LAST_ACK:
      return kStateLastAck;
    case TCP_LISTEN:
      return kStateListening;
    case TCP_CLOSING:
      return kStateClosing;
    default:
      return kStateClosed;
  }
}

}  // namespace

std::string dottedAddress(HostAddress a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return text;
}

HostTcp::HostTcp(std::string_view who) : who_(who) {}

HostTcp::~HostTcp() { closeAll(); }

void HostTcp::report(uint32_t address, uint16_t port, int error) {
  std::string where = address == 0
                          ? "port " + std::to_string(port)
                          : dottedAddress(fromNetwork(address)) + " port " + std::to_string(port);
  std::string line = who_ + ": cannot listen on " + where + ": " + causeText(error);
  if (!reported_.insert(line).second) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int HostTcp::listenerFor(uint32_t address, uint16_t port) {
  auto key = std::make_pair(address, port);
  if (auto it = listeners_.find(key); it != listeners_.end()) return it->second;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report(address, port, errno);
    return -1;
  }
  // A restarted server must not wait for the last run's closed connections.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, kBacklog) != 0) {
    int error = errno;
    ::close(fd);
    report(address, port, error);
    return -1;
  }
  listeners_[key] = fd;
  return fd;
}

int16_t HostTcp::newHandle() {
  for (int tries = 0; tries < SHRT_MAX; ++tries) {
    lastHandle_ = static_cast<int16_t>(lastHandle_ >= SHRT_MAX ? 1 : lastHandle_ + 1);
    if (connections_.count(lastHandle_) == 0) return lastHandle_;
  }
  return 0;
}

HostTcp::Connection* HostTcp::find(int16_t handle) {
  auto it = connections_.find(handle);
  return it == connections_.end() ? nullptr : &it->second;
}

int16_t HostTcp::listen(HostAddress own, uint16_t port) {
  if (port == 0) return kNetNullPort;
  uint32_t address = toNetwork(own);
  if (listenerFor(address, port) < 0) return kNetOpenFailed;
  int16_t handle = newHandle();
  if (handle <= 0) return kNetOpenFailed;
  Connection& c = connections_[handle];
  c.port = port;
  c.bindAddress = address;
  return handle;
}

int16_t HostTcp::poll(int16_t handle, int waitMs) {
  Connection* c = find(handle);
  if (c != nullptr && c->fd >= 0) return 0;
  auto it =
      c == nullptr ? listeners_.end() : listeners_.find(std::make_pair(c->bindAddress, c->port));
  if (it == listeners_.end()) {
    // A failed open is polled as eagerly as a good one: sleep, or the
    // server's wait for a client spins on the answer.
    ::poll(nullptr, 0, waitMs);
    return kNetOpenFailed;
  }
  int listener = it->second;
  // Sleeping in poll() first makes a waiting server cost almost nothing; a
  // client already in the backlog is taken without any sleep.
  pollfd pfd{listener, POLLIN, 0};
  if (::poll(&pfd, 1, waitMs) <= 0) return 1;
  int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // A client that gave up in the backlog is only a longer wait. A lack of
    // descriptors keeps the listener readable: sleep, or the wait spins.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
      ::poll(nullptr, 0, waitMs);
    return 1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  c->fd = fd;
  return 0;
}

bool HostTcp::peerHasGone(Connection& c) {
  if (c.peerGone) return true;
  uint8_t byte;
  ssize_t n = recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    c.peerGone = true;
  }
  return c.peerGone;
}

int16_t HostTcp::state(int16_t handle) {
  Connection* c = find(handle);
  if (c == nullptr) return kNetOpenFailed;
  if (c->fd < 0) return kStateListening;
  // The kernel's state already shows a peer's end (close-wait) or reset
  // (closed); a peek as well would cost every reply line a second call.
  int16_t s = kernelState(c->fd);
  if (c->peerGone || s == kStateCloseWait || s == kStateClosed) {
    c->peerGone = true;
    return kStateLastAck;
  }
  return s;
}

int32_t HostTcp::waiting(int16_t handle, int waitMs) {
  Connection* c = find(handle);
  if (c == nullptr || c->fd < 0) return kNetOpenFailed;
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    if (ioctl(c->fd, FIONREAD, &count) != 0) count = 0;
    if (count > 0) return count;
    if (peerHasGone(*c)) return kNetClosing;
    // The library's receive wait asks again and again: let it sleep here.
    if (pass == 0) {
      pollfd pfd{c->fd, POLLIN, 0};
      if (waitMs <= 0 || ::poll(&pfd, 1, waitMs) <= 0) break;
    }
  }
  return 0;
}

int32_t HostTcp::read(int16_t handle, uint8_t* dst, uint32_t count) {
  Connection* c = find(handle);
  if (c == nullptr || c->fd < 0) return kNetOpenFailed;
  uint32_t placed = 0;
  // Bounded: every pass either places bytes or ends the loop.
  while (placed < count) {
    ssize_t n = recv(c->fd, dst + placed, count - placed, MSG_DONTWAIT);
    if (n > 0) {
      placed += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c->peerGone = true;
    break;
  }
  if (placed == 0 && c->peerGone) return kNetClosing;
  return static_cast<int32_t>(placed);
}

int16_t HostTcp::send(int16_t handle, const uint8_t* data, uint32_t count) {
  Connection* c = find(handle);
  if (c == nullptr || c->fd < 0) return kNetOpenFailed;
  // After a send that ran out of time the stream has lost bytes: more of
  // it would only make every later reply line wait out its deadline too.
  if (c->stalled) return kNetNotResponding;
  int64_t deadline = monotonicMs() + sendDeadlineMs_;
  uint32_t sent = 0;
  while (sent < count) {
    ssize_t n = ::send(c->fd, data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      c->peerGone = true;
      return kNetClosing;
    }
    int64_t left = deadline - monotonicMs();
    if (left <= 0) {
      c->stalled = true;
      return kNetNotResponding;
    }
    pollfd pfd{c->fd, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(left));
  }
  return 0;
}

int16_t HostTcp::close(int16_t handle) {
  auto it = connections_.find(handle);
  if (it == connections_.end()) return kNetOpenFailed;
  int fd = it->second.fd;
  connections_.erase(it);
  if (fd >= 0) {
    // Closing with unread input would reset the connection and could throw
    // away the reply on the client's side: send the end first, drop input.
    shutdown(fd, SHUT_WR);
    uint8_t sink[512];
    for (int pass = 0; pass < 64 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++pass) {
    }
    ::close(fd);
  }
  return 0;
}

void HostTcp::closeAll() {
  while (!connections_.empty()) close(connections_.begin()->first);
  for (auto& [key, fd] : listeners_) ::close(fd);
  listeners_.clear();
}

void HostTcp::reset() {
  closeAll();
  reported_.clear();
  lastHandle_ = 0;
  sendDeadlineMs_ = 3000;
}

}  // namespace pc
