// DOS text lines, a buffered run at a time.
#include "server/text_lines.h"

#include "platform/system.h"

bool textEnded(pc::TextFile& file) {
  if (!pc::textEof(file)) return false;
  // textEof also turns true on a read failure, which is no end of the file.
  char c;
  if (pc::peekTextChar(file, c) != pc::kDosOk) pc::halt(0);
  return true;
}

String255 readTextLine(pc::TextFile& file, TextLineShape* shape) {
  String255 line;
  TextLineShape taken;
  // A run of buffered bytes at a time, up to its carriage return.
  while (!pc::textEof(file)) {
    std::string_view run = pc::peekTextRun(file);
    size_t end = run.find('\r');
    std::string_view chars = run.substr(0, end);
    line.append(chars);  // past 255 characters the rest of the line is dropped
    if (shape != nullptr) {
      taken.length += chars.size();
      for (char c : chars) taken.loneLineFeeds += c == '\n' ? 1 : 0;
    }
    if (end == std::string_view::npos) {
      pc::skipText(file, run.size());
      continue;
    }
    pc::skipText(file, end + 1);
    ++taken.bytes;
    char after;
    if (int16_t rc = pc::peekTextChar(file, after); rc != pc::kDosOk) {
      file.error = rc;  // left for the caller's end-of-file test to find
      break;
    }
    if (after == '\n') {
      pc::skipText(file, 1);
      ++taken.bytes;
    }
    break;
  }
  if (shape != nullptr) {
    taken.bytes += taken.length;
    *shape = taken;
  }
  return line;
}
