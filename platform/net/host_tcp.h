// Passive TCP connections over host sockets, as the network components of
// the stand-in PC offer them: a listening socket per port kept for the run,
// connections numbered by handles, and calls whose waits are all bounded.
//
// The socket driver (interrupt 50h) and the resident TCP program (interrupt
// 61h) each own one HostTcp and only turn registers into these calls. Every
// socket is non-blocking and close-on-exec (a search program run by the
// server inherits none), and no send can raise SIGPIPE. Deadlines are
// measured with monotonicMs() of platform/clock.h, so a test clock drives
// them.
#ifndef QUILLBANK_PLATFORM_NET_HOST_TCP_H_
#define QUILLBANK_PLATFORM_NET_HOST_TCP_H_

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/net/driver_functions.h"

namespace pc {

// The most bytes one read call of either component moves.
constexpr uint16_t kNetMaxTransfer = 512;
// What a count of waiting bytes may wait for some to come: long enough that
// the library's receive wait sleeps instead of spinning.
constexpr int kNetPollWaitMs = 4;
// What a poll for a client may wait. A key, a stop signal or a client ends
// the wait at once, so a waiting server sleeps for whole seconds.
constexpr int kNetIdleWaitMs = 1000;
// A send that finds no room waits this long in all, as long as the
// library's receive time-out.
constexpr int kNetSendDeadlineMs = 40000;
// A close reads and drops the peer's input until its end, or this long.
constexpr int kNetDrainMs = 2000;

// An IPv4 address, the first number of the dotted form first.
using HostAddress = std::array<uint8_t, 4>;

class HostTcp {
 public:
  // `who` begins every message on standard error ("TCP driver").
  explicit HostTcp(std::string_view who);
  ~HostTcp();
  HostTcp(const HostTcp&) = delete;
  HostTcp& operator=(const HostTcp&) = delete;

  // A passive open on `port` at `own` (0.0.0.0: every interface). Returns a
  // positive handle whose next poll accepts the next client of the port, or
  // a negative code. A port that cannot be listened on is explained on
  // standard error, once per address, port and cause. With an adopted
  // listener, every passive open waits on that one instead. With an adopted
  // client, the first passive open is that client, already connected; every
  // later one waits for ever and makes the console's key test true, so that
  // the program stops as a key would stop it.
  [[nodiscard]] int16_t listen(HostAddress own, uint16_t port);

  // 0 once the handle has a client, 1 while it waits (after waiting up to
  // `waitMs` for one, less when the console has a key or a stop signal
  // came), kNetOpenFailed for an unknown handle. Out of descriptors, the
  // waiting client is accepted and closed at once, and that is said once.
  [[nodiscard]] int16_t poll(int16_t handle, int waitMs);

  // The kernel's state of the connection (a peer that has sent its end is
  // kStateCloseWait); a connection that was reset, or on which a send has
  // failed, is kStateLastAck; a passive open still waiting is
  // kStateListening.
  [[nodiscard]] int16_t state(int16_t handle);

  // Bytes that can be read now; kNetClosing when there are none and the
  // peer has closed or reset, so that a reader need not wait. When none are
  // there yet, waits up to `waitMs` for some.
  [[nodiscard]] int32_t waiting(int16_t handle, int waitMs = 0);

  // Reads up to `count` bytes that are there now. Returns the number placed
  // (0 when none has arrived yet), or kNetClosing when none is there and
  // none will come, or kNetOpenFailed.
  [[nodiscard]] int32_t read(int16_t handle, uint8_t* dst, uint32_t count);

  // Sends all `count` bytes, waiting for room at most kNetSendDeadlineMs in
  // all. A connection holds only a few KiB unsent, so a client that reads
  // nothing makes a send wait as soon as its own buffer is full. Returns 0, kNetClosing (the peer
  // is gone), kNetNotResponding (the deadline ran out; part of the bytes may have left, and every
  // later send fails at once) or kNetOpenFailed. After either failure the connection reads as
  // kStateLastAck.
  [[nodiscard]] int16_t send(int16_t handle, const uint8_t* data, uint32_t count);

  // Ends the connection so that what was sent still arrives: shuts the
  // sending side, drops the peer's input until its end or kNetDrainMs,
  // closes, and frees the handle. 0, or kNetOpenFailed for an unknown
  // handle.
  [[nodiscard]] int16_t close(int16_t handle);

  // Closes every connection and every listening socket.
  void closeAll();
  // closeAll, and forgets the messages said and the handles given (tests).
  void reset();

  // Takes `fd`, a listening TCP socket handed over by the service manager,
  // as the listener of every later passive open; it is closed with the
  // others.
  void adoptListener(int fd) { adopted_ = fd; }
  // Takes `fd`, a connected TCP socket handed over by the service manager
  // (one process per connection), as the one client of the run.
  void adoptClient(int fd);

 private:
  struct Connection {
    uint16_t port = 0;
    uint32_t bindAddress = 0;  // network order
    int fd = -1;               // -1 while the passive open waits
    bool peerEnded = false;    // its end has been read
    bool reset = false;        // by the peer, or a send failed
    bool stalled = false;      // a send ran out of time
    bool failed() const { return reset || stalled; }
  };

  int listenerFor(uint32_t address, uint16_t port);
  int16_t openForClient();
  int listenerOf(const Connection& c) const;
  int16_t newHandle();
  Connection* find(int16_t handle);
  bool peerHasGone(Connection& c);
  void noteReceiveError(Connection& c, int error);
  void turnAwayOne(int listener);
  void report(uint32_t address, uint16_t port, int error);
  void say(const std::string& text);  // once per text

  std::string who_;
  std::map<std::pair<uint32_t, uint16_t>, int> listeners_;
  std::map<int16_t, Connection> connections_;
  std::set<std::string> reported_;
  int16_t lastHandle_ = 0;
  int adopted_ = -1;
  int client_ = -1;          // the adopted client, until a passive open takes it
  bool clientOnly_ = false;  // the run has that one client and no listener
  int spare_ = -1;           // kept open to make room for one accept when out of descriptors
};

// "a.b.c.d" for messages.
std::string dottedAddress(HostAddress a);

// What the service manager handed over: a listening socket for the whole
// run, or one connected client (a process per connection).
struct ActivatedSocket {
  int fd = -1;  // -1: nothing usable was handed over
  bool client = false;
};

// Gives `tcp` the handed-over socket as its listener or its one client;
// nothing when `socket.fd` is -1.
void adoptSocket(HostTcp& tcp, ActivatedSocket socket);

// The socket that the service manager passed: descriptor 3, when
// LISTEN_FDS is 1 and LISTEN_PID is this process, listening or connected;
// or, without those variables, a TCP socket as standard input (the inetd
// way), which is then moved to a descriptor of its own, with /dev/null put
// on standard input and, where it was that socket, on standard output
// (standard error, when that is not the socket too) so that console lines
// never reach a client. Takes the variables out of the environment, so
// that no child sees them; says on standard error why a passed descriptor
// is not used. The socket is close-on-exec and non-blocking.
[[nodiscard]] ActivatedSocket takeActivatedSocket();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_HOST_TCP_H_
