// The request cycle: listen, wait for a client, read and split its one
// request line, log it, hand it to its handler, close, and listen again.
#ifndef QUILLBANK_SERVER_REQUEST_CYCLE_H_
#define QUILLBANK_SERVER_REQUEST_CYCLE_H_

#include "support/short_string.h"

// Writes one reply line (CR LF added) to clientConnection, then TCPCheck.
// A failed send shows only in the log; the caller goes on.
void sendReplyLine(const String255& line);

// One poll of the listening clientConnection. True once it is open. A key
// waiting at the console stops the server here and only here.
bool waitForClient();

// Splits requestLine into itemType ("1" when empty), selector (up to the
// first TAB) and searchWords (after it).
void parseRequest();

// Serves one client from listening to close.
void serveOneRequest();

// serveOneRequest without end; the program ends only through the shutdown.
[[noreturn]] void requestCycle();

#endif  // QUILLBANK_SERVER_REQUEST_CYCLE_H_
