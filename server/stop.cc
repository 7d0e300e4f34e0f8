// The two ways the server ends.
#include "server/stop.h"

#include "platform/console.h"
#include "platform/system.h"

namespace {

bool stopAsked = false;
// The reason of a failure was already given on standard error.
bool failureReported = false;

}  // namespace

void stopServer() {
  stopAsked = true;
  pc::halt(kExitStopped);
}

void stopOnFailure(int status, const String255& reason) {
  pc::consoleWriteError(reason);
  failureReported = true;
  pc::halt(status);
}

bool stopWasAsked() { return stopAsked; }
bool failureWasReported() { return failureReported; }

void resetStopState() {
  stopAsked = false;
  failureReported = false;
}
