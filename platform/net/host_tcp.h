// Passive TCP connections over host sockets, as the network components of
// the stand-in PC offer them: a listening socket per port kept for the run,
// connections numbered by handles, and calls that never block for long.
//
// The socket driver (interrupt 50h) and the resident TCP program (interrupt
// 61h) each own one HostTcp and only turn registers into these calls. Every
// socket is non-blocking and close-on-exec (a search program run by the
// server inherits none), and no send can raise SIGPIPE.
#ifndef QUILLBANK_PLATFORM_NET_HOST_TCP_H_
#define QUILLBANK_PLATFORM_NET_HOST_TCP_H_

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace pc {

// The driver interface's codes that the components answer with.
constexpr int16_t kNetOpenFailed = -50;      // no such connection, or it could not open
constexpr int16_t kNetClosing = -51;         // the peer has closed or reset
constexpr int16_t kNetNullPort = -406;       // a passive open on port 0
constexpr int16_t kNetNotResponding = -504;  // a send found no room before its deadline

// States in the driver interface's codes.
constexpr int16_t kStateClosed = 1;
constexpr int16_t kStateListening = 2;
constexpr int16_t kStateTimeWait = 3;
constexpr int16_t kStateSynReceived = 4;
constexpr int16_t kStateSynSent = 5;
constexpr int16_t kStateEstablished = 6;
constexpr int16_t kStateFinWait1 = 7;
constexpr int16_t kStateFinWait2 = 8;
constexpr int16_t kStateClosing = 9;
constexpr int16_t kStateCloseWait = 10;
constexpr int16_t kStateLastAck = 11;

// The most bytes one read call of either component moves.
constexpr uint16_t kNetMaxTransfer = 512;
// What a poll or a count of waiting bytes may wait for something to happen:
// long enough that a waiting server sleeps instead of spinning, short
// enough that a key press is seen at once.
constexpr int kNetPollWaitMs = 4;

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
  // standard error, once per address, port and cause.
  int16_t listen(HostAddress own, uint16_t port);

  // 0 once the handle has a client, 1 while it waits (after waiting up to
  // `waitMs` for one), negative for an unknown handle.
  int16_t poll(int16_t handle, int waitMs);

  // The connection's state; a peer that has closed or reset reads as
  // kStateLastAck, a passive open still waiting as kStateListening.
  int16_t state(int16_t handle);

  // Bytes that can be read now; kNetClosing when there are none and the
  // peer has closed or reset, so that a reader need not wait. When none are
  // there yet, waits up to `waitMs` for some.
  int32_t waiting(int16_t handle, int waitMs = 0);

  // Reads up to `count` bytes that are there now. Returns the number placed
  // (0 when none has arrived yet), or kNetClosing when none is there and
  // none will come, or kNetOpenFailed.
  int32_t read(int16_t handle, uint8_t* dst, uint32_t count);

  // Sends all `count` bytes, waiting for room at most the send deadline in
  // all. Returns 0, kNetClosing (the peer is gone), kNetNotResponding (the
  // deadline ran out; part of the bytes may have left, and every later
  // send fails at once) or kNetOpenFailed.
  int16_t send(int16_t handle, const uint8_t* data, uint32_t count);

  // Ends the connection gracefully (what is sent still arrives) and frees
  // the handle. 0, or kNetOpenFailed for an unknown handle.
  int16_t close(int16_t handle);

  // Closes every connection and every listening socket.
  void closeAll();
  // closeAll, and forgets the messages said and the handles given (tests).
  void reset();

  // Total time a send may wait for room (3 seconds unless changed).
  void setSendDeadline(int milliseconds) { sendDeadlineMs_ = milliseconds; }

 private:
  struct Connection {
    uint16_t port = 0;
    uint32_t bindAddress = 0;  // network order
    int fd = -1;               // -1 while the passive open waits
    bool peerGone = false;
    bool stalled = false;  // a send ran out of time
  };

  int listenerFor(uint32_t address, uint16_t port);
  int16_t newHandle();
  Connection* find(int16_t handle);
  bool peerHasGone(Connection& c);
  void report(uint32_t address, uint16_t port, int error);

  std::string who_;
  std::map<std::pair<uint32_t, uint16_t>, int> listeners_;
  std::map<int16_t, Connection> connections_;
  std::set<std::string> reported_;
  int16_t lastHandle_ = 0;
  int sendDeadlineMs_ = 3000;
};

// "a.b.c.d" for messages.
std::string dottedAddress(HostAddress a);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_HOST_TCP_H_
