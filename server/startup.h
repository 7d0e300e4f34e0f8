// The server's start and end: the banner, the configuration from the
// environment and the command line, the driver load and start, and the one
// exit procedure that closes everything whatever ends the program.
// The exit statuses are stop.h's.
#ifndef QUILLBANK_SERVER_STARTUP_H_
#define QUILLBANK_SERVER_STARTUP_H_

#include <cstdint>

#include "server/stop.h"

constexpr uint16_t kDefaultPort = 70;

// Answers --help (the usage) and --version (the banner) on the console;
// true when `argument` was one of them and the program should end with 0.
bool answerOption(const char* argument);

// Installs shutdownServer, notes the start directory, opens the log, loads
// the driver, fills paramBlock, reads the program list and the port.
// Returns with the configuration in place or stops the program.
void configureServer();

// Logs the text of a tcpLoadDriver code (1 to 4; other codes log nothing).
void logLoadError(int16_t code);

// The exit procedure: "Server stopped", the log closed, the stack stopped;
// then the procedure installed before it. A stop that was neither asked
// for nor given a status (a file that failed in a handler) ends with
// kExitFiles.
void shutdownServer();

// Banner, configuration, driver start, "Server started", then the request
// cycle, which never returns.
[[noreturn]] void startServer();

#endif  // QUILLBANK_SERVER_STARTUP_H_
