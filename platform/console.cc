#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/console_internal.h"
#include "platform/diagnostic.h"
#include "platform/heap.h"

namespace pc {
namespace {

volatile std::sig_atomic_t stopSignals = 0;
volatile std::sig_atomic_t reportSignal = 0;
int signalPipe[2] = {-1, -1};  // a stop signal writes a byte, to wake a poll

}  // namespace

namespace internal {

ConsoleState& consoleState() {
  static ConsoleState s;
  return s;
}

void onStopSignal(int) {
  if (stopSignals < 2) stopSignals = stopSignals + 1;
  int saved = errno;
  const char byte = 1;
  if (signalPipe[1] >= 0) static_cast<void>(!write(signalPipe[1], &byte, 1));
  errno = saved;
}

}  // namespace internal

namespace {

using internal::ConsoleState;
ConsoleState& state() { return internal::consoleState(); }

using internal::onStopSignal;
void onReportSignal(int) { reportSignal = 1; }
// A handler rather than SIG_IGN: a program that execProgram starts gets the
// default back, as it would from a shell.
void onIgnoredSignal(int) {}

// SIGUSR1 asks the machine for its heap figures. They are written where the
// program waits for a key, between requests, never from the signal handler.
void reportHeapIfAsked() {
  if (reportSignal == 0) return;
  reportSignal = 0;
  char figures[96];
  std::snprintf(figures, sizeof figures,
                "heap largest free block %u bytes, free %u bytes, top %05X", largestFreeBlock(),
                freeBytes(), heapTop());
  diagnostic("machine", figures);
}

// A background process that changes the terminal's modes is stopped by
// SIGTTOU; only the foreground process group may.
bool terminalForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group >= 0 && group == getpgrp();
}

// Terminal calls with SIGTTOU held back, so that a move to the background
// between the foreground test and the call cannot stop the program.
int setTerminal(const termios& modes) {
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &saved);
  int rc = tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return rc;
}

void restoreTerminal() {
  ConsoleState& s = state();
  if (s.terminalRaw && terminalForeground()) setTerminal(s.savedTerminal);
  s.terminalRaw = false;
}

// Key mode (no line editing, no echo) while in the foreground. In the
// background the shell owns the terminal and its modes: they are left
// alone, and set again when the program comes back to the foreground.
bool terminalKeysAvailable() {
  ConsoleState& s = state();
  if (!terminalForeground()) {
    s.terminalRaw = false;
    return false;
  }
  if (s.terminalRaw) return true;
  if (tcgetattr(STDIN_FILENO, &s.savedTerminal) != 0) return false;
  termios raw = s.savedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (setTerminal(raw) != 0) return false;
  s.terminalRaw = true;
  if (!s.restoreRegistered) {
    s.restoreRegistered = true;
    std::atexit(restoreTerminal);
  }
  return true;
}

int windowWidth() { return state().window.right - state().window.left + 1; }
int windowHeight() { return state().window.bottom - state().window.top + 1; }

// The pieces of a console line wait until its line end, or a cursor move,
// and then go out in one write: a line costs one system call, not one per
// piece. What is still waiting when the process ends is written then.
void writePending() {
  ConsoleState& s = state();
  if (s.pending.empty()) return;
  std::fflush(stdout);  // anything written through stdio goes first
  const char* p = s.pending.data();
  size_t left = s.pending.size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a closed or broken output loses the line, nothing more
    p += n;
    left -= static_cast<size_t>(n);
  }
  s.pending.clear();
}

void emit(std::string_view bytes) {
  ConsoleState& s = state();
  if (s.capture) {
    s.captured.append(bytes);
    return;
  }
  static const bool flushAtExit = std::atexit(writePending) == 0;
  (void)flushAtExit;
  s.pending.append(bytes);
}

void advance(int count) {
  ConsoleState& s = state();
  s.column += count;
  while (s.column > windowWidth()) {
    s.column -= windowWidth();
    if (s.row < windowHeight()) ++s.row;
  }
}

void newLine() {
  ConsoleState& s = state();
  s.column = 1;
  if (s.row < windowHeight()) ++s.row;
}

