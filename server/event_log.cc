// The event log. Each event is one console line and one line of the log
// file; the file line goes through the text file's 128-byte buffer, so it
// reaches the disk when the buffer fills and when shutdown closes the file.
#include "server/event_log.h"

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/system.h"
#include "server/server_globals.h"
#include "support/error_text.h"
#include "tcp/address.h"
#include "tcp/tcp.h"

namespace {

constexpr size_t kAddressColumns = 15;

// `width` decimal digits with leading zeros.
void appendDigits(ShortString<16>& out, unsigned value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(std::string_view(digits, static_cast<size_t>(width)));
}

void writeLogLine(const ShortString<16>& date, const ShortString<16>& time,
                  const String255& address, const String255& text) {
  if (!logFileOpen) return;
  int16_t rc = pc::writeText(logFile, date);
  if (rc == 0) rc = pc::writeText(logFile, ",");
  if (rc == 0) rc = pc::writeText(logFile, time);
  if (rc == 0) rc = pc::writeText(logFile, ",\"");
  if (rc == 0) rc = pc::writeText(logFile, address);
  if (rc == 0) rc = pc::writeText(logFile, "\",\"");
  if (rc == 0) rc = pc::writeText(logFile, text);
  if (rc == 0) rc = pc::writeTextLine(logFile, "\"");
  if (rc != 0) {
    // The shutdown logs once more; it must not meet the same failure again.
    logFileOpen = false;
    pc::halt(0);
  }
}

constexpr const char* kStateNames[] = {
    "o.k",
    "connection closed",
    "waiting for incoming connection",
    "time-wait",
    "syn received",
    "syn sent",
    "connection established",
    "fin wait 1",
    "fin wait 2",
    "closing",
    "close-wait",
    "last ack",
};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == kTcpLastAck + 1);

String255 stateName(TcpState state) {
  if (state >= 0 && state <= kTcpLastAck) return kStateNames[state];
  String255 text = "unknown TCP error: ";
  text.append(std::to_string(state));
  return text;
}

}  // namespace

void logEvent(IpAddress address, const String255& text) {
  String255 dotted = tcpAddressText(address);
  // Date first: an event at midnight then carries the old day with the new
  // time at worst, never a day ahead.
  pc::DosDate d = pc::getDate();
  pc::DosTime t = pc::getTime();

  for (size_t i = dotted.length(); i < kAddressColumns; ++i) pc::consoleWriteChar(' ');
  pc::consoleWrite(dotted);
  pc::consoleWriteChar(' ');
  pc::consoleWriteLine(text);

  ShortString<16> date, time;
  appendDigits(date, d.year, 4);
  appendDigits(date, d.month, 2);
  appendDigits(date, d.day, 2);
  appendDigits(time, t.hour, 2);
  appendDigits(time, t.minute, 2);
  appendDigits(time, t.second, 2);
  writeLogLine(date, time, dotted, text);
}

String255 stateText(TcpConnection* connection) {
  TcpState state = 0;
  tcpGetState(connection, state);
  return stateName(state);
}

void TCPCheck(TcpConnection* connection) {
  TcpState state = 0;
  tcpGetState(connection, state);
  if (state != kTcpEstablished) {
    String255 error;
    tcpErrorText(state, error);
    String255 text = "Server TCPCheck: ";
    text.append(error);
    logEvent(ownAddress, text);
    logEvent(ownAddress, stateText(clientConnection));
  }
#ifndef QB_PAUSE_FREE
  pc::delay(50);
#endif
}
