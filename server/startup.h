// The server's start and end: the banner, the configuration from the
// environment and the command line, the driver load and start, and the one
// exit procedure that closes everything whatever ends the program.
//
// The exit status tells why the program ended: 0 for a stop that was asked
// for (a key, a stop signal) and for --help and --version; otherwise one of
// the codes below, after one line on standard error that says why. (2 and 3
// are the machine's own: it refused to start, or to run unknown code.)
#ifndef QUILLBANK_SERVER_STARTUP_H_
#define QUILLBANK_SERVER_STARTUP_H_

#include <cstdint>

#include "support/short_string.h"

constexpr uint16_t kDefaultPort = 70;

constexpr int kExitStopped = 0;        // asked for
constexpr int kExitLog = 1;            // the log file cannot be opened or written
constexpr int kExitConfiguration = 4;  // no MYIP, or a port argument that gives port 0
constexpr int kExitNetwork = 5;        // no driver, its start or the listen failed
constexpr int kExitMemory = 6;         // not enough memory
constexpr int kExitFiles = 7;          // a file or directory that the server needs failed

// Answers --help (the usage) and --version (the banner) on the console;
// true when `argument` was one of them and the program should end with 0.
bool answerOption(const char* argument);

// Installs shutdownServer, notes the start directory, opens the log, loads
// the driver, fills paramBlock, reads the program list and the port.
// Returns with the configuration in place or stops the program.
void configureServer();

// Logs the text of a tcpLoadDriver code (1 to 4; other codes log nothing).
void logLoadError(int16_t code);

// Ends the program for a stop that was asked for: exit status 0.
[[noreturn]] void stopServer();
// Ends the program for a failure: `reason` on standard error, then the
// shutdown, then exit status `status`.
[[noreturn]] void stopOnFailure(int status, const String255& reason);

// The exit procedure: "Server stopped", the log closed, the stack stopped;
// then the procedure installed before it. A stop that was neither asked
// for nor given a status (a file that failed in a handler) ends with
// kExitFiles.
void shutdownServer();

// Banner, configuration, driver start, "Server started", then the request
// cycle, which never returns.
[[noreturn]] void startServer();

#endif  // QUILLBANK_SERVER_STARTUP_H_
