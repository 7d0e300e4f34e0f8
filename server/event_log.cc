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
// twice, and a control character (but TAB), C1 controls included, the way
// the console shows it, so no request can add a field, a record or a
// terminal sequence to the file.
void appendLogText(std::string& out, const String255& text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.length(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out.append("\"\"");
    } else if (c == 127) {
      out.append("^?");
    } else if (c < 32 && c != '\t') {
      out.push_back('^');
      out.push_back(static_cast<char>(c + 64));
    } else if (c >= 0x80 && c <= 0x9F) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Log lines lost since the log last took one, and the host's reason.
uint32_t lostLines = 0;
std::string lostCause;

// Whether the log's last byte is something other than a line end: a write
// that failed half-way left a torn line.
bool logEndsMidLine() {
  pc::ByteFile file;
  if (pc::openFile(file, logFileName.view()) != pc::kDosOk) return false;
  int32_t size = 0;
  char last = '\n';
  uint32_t got = 0;
  if (pc::fileSize(file, size) == pc::kDosOk && size > 0 &&
      pc::seekFile(file, size - 1) == pc::kDosOk) {
    if (pc::readFile(file, &last, 1, got) != pc::kDosOk || got != 1) last = '\n';
  }
  static_cast<void>(pc::closeFile(file));
  return last != '\n';
}

void appendLogLine(std::string& out, const ShortString<16>& date, const ShortString<16>& time,
                   const String255& address, const String255& text) {
  out.append(date.view());
  out.push_back(',');
  out.append(time.view());
  out.append(",\"");
  out.append(address.view());
  out.append("\",\"");
  appendLogText(out, text);
  out.append("\"\r\n");
}

// A log that cannot take a line (a full disk, a size limit) does not stop
// the service: the lines are counted, said once on standard error, and the
// count is the first line the log takes again.
void writeLogLine(const ShortString<16>& date, const ShortString<16>& time,
                  const String255& address, const String255& text) {
  if (!logFileOpen) return;
  std::string line;
  if (logLineEndMissing || (lostLines > 0 && logEndsMidLine())) line.append("\r\n");
  if (lostLines > 0) {
    String255 lost(std::to_string(lostLines));
    lost.append(" log lines lost: ");
    lost.append(lostCause);
    appendLogLine(line, date, time, tcpAddressText(ownAddress), lost);
  }
  appendLogLine(line, date, time, address, text);
  int16_t rc = pc::writeText(logFile, line);
  if (rc == pc::kDosOk) rc = pc::flushText(logFile);
  if (rc != pc::kDosOk) {
    if (lostLines == 0) {
      std::string cause = pc::writeErrorText();
      lostCause = cause.empty() ? "write failed" : cause;
      String255 reason = "log file: ";
      reason.append(lostCause);
      reason.append(": log lines are lost until it can be written again");
      pc::consoleWriteError(reason);
    }
    ++lostLines;
    return;
  }
  lostLines = 0;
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
