// The event log. Each event is one console line and one line of the log
// file. The file line is made whole first and then written at once, so a
// stop of any kind loses no finished line and tears none.
#include "server/event_log.h"

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/system.h"
#include "server/server_globals.h"
#include "server/stop.h"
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

// The text field as a CSV reader takes it back: a double quote is written
// twice, and a control character (but TAB) the way the console shows it, so
// no request can add a field, a record or a terminal sequence to the file.
void appendLogText(std::string& out, const String255& text) {
  for (size_t i = 0; i < text.length(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out.append("\"\"");
    } else if (c == 127) {
      out.append("^?");
    } else if (c < 32 && c != '\t') {
      out.push_back('^');
      out.push_back(static_cast<char>(c + 64));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

void writeLogLine(const ShortString<16>& date, const ShortString<16>& time,
                  const String255& address, const String255& text) {
  if (!logFileOpen) return;
  std::string line;
  if (logLineEndMissing) line.append("\r\n");
  line.append(date.view());
  line.push_back(',');
  line.append(time.view());
  line.append(",\"");
  line.append(address.view());
  line.append("\",\"");
  appendLogText(line, text);
  line.append("\"\r\n");
  int16_t rc = pc::writeText(logFile, line);
  if (rc == pc::kDosOk) rc = pc::flushText(logFile);
  if (rc != pc::kDosOk) {
    // The shutdown logs once more; it must not meet the same failure again.
    logFileOpen = false;
    std::string cause = pc::writeErrorText();
    String255 reason = "log file: ";
    reason.append(cause.empty() ? "write failed" : cause);
    stopOnFailure(kExitLog, reason);
  }
  logLineEndMissing = false;
}

}  // namespace

String255 configuredLogName() {
  String255 name = std::string_view(pc::getEnv("QBANKLOG"));
  return name.empty() ? String255("QBANKLOG.LOG") : name;
}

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
