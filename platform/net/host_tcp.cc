#include "platform/net/host_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/clock_internal.h"
#include "platform/console.h"
#include "platform/diagnostic.h"
#include "platform/system.h"

namespace pc {
namespace {

constexpr int kBacklog = 16;

constexpr int kActivatedFd = 3;
// A wait for room or for the peer's end polls in slices this long, so that
// a test clock's deadline ends it as soon as that clock says.
constexpr int kSliceMs = 100;

int64_t nowMs() { return static_cast<int64_t>(monotonicMs()); }

int sliceOf(int64_t leftMs) { return leftMs < kSliceMs ? static_cast<int>(leftMs) : kSliceMs; }

// Waits up to `waitMs` for `fd` to be readable, or for a key or a stop
// signal. True when `fd` is readable (or has an error to read).
bool waitReadable(int fd, int waitMs) {
  KeyWatch keys = keyWatch();
  if (keys.pending) waitMs = 0;
  pollfd pfd[3] = {{fd, POLLIN, 0}, {keys.input, POLLIN, 0}, {keys.signals, POLLIN, 0}};
  if (::poll(pfd, 3, waitMs) <= 0) return false;
  return (pfd[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// A wait for nothing but a key or a stop signal. On a test clock it is that
// clock's wait, over at once, so that no test sleeps through it.
void idleWait(int waitMs) {
  if (internal::currentClock == internal::theHostClock) {
    static_cast<void>(waitReadable(-1, waitMs));
  } else if (!keyWatch().pending) {
    delay(static_cast<uint32_t>(waitMs));
  }
}

// What a descriptor handed over is: a TCP socket that listens, one that is
// connected, or something else.
enum class HandedOver { kOther, kListener, kClient };

HandedOver kindOf(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
    return HandedOver::kOther;
  }
  sockaddr_storage sa{};
  len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      (sa.ss_family != AF_INET && sa.ss_family != AF_INET6)) {
    return HandedOver::kOther;
  }
  int listening = 0;
  len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0) return HandedOver::kOther;
  // A client that reset before the server started has no peer any more;
  // it is still the connection handed over, served like one that reset
  // later.
  return listening != 0 ? HandedOver::kListener : HandedOver::kClient;
}

bool sameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void prepareHandedOver(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The inetd way: the socket is standard input (and output), a client or,
// for a server that stays, the listener. It moves to a descriptor of its
// own, and the console's descriptors go elsewhere, so that neither a
// console line reaches a client nor a request byte is taken for a key.
ActivatedSocket takeSocketOnStandardInput() {
  HandedOver kind = kindOf(STDIN_FILENO);
  if (kind == HandedOver::kOther) return {};
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0 || null < 0) {
    if (fd >= 0) ::close(fd);
    if (null >= 0) ::close(null);
    diagnostic("TCP driver", "standard input is a TCP socket, but cannot be moved: not used");
    return {};
  }
  bool errorToClient = sameFile(STDERR_FILENO, fd);
  if (sameFile(STDOUT_FILENO, fd)) dup2(errorToClient ? null : STDERR_FILENO, STDOUT_FILENO);
  if (errorToClient) dup2(null, STDERR_FILENO);
  dup2(null, STDIN_FILENO);
  ::close(null);
  prepareHandedOver(fd);
  return {fd, kind == HandedOver::kClient};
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

// What a connection may hold unsent: about a DOS driver's window. With the
// kernel's own buffer (megabytes) a whole reply fits, no send ever waits,
// and a client that never reads holds the server for the reply's length;
// with this one a send waits once the client's own buffer is full, and the
// send deadline ends a client that takes nothing for that long.
constexpr int kSendBufferBytes = 4096;

void boundUnsent(int fd) {
  int size = kSendBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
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
  say("cannot listen on " + where + ": " + causeText(error));
}

void HostTcp::say(const std::string& text) {
  if (reported_.insert(text).second) diagnostic(who_, text);
}

int HostTcp::listenerFor(uint32_t address, uint16_t port) {
  if (spare_ < 0) spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (adopted_ >= 0) return adopted_;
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
  if (clientOnly_) return openForClient();
  uint32_t address = toNetwork(own);
  if (listenerFor(address, port) < 0) return kNetOpenFailed;
  int16_t handle = newHandle();
  if (handle <= 0) return kNetOpenFailed;
  Connection& c = connections_[handle];
  c.port = port;
  c.bindAddress = address;
  return handle;
}

void HostTcp::adoptClient(int fd) {
  client_ = fd;
  clientOnly_ = true;
}

// The run's one client goes to the first passive open. After it, a client
// will never come: the key test says so, and the program stops as at a key.
int16_t HostTcp::openForClient() {
  int16_t handle = newHandle();
  if (handle <= 0) return kNetOpenFailed;
  Connection& c = connections_[handle];
  if (client_ >= 0) {
    setNoDelay(client_);
    boundUnsent(client_);
    c.fd = client_;
    client_ = -1;
  } else {
    pressKey();
  }
  return handle;
}

int HostTcp::listenerOf(const Connection& c) const {
  if (adopted_ >= 0) return adopted_;
  auto it = listeners_.find(std::make_pair(c.bindAddress, c.port));
  return it == listeners_.end() ? -1 : it->second;
}

int16_t HostTcp::poll(int16_t handle, int waitMs) {
  Connection* c = find(handle);
  if (c != nullptr && c->fd >= 0) return 0;
  if (c != nullptr && clientOnly_) return 1;  // no wait: the key is pressed
  int listener = c == nullptr ? -1 : listenerOf(*c);
  if (listener < 0) {
    // A failed open is polled as eagerly as a good one: wait as for a
    // client, or the server's wait spins on the answer.
    idleWait(waitMs);
    return kNetOpenFailed;
  }
  if (!waitReadable(listener, waitMs)) return 1;
  int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // A client that gave up in the backlog is only a longer wait.
    if (errno == EMFILE || errno == ENFILE) turnAwayOne(listener);
    return 1;
  }
  setNoDelay(fd);
  boundUnsent(fd);
  c->fd = fd;
  return 0;
}

// Out of descriptors the listener stays readable and its first client waits
// for ever: give the spare descriptor back for one accept, and close that
// client at once.
void HostTcp::turnAwayOne(int listener) {
  say("out of descriptors: clients are turned away");
  if (spare_ < 0) {
    ::poll(nullptr, 0, kSliceMs);  // nothing to make room with: do not spin
    return;
  }
  ::close(spare_);
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void HostTcp::noteReceiveError(Connection& c, int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return;
  c.reset = true;
}

bool HostTcp::peerHasGone(Connection& c) {
  if (c.peerEnded || c.failed()) return true;
  uint8_t byte;
  ssize_t n = recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) c.peerEnded = true;
  if (n < 0) noteReceiveError(c, errno);
  return c.peerEnded || c.failed();
}

int16_t HostTcp::state(int16_t handle) {
  Connection* c = find(handle);
  if (c == nullptr) return kNetOpenFailed;
  if (c->fd < 0) return kStateListening;
  if (c->failed()) return kStateLastAck;
  // The state is asked after every reply line. While the peer has neither
  // ended nor reset, a connection we have not shut is established: a poll
  // says so more cheaply than the kernel's full TCP record.
  pollfd quiet{c->fd, POLLRDHUP, 0};
  if (::poll(&quiet, 1, 0) == 0) return kStateEstablished;
  // Only a reset takes a connection we have not closed to the closed state.
  int16_t s = kernelState(c->fd);
  if (s == kStateClosed) {
    c->reset = true;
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
    if (n == 0) c->peerEnded = true;
    if (n < 0) noteReceiveError(*c, errno);
    break;
  }
  if (placed == 0 && (c->peerEnded || c->failed())) return kNetClosing;
  return static_cast<int32_t>(placed);
}

int16_t HostTcp::send(int16_t handle, const uint8_t* data, uint32_t count) {
  Connection* c = find(handle);
  if (c == nullptr || c->fd < 0) return kNetOpenFailed;
  // A failed connection fails every later send at once: after a send that
  // ran out of time the stream has lost bytes, and more of it would only
  // make every later reply line wait out its deadline too.
  if (c->reset) return kNetClosing;
  if (c->stalled) return kNetNotResponding;
  int64_t deadline = nowMs() + kNetSendDeadlineMs;
  uint32_t sent = 0;
  while (sent < count) {
    ssize_t n = ::send(c->fd, data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      c->reset = true;
      return kNetClosing;
    }
    int64_t left = deadline - nowMs();
    if (left <= 0) {
      c->stalled = true;
      return kNetNotResponding;
    }
    pollfd pfd{c->fd, POLLOUT, 0};
    ::poll(&pfd, 1, sliceOf(left));
  }
  return 0;
}

int16_t HostTcp::close(int16_t handle) {
  auto it = connections_.find(handle);
  if (it == connections_.end()) return kNetOpenFailed;
  int fd = it->second.fd;
  bool failed = it->second.failed();
  connections_.erase(it);
  if (fd >= 0) {
    // Closing with unread input resets the connection, and a reset throws
    // away the reply still on its way: send the end first, then drop input
    // until the peer's end, for a bounded time.
    if (!failed && shutdown(fd, SHUT_WR) == 0) {
      int64_t deadline = nowMs() + kNetDrainMs;
      uint8_t sink[4096];
      for (int64_t left = kNetDrainMs; left > 0; left = deadline - nowMs()) {
        ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (n < 0) {
          pollfd pfd{fd, POLLIN, 0};
          ::poll(&pfd, 1, sliceOf(left));
        }
      }
    }
    ::close(fd);
  }
  return 0;
}

void HostTcp::closeAll() {
  while (!connections_.empty()) static_cast<void>(close(connections_.begin()->first));
  for (auto& [key, fd] : listeners_) ::close(fd);
  listeners_.clear();
  if (adopted_ >= 0) ::close(adopted_);
  adopted_ = -1;
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  if (spare_ >= 0) ::close(spare_);
  spare_ = -1;
}

void HostTcp::reset() {
  closeAll();
  reported_.clear();
  lastHandle_ = 0;
  clientOnly_ = false;
}

void adoptSocket(HostTcp& tcp, ActivatedSocket socket) {
  if (socket.fd < 0) return;
  if (socket.client) {
    tcp.adoptClient(socket.fd);
  } else {
    tcp.adoptListener(socket.fd);
  }
}

ActivatedSocket takeActivatedSocket() {
  std::string count = getEnv("LISTEN_FDS");
  std::string pid = getEnv("LISTEN_PID");
  if (count.empty() && pid.empty()) return takeSocketOnStandardInput();
  setEnv("LISTEN_FDS", "");
  setEnv("LISTEN_PID", "");
  setEnv("LISTEN_FDNAMES", "");
  if (pid != std::to_string(getpid())) return {};  // meant for another process
  if (count != "1") {
    diagnostic("TCP driver",
               "the service manager passed " + count + " sockets, not one: none used");
    return {};
  }
  HandedOver kind = kindOf(kActivatedFd);
  if (kind == HandedOver::kOther) {
    diagnostic("TCP driver",
               "descriptor 3 is neither a listening nor a connected TCP socket: not used");
    return {};
  }
  prepareHandedOver(kActivatedFd);
  return {kActivatedFd, kind == HandedOver::kClient};
}

}  // namespace pc
