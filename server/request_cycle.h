// The request cycle: listen, wait for a client, read and split its one
// request line, log it, hand it to its handler, close, and listen again.
#ifndef QUILLBANK_SERVER_REQUEST_CYCLE_H_
#define QUILLBANK_SERVER_REQUEST_CYCLE_H_

#include "support/short_string.h"

// One poll of the listening clientConnection. True once it is open. A key
// or a stop signal waiting at the console stops the server here.
bool waitForClient();

// Splits requestLine into itemType ("1" when empty), selector (up to the
// first TAB) and searchWords (after it). A line that begins with a TAB, and
// the line "/" alone, ask for the start menu: type "1", empty selector.
void parseRequest();

// Serves one client from listening to close. A failed listen stops the
// server (kExitNetwork); so does a stop signal while the request line is
// awaited (status 0, the half-read line not served).
void serveOneRequest();

// serveOneRequest without end; the program ends only through the shutdown.
[[noreturn]] void requestCycle();

#endif  // QUILLBANK_SERVER_REQUEST_CYCLE_H_
