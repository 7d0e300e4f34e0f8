// qbsite check, texts: what the server would misread in a text file (a
// menu, a document, the program list), found by reading it with the
// server's own line reader, so the findings follow its rules. The file is
// read as a stream: memory does not grow with its size.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_TEXTS_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_TEXTS_H_

#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "server/text_lines.h"
#include "tools/qbsite/site.h"

namespace qbsite {

// The text rules over one file, fed line by line as the server reads it, so
// that a reader with rules of its own (menus, the program list) reads the
// file only once. Line numbers count LFs, as editors do.
class TextScan {
 public:
  explicit TextScan(std::string path) : path_(std::move(path)) {}
  // One line as readTextLine read it.
  void add(const TextLineShape& shape, Findings& out);
  // After the last line: what only the whole file shows. `file` is the
  // file read, still open.
  void finish(const pc::TextFile& file, Findings& out);

 private:
  std::string path_;
  uint64_t consumed_ = 0;
  uint64_t line_ = 1;  // the editor's line where the server's next line begins
  uint64_t crLfLines_ = 0;
  uint64_t loneLf_ = 0;
  uint64_t firstLoneLf_ = 0;
  bool longReported_ = false;
};

// Adds to `out`, under `path`, the findings on the text file at DOS path
// `dosPath`: a byte 26 before the end, lines longer than the server sends,
// LF line ends without CR. Nothing when the file does not open.
void checkText(const std::string& path, const std::string& dosPath, Findings& out);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_TEXTS_H_
