// qbsite check, texts: one pass of the server's line reader over the file.
#include "tools/qbsite/check_texts.h"

#include "platform/dos.h"
#include "server/text_lines.h"

namespace qbsite {

void checkText(const std::string& path, const std::string& dosPath, Findings& out) {
  pc::TextFile f;
  if (pc::openText(f, dosPath) != pc::kDosOk) return;
  int64_t sizeBytes = 0;
  bool sized = pc::textFileSize(f, sizeBytes) == pc::kDosOk;
  uint64_t consumed = 0;
  int line = 1;  // the editor's line where the server's next line begins
  uint64_t crLfLines = 0, loneLf = 0;
  int firstLoneLf = 0;
  bool longReported = false;
  while (!textEnded(f)) {
    TextLineShape shape;
    static_cast<void>(readTextLine(f, &shape));
    consumed += shape.bytes;
    bool endedByCrLf = shape.bytes - shape.length == 2;
    if (shape.loneLineFeeds > 0 && loneLf == 0) firstLoneLf = line;
    loneLf += shape.loneLineFeeds;
    if (endedByCrLf) ++crLfLines;
    // A line with lone LFs is reported as joined; its length says nothing more.
    if (shape.length > String255::kCapacity && shape.loneLineFeeds == 0 && !longReported) {
      out.add(path, line,
              "line of " + std::to_string(shape.length) +
                  " characters: the server sends only the first 255");
      longReported = true;
    }
    line += static_cast<int>(shape.loneLineFeeds) + (endedByCrLf ? 1 : 0);
  }
  static_cast<void>(pc::closeText(f));  // read-only: nothing is lost at close
  // textEnded stopped in front of a byte 26; one that closes the file is the
  // DOS end mark, anything after it is never read.
  if (sized && consumed + 1 < static_cast<uint64_t>(sizeBytes)) {
    out.add(path, line, "byte 26 before the end: the server reads nothing after it");
  }
  if (loneLf > 0 && crLfLines == 0) {
    out.add(path, 0, "LF line ends without CR: the server reads the whole file as one line");
  } else if (loneLf > 0) {
    out.add(path, firstLoneLf,
            "line end without CR in a file of CR LF lines: the server joins this line to the next");
  }
}

}  // namespace qbsite
