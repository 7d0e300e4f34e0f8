// qbsite check, texts: one pass of the server's line reader over the file.
#include "tools/qbsite/check_texts.h"

#include <climits>

namespace qbsite {
namespace {

// Line numbers past what a finding holds are shown as its largest.
int lineNumber(uint64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

void TextScan::add(const TextLineShape& shape, Findings& out) {
  consumed_ += shape.bytes;
  bool endedByCrLf = shape.bytes - shape.length == 2;
  if (shape.loneLineFeeds > 0 && loneLf_ == 0) firstLoneLf_ = line_;
  loneLf_ += shape.loneLineFeeds;
  if (endedByCrLf) ++crLfLines_;
  // A line with lone LFs is reported as joined; its length says nothing more.
  if (shape.length > String255::kCapacity && shape.loneLineFeeds == 0 && !longReported_) {
    out.add(path_, lineNumber(line_),
            "line of " + std::to_string(shape.length) +
                " characters: the server sends only the first 255");
    longReported_ = true;
  }
  line_ += shape.loneLineFeeds + (endedByCrLf ? 1 : 0);
}

void TextScan::finish(const pc::TextFile& file, Findings& out) {
  // The reader stopped in front of a byte 26; one that closes the file is
  // the DOS end mark, anything after it is never read.
  int64_t sizeBytes = 0;
  if (pc::textFileSize(file, sizeBytes) == pc::kDosOk &&
      consumed_ + 1 < static_cast<uint64_t>(sizeBytes)) {
    out.add(path_, lineNumber(line_), "byte 26 before the end: the server reads nothing after it");
  }
  if (loneLf_ > 0 && crLfLines_ == 0) {
    out.add(path_, 0, "LF line ends without CR: the server reads the whole file as one line");
  } else if (loneLf_ > 0) {
    out.add(path_, lineNumber(firstLoneLf_),
            "line end without CR in a file of CR LF lines: the server joins this line to the next");
  }
}

void checkText(const std::string& path, const std::string& dosPath, Findings& out) {
  pc::TextFile f;
  if (pc::openText(f, dosPath) != pc::kDosOk) return;
  TextScan scan(path);
  while (!textEnded(f)) {
    TextLineShape shape;
    static_cast<void>(readTextLine(f, &shape));
    scan.add(shape, out);
  }
  scan.finish(f, out);
  static_cast<void>(pc::closeText(f));  // read-only: nothing is lost at close
}

}  // namespace qbsite