std::string visible(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || (c >= 32 && c < 127)) {
      out.push_back(ch);
    } else if (c < 32) {
      out.push_back('^');
      out.push_back(static_cast<char>(c + 64));
    } else if (c == 127) {
      out.append("^?");
    } else {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

void consoleWrite(std::string_view text) {
  std::string shown = visible(text);
  emit(shown);
  advance(static_cast<int>(shown.size()));
}

void consoleWriteChar(char c) { consoleWrite(std::string_view(&c, 1)); }

void consoleWriteLine(std::string_view text) {
  consoleWrite(text);
  emit("\n");
  writePending();
  newLine();
}

int cursorColumn() { return state().column; }
int cursorRow() { return state().row; }

void moveCursor(int column, int row) {
  ConsoleState& s = state();
  if (column < 1 || row < 1 || column > windowWidth() || row > windowHeight()) {
    writePending();
    return;
  }
  if (row == s.row && column != s.column && !s.capture && isatty(STDOUT_FILENO)) {
    char seq[16];
    std::snprintf(seq, sizeof seq, "\x1b[%dG", s.window.left + column - 1);
    emit(seq);
  }
  writePending();
  s.column = column;
  s.row = row;
}

void setConsoleWindow(ConsoleWindow window) {
  if (window.left < 1 || window.top < 1 || window.right < window.left || window.bottom < window.top)
    return;
  ConsoleState& s = state();
  s.window = window;
  s.column = 1;
  s.row = 1;
}

ConsoleWindow consoleWindow() { return state().window; }

bool keyPressed() {
  reportHeapIfAsked();
  ConsoleState& s = state();
  if (stopSignals != 0 || s.keyWaiting) return true;
  if (s.inputClosed) return false;
  if (s.inputTerminal < 0) s.inputTerminal = isatty(STDIN_FILENO) != 0 ? 1 : 0;
  bool terminal = s.inputTerminal == 1;
  if (terminal && !terminalKeysAvailable()) return false;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;
  if ((pfd.revents & POLLNVAL) != 0) {
    s.inputClosed = true;
    return false;
  }
  if (terminal) {
    s.keyWaiting = true;
    return true;
  }
  // A pipe or file cannot be peeked: take the byte and keep it as pending.
  char byte;
  ssize_t n = read(STDIN_FILENO, &byte, 1);
  if (n == 1) {
    s.keyWaiting = true;
    return true;
  }
  if (n == 0 || (pfd.revents & (POLLHUP | POLLERR)) != 0) s.inputClosed = true;
  return false;
}

KeyWatch keyWatch() {
  ConsoleState& s = state();
  KeyWatch w;
  // A terminal is watched only while its keys can be read (in the foreground).
  bool watched = s.started && !s.inputClosed && (s.inputTerminal != 1 || s.terminalRaw);
  w.input = watched ? STDIN_FILENO : -1;
  // Made at the first wait, not at start: a server that serves one handed
  // over client never waits. A signal before it is made is pending below.
  if (s.started && signalPipe[0] < 0 && pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    signalPipe[0] = signalPipe[1] = -1;
  }
  w.signals = signalPipe[0];
  w.pending = stopSignals != 0 || s.keyWaiting;
  return w;
}

int stopRequests() { return stopSignals; }

void consoleWriteError(std::string_view line) {
  ConsoleState& s = state();
  std::string shown = visible(line);
  shown.push_back('\n');
  if (s.capture) {
    s.capturedErrors.append(shown);
    return;
  }
  writePending();
  std::fflush(stdout);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

void pressKey() { state().keyWaiting = true; }

void resetConsole() {
  ConsoleState& s = state();
  stopSignals = 0;
  char drained[16];
  while (signalPipe[0] >= 0 && read(signalPipe[0], drained, sizeof drained) > 0) {
  }
  s.keyWaiting = false;
  s.inputClosed = false;  // a test may have put a new standard input in place
  s.inputTerminal = -1;
  s.window = ConsoleWindow{};
  s.column = 1;
  s.row = 1;
}

void startConsole() {
  state().started = true;
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  // No SA_RESTART: a wait in the host returns at once, so the stop is seen.
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &stop, nullptr);
  struct sigaction report {};
  report.sa_handler = onReportSignal;
  sigemptyset(&report.sa_mask);
  report.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &report, nullptr);
  struct sigaction ignored {};
  ignored.sa_handler = onIgnoredSignal;
  sigemptyset(&ignored.sa_mask);
  ignored.sa_flags = SA_RESTART;
  // SIGXFSZ too: a file-size limit on the log is a full disk, not a stop.
  for (int sig : {SIGUSR2, SIGALRM, SIGXFSZ}) sigaction(sig, &ignored, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (isatty(STDIN_FILENO)) terminalKeysAvailable();
}

}  // namespace pc
