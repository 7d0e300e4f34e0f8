#include "server/event_log.h"

void logEvent(IpAddress, const String255&) {}

String255 stateText(TcpConnection*) { return String255(); }

void TCPCheck(TcpConnection*) {}
