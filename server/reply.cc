// The reply, line by line, and the connection's check after each.
#include "server/reply.h"

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "server/event_log.h"
#include "server/server_globals.h"
#include "server/stop.h"
#include "support/error_text.h"
#include "tcp/tcp.h"

namespace {

constexpr const char* kStateNames[] = {
    "o.k",
    "connection closed",
    "waiting for incoming connection",
    "time-wait",
    "syn received",
    "syn sent",
    "connection established",
    "fin wait 1",
    "fin wait 2",
    "closing",
    "close-wait",
    "last ack",
};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == kTcpLastAck + 1);

String255 stateName(TcpState state) {
  if (state >= 0 && state <= kTcpLastAck) return kStateNames[state];
  String255 text = "unknown TCP error: ";
  text.append(std::to_string(state));
  return text;
}

// Whether the current request has sent a reply line.
bool lineSent = false;

}  // namespace

void beginReply() { lineSent = false; }

void endReply() {
#ifndef QB_PAUSE_FREE
  if (!lineSent || replyAbandoned) pc::delay(50);
#endif
}

void sendReplyLine(const String255& line) {
  lineSent = true;
  if (replyAbandoned) return;
  tcpWriteLine(clientConnection, line);
  TCPCheck(clientConnection);
  // A first stop signal lets the reply finish; a second one insists.
  if (pc::stopRequests() > 1) stopServer();
}

String255 stateText(TcpConnection* connection) {
  TcpState state = 0;
  tcpGetState(connection, state);
  return stateName(state);
}

void TCPCheck(TcpConnection* connection) {
  TcpState state = 0;
  tcpGetState(connection, state);
  // A client that has gone would otherwise add two lines per reply line.
  if (state != kTcpEstablished && state != checkedState) {
    String255 error;
    tcpErrorText(state, error);
    String255 text = "Server TCPCheck: ";
    text.append(error);
    logEvent(ownAddress, text);
    logEvent(ownAddress, stateText(clientConnection));
  }
  checkedState = state;
  // A reset peer, or a send that ran out of time: the rest of the reply
  // could only be lost, so it is neither sent nor paced. (A peer that only
  // closed its sending side reads as close-wait and takes every line.)
  if (state == kTcpLastAck) {
    replyAbandoned = true;
    return;
  }
#ifndef QB_PAUSE_FREE
  pc::delay(50);
#endif
}
