// The event log: every event goes to the console and, as a comma-separated
// line, to the log file.
#ifndef QUILLBANK_SERVER_EVENT_LOG_H_
#define QUILLBANK_SERVER_EVENT_LOG_H_

#include "support/short_string.h"
#include "support/types.h"

// The DOS path of the log file as configured: QBANKLOG, or "QBANKLOG.LOG"
// (in the start directory) when that is unset or empty.
String255 configuredLogName();

// Console: the address right-aligned in 15 columns, a blank, the text.
// Log file: YYYYMMDD,HHMMSS,"address","text" and CR LF, written whole in one
// write. In the text a double quote is doubled and a control character but
// TAB is shown as on the console (^M, ^Z, ^?); every other byte is kept.
// A failed write of the log file stops the server (exit status kExitLog).
void logEvent(IpAddress address, const String255& text);

#endif  // QUILLBANK_SERVER_EVENT_LOG_H_
