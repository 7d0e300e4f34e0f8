// The test hooks: the test library, which no program links.
#include "platform/testing.h"

#include <csignal>

#include "platform/clock_internal.h"
#include "platform/console_internal.h"
#include "platform/dos_exec_internal.h"
#include "platform/dos_folders_internal.h"
#include "platform/dos_program_internal.h"
#include "platform/system_internal.h"

namespace pc {
namespace {

using internal::civilFromDays;
using internal::daysFromCivil;
using internal::kMsPerDay;
using internal::timeOfDay;

// The console hooks below share this one state with the console code itself, so what a hook sets
// is seen by the next console call.
internal::ConsoleState& state() { return internal::consoleState(); }

}  // namespace

// ---- Console ----
void captureConsole(bool on) {
  state().capture = on;
  // Turning capture off keeps the text, so a test can still read it afterwards; turning it on
  // again empties it, even when capture was already on.
  if (on) clearCapturedConsole();
}

std::string capturedConsole() { return state().captured; }
std::string capturedErrors() { return state().capturedErrors; }
void clearCapturedConsole() {
  state().captured.clear();
  state().capturedErrors.clear();
}
void injectKey() { state().keyWaiting = true; }
// Runs the handler as a plain call: no signal is raised, and its effects are in place on return.
void injectStopSignal() { internal::onStopSignal(SIGTERM); }

// ---- Clock ----
void setClock(Clock* clock) {
  internal::currentClock = clock != nullptr ? clock : internal::theHostClock;
}

TestClock::TestClock(DosDate d, DosTime t) { set(d, t); }

void TestClock::set(DosDate d, DosTime t) {
  daysSinceEpoch_ = daysFromCivil(d.year, d.month, d.day);
  // 01:02:03.04 gives 3723 * 1000 + 40 = 3723040. elapsed_ stays as it was, so a test can set the
  // date back without elapsed time running backwards.
  msOfDay_ = ((uint32_t{t.hour} * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10u;
}

void TestClock::advance(uint32_t milliseconds) {
  elapsed_ += milliseconds;
  // Added in 64 bits, since a long step could overflow 32. Whole days carry into the date: 10 ms
  // before midnight, advancing 25 ms gives the next day at 15 ms.
  uint64_t total = uint64_t{msOfDay_} + milliseconds;
  daysSinceEpoch_ += static_cast<int64_t>(total / kMsPerDay);
  msOfDay_ = static_cast<uint32_t>(total % kMsPerDay);
}

// Takes no step, so a date read just before time() can still be the old day when that step crosses
// midnight.
DosDate TestClock::date() { return civilFromDays(daysSinceEpoch_); }

DosTime TestClock::time() {
  if (step_ > 0) advance(step_);
  return timeOfDay(msOfDay_);
}

uint64_t TestClock::elapsedMs() {
  // Steps just as time() does, so reading both moves the clock twice.
  if (step_ > 0) advance(step_);
  return elapsed_;
}

void TestClock::delay(uint32_t milliseconds) {
  // Only waits count here; steps and direct advances do not.
  delayed_ += milliseconds;
  advance(milliseconds);
}

// ---- The program's place in the machine ----
void setHaltHandler(HaltHandler handler) { internal::haltHandler = handler; }
void setRunningAsRoot(int answer) { internal::rootAnswer = answer; }

// ---- DOS ----
void setDosVersion(uint8_t major, uint8_t minor) {
  internal::dosMajor = major;
  internal::dosMinor = minor;
}
void setProgramPath(std::string_view hostPath) { internal::programOverride = hostPath; }
bool vectorsHandedBack() { return internal::systemVectorsIn; }
bool lastExecHadSystemVectors() { return internal::lastExecHadSystem; }
uint64_t folderReads() { return dosfs::folderReadCount; }
void useFolderWatches(bool on) { dosfs::folderWatchesAllowed = on; }

}  // namespace pc
