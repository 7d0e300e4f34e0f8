// The reply: each line written to the client's connection, and the check of
// that connection made after every line.
#ifndef QUILLBANK_SERVER_REPLY_H_
#define QUILLBANK_SERVER_REPLY_H_

#include "support/short_string.h"

struct TcpConnection;

// Writes one reply line (CR LF added) to clientConnection, then TCPCheck.
// A failed send shows only in the log; the caller goes on, but once the
// connection has failed nothing more is written. A second stop signal
// stops the server here, in the middle of the reply.
void sendReplyLine(const String255& line);

// The start of a request's reply: no line sent yet.
void beginReply();
// The end of a request's reply. One that sent no line, or whose client
// failed at once (a failed reply is not paced), costs a line's 50 ms pause
// all the same, so that one client's flood of such requests writes no
// faster to the log than replies would.
void endReply();

// The text of the connection's current state ("connection established",
// ..., or "unknown TCP error: " and the value).
String255 stateText(TcpConnection* connection);

// Logs the state of the connection when it is not established and differs
// from the state the last check saw (checkedState), then pauses 50 ms.
// When the connection has failed (state "last ack": a reset, or a send that
// ran out of time) it sets replyAbandoned instead of pausing.
void TCPCheck(TcpConnection* connection);

#endif  // QUILLBANK_SERVER_REPLY_H_
