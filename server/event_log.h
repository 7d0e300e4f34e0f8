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
// TAB is shown as on the console (^M, ^Z, ^?), and so is a byte from 80h to
// 9Fh (\x9B); every other byte is kept. A log that cannot be written (a
// full disk) does not stop the server: the lines are counted, standard
// error says so once, and the next line the log takes is preceded by
// "N log lines lost: " and the host's reason.
void logEvent(IpAddress address, const String255& text);

#endif  // QUILLBANK_SERVER_EVENT_LOG_H_
