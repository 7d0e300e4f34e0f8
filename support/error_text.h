// Texts of the TCP library's error codes, for the console, the event log and
// the trace.
#ifndef QUILLBANK_SUPPORT_ERROR_TEXT_H_
#define QUILLBANK_SUPPORT_ERROR_TEXT_H_

#include "support/short_string.h"
#include "support/types.h"

// The text of a known code, or "tcpError = " and the code in signed decimal.
void tcpErrorText(int16_t code, String255& text);

#endif  // QUILLBANK_SUPPORT_ERROR_TEXT_H_
