/*
 * Trace lines are built piecemeal: text and an OK result leave the line open for a later
 * tcpTraceEndLine, while an error result closes its own. The shared helpers test traceFile again
 * before writing, so a null file is harmless on every path.
 */
#include "tcp/trace.h"

#include <string>

#include "support/error_text.h"

pc::TextFile* traceFile = nullptr;
bool traceEnabled = false;

namespace {

// The trace must never disturb the library, so failures are dropped.
void put(std::string_view text) {
  if (traceFile != nullptr) static_cast<void>(pc::writeText(*traceFile, text));
}

void putLine(std::string_view text) {
  if (traceFile != nullptr) static_cast<void>(pc::writeTextLine(*traceFile, text));
}

bool tracing() { return traceFile != nullptr && traceEnabled; }

}  // namespace

void tcpTraceText(String255 text) {
  if (tracing()) put(text.view());
}

void tcpTraceResult(ErrorCode code) {
  if (!tracing()) return;
  if (code == 0) {
    put(" OK");
  } else {
    put(" error = ");
    // Ends the line here, so a tcpTraceEndLine straight after an error adds an empty one.
    putLine(std::to_string(code));
  }
}

void tcpTraceEndLine() {
  if (tracing()) putLine("");
}

void tcpTraceError(ErrorCode code) {
  if (traceFile == nullptr || code == 0) return;
  String255 text;
  tcpErrorText(code, text);
  std::string line = "  ";
  line += text.view();
  putLine(line);
}
