// The library's optional trace: operation names, markers and results
// written to a text file. Off unless a program sets both traceFile and
// traceEnabled; the error report needs only traceFile. Write failures are
// ignored.
#ifndef QUILLBANK_TCP_TRACE_H_
#define QUILLBANK_TCP_TRACE_H_

#include "platform/dos.h"
#include "support/short_string.h"
#include "support/types.h"

// An open text file (for writing), or null. Not owned.
extern pc::TextFile* traceFile;
extern bool traceEnabled;

// Writes `text` without a line end.
void tcpTraceText(String255 text);
// " OK" without a line end for 0; otherwise " error = ", the code and a
// line end.
void tcpTraceResult(ErrorCode code);
void tcpTraceEndLine();
// For a code other than 0: a line of two spaces and the code's text. Writes
// whenever traceFile is set, whatever traceEnabled says.
void tcpTraceError(ErrorCode code);

#endif  // QUILLBANK_TCP_TRACE_H_
