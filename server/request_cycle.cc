#include "server/request_cycle.h"

#include "platform/system.h"

void sendReplyLine(const String255&) {}

bool waitForClient() { return true; }

void parseRequest() {}

void serveOneRequest() {}

void requestCycle() {
  for (;;) serveOneRequest();
}
