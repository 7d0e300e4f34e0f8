// The console's state, for the test hooks in the test library; private to
// platform/.
#ifndef QUILLBANK_PLATFORM_CONSOLE_INTERNAL_H_
#define QUILLBANK_PLATFORM_CONSOLE_INTERNAL_H_

#include <termios.h>

#include <string>

#include "platform/console.h"

namespace pc::internal {

struct ConsoleState {
  bool capture = false;
  std::string captured;
  std::string capturedErrors;
  ConsoleWindow window;
  int column = 1;  // within the window
  int row = 1;
  bool keyWaiting = false;
  bool inputClosed = false;
  bool terminalRaw = false;
  bool restoreRegistered = false;
  int inputTerminal = -1;  // whether standard input is a terminal; -1 not yet known
  bool started = false;    // startConsole has run
  termios savedTerminal{};
  std::string pending;  // the pieces of a line not yet written
};

ConsoleState& consoleState();
// What a stop signal does: counts it and wakes a waiting poll.
void onStopSignal(int);

}  // namespace pc::internal

#endif  // QUILLBANK_PLATFORM_CONSOLE_INTERNAL_H_
