// The console: lines and single characters at a cursor, a window, and the
// test whether a key is waiting.
//
// Text is shown safely: control characters other than TAB (and the line end
// the console writes itself) appear as ^X, DEL as ^?, bytes from 80h up as
// \xHH, so no byte from outside reaches a terminal as a control sequence.
// A line goes out in one write at its line end; the pieces before it wait
// for that, or for a cursor move.
//
// A key is waiting when a terminal key was pressed, when a byte arrived on a
// piped standard input (end of input is not a key), after a stop signal
// (SIGHUP, SIGINT or SIGTERM), or after a test called injectKey() (in
// platform/testing.h). The key is never consumed. A terminal is put in key
// mode and read only while the program is its foreground process: started
// in the background, the program never touches the terminal (and is never
// stopped for it); it is stopped by signal instead.
#ifndef QUILLBANK_PLATFORM_CONSOLE_H_
#define QUILLBANK_PLATFORM_CONSOLE_H_

#include <string_view>

namespace pc {

void consoleWrite(std::string_view text);
void consoleWriteChar(char c);
void consoleWriteLine(std::string_view text = {});

// Cursor and window, counted from 1. The column and row are relative to the
// window. A move to a place outside the window leaves the cursor where it is.
int cursorColumn();
int cursorRow();
void moveCursor(int column, int row);
struct ConsoleWindow {
  int left = 1, top = 1, right = 80, bottom = 25;  // screen coordinates
};
void setConsoleWindow(ConsoleWindow window);
ConsoleWindow consoleWindow();

bool keyPressed();

// A key is waiting from now on, pressed by the machine itself: the
// program's orderly stop, when it is to serve nothing more.
void pressKey();

// How many stop signals (SIGHUP, SIGINT, SIGTERM) have come since boot,
// counting up to 2: the first asks for a stop, a second insists.
int stopRequests();

// One line on standard error, shown as the console shows text. Captured
// with the console in tests.
void consoleWriteError(std::string_view line);

// What a wait elsewhere in the machine also watches, so that a key or a stop
// signal ends it at once: the console's input while it is watched and the
// pipe the stop signals write to (-1 where there is none), and whether a
// key is already waiting.
struct KeyWatch {
  int input = -1;
  int signals = -1;
  bool pending = false;
};
KeyWatch keyWatch();

// Forgets a pending key or signal and resets the cursor (tests, boot).
void resetConsole();

// Installs the stop signals' handlers, SIGUSR1 (the next key test writes
// the heap's figures to standard error), ignores SIGUSR2, SIGALRM and
// SIGPIPE, and on a terminal in the foreground sets the raw key mode
// (restored when the process ends, if it is still in the foreground).
void startConsole();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_CONSOLE_H_
