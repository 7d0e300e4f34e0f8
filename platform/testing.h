// What only tests do to the machine: read what the console showed and press
// its key, put a clock of their own in place, catch the end of the program,
// pretend another DOS version or program file, and look at what an exec
// handed over. (Giving a command line and putting the machine and its
// network back as they were before boot are boot's own: system.h, boot.h
// and net/net.h, included here for the tests.)
//
// These live in a library of their own (platform/testing.cc) that only the
// tests link: server/, tcp/ and support/ never include this header, and no
// program holds any of it.
#ifndef QUILLBANK_PLATFORM_TESTING_H_
#define QUILLBANK_PLATFORM_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/boot.h"
#include "platform/clock.h"
#include "platform/net/net.h"
#include "platform/system.h"

namespace pc {

// ---- Console ----
// Capture instead of printing; capturedConsole() is everything written
// since capture began, capturedErrors() the same for consoleWriteError,
// and clearCapturedConsole() empties both.
void captureConsole(bool on);
std::string capturedConsole();
std::string capturedErrors();
void clearCapturedConsole();
// A key is waiting from now on, until resetConsole().
void injectKey();
// As if a stop signal had come.
void injectStopSignal();

// ---- Clock ----
// A clock that moves only when told to, or by the waits made on it.
class TestClock : public Clock {
 public:
  TestClock(DosDate d, DosTime t);
  DosDate date() override;
  DosTime time() override;
  void delay(uint32_t milliseconds) override;
  // Moved by advance() and the waits, not by set().
  uint64_t elapsedMs() override;

  void set(DosDate d, DosTime t);
  void advance(uint32_t milliseconds);
  // Each reading of the time moves the clock on by this much first (0 by
  // default); lets polling loops see time pass without waiting.
  void setStepPerReading(uint32_t milliseconds) { step_ = milliseconds; }
  uint64_t totalDelayed() const { return delayed_; }

 private:
  int64_t daysSinceEpoch_ = 0;
  uint32_t msOfDay_ = 0;
  uint32_t step_ = 0;
  uint64_t delayed_ = 0;
  uint64_t elapsed_ = 0;
};

// Puts `clock` in place of the host clock; nullptr puts the host clock
// back. The clock is not owned.
void setClock(Clock* clock);

// ---- The program's place in the machine ----
// What ends the process after the exit chain has run (see halt()); a test
// may put a procedure here that unwinds instead. Null restores the default
// (std::exit).
using HaltHandler = void (*)(int code);
void setHaltHandler(HaltHandler handler);

// A fixed answer for runningAsRoot (0 or 1), or -1 for the host's.
// resetMachine() puts back -1.
void setRunningAsRoot(int answer);

// ---- DOS ----
// The version dosMajorVersion() and dosMinorVersion() answer (5.0 at boot).
void setDosVersion(uint8_t major, uint8_t minor);
// Pretend the program file is `hostPath` (empty: the real one).
void setProgramPath(std::string_view hostPath);
// True while the system's vectors are in the table (swapVectors).
bool vectorsHandedBack();
// Whether the system's vectors were in the table while the last program
// that execProgram ran was running.
bool lastExecHadSystemVectors();
// How many times the resolver has read a folder's names from the host.
uint64_t folderReads();
// Whether the resolver may watch folders for changes (true at start); off,
// it relies on the folders' times alone, as where the host has no watches.
// Takes effect for folders read from then on.
void useFolderWatches(bool on);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_TESTING_H_
