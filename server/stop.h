// How the server ends: a stop that was asked for, or a failure with its
// reason on standard error. Every unit that meets either ends here; the
// shutdown (startup.h) then closes what is open.
//
// The exit status tells why the program ended: 0 for a stop that was asked
// for (a key, a stop signal) and for --help and --version; otherwise one of
// the codes below, after one line on standard error that says why. (2 and 3
// are the machine's own: it refused to start, or to run unknown code.)
#ifndef QUILLBANK_SERVER_STOP_H_
#define QUILLBANK_SERVER_STOP_H_

#include "support/short_string.h"

constexpr int kExitStopped = 0;        // asked for
constexpr int kExitLog = 1;            // the log file cannot be opened
constexpr int kExitConfiguration = 4;  // no MYIP, or a port argument that gives port 0
constexpr int kExitNetwork = 5;        // no driver, its start or the listen failed
constexpr int kExitMemory = 6;         // not enough memory
constexpr int kExitFiles = 7;          // a file or directory that the server needs failed

// Ends the program for a stop that was asked for: exit status 0.
[[noreturn]] void stopServer();
// Ends the program for a failure: `reason` on standard error, then the
// shutdown, then exit status `status`.
[[noreturn]] void stopOnFailure(int status, const String255& reason);

// What the shutdown needs to know of the stop under way: whether it was
// asked for, and whether a failure's reason was already given.
bool stopWasAsked();
bool failureWasReported();
// Forgets both, for a new start.
void resetStopState();

#endif  // QUILLBANK_SERVER_STOP_H_
