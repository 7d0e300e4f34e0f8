// The lines of an open file (a DOS byte file, or a host file) with their
// line ends kept, read in blocks, so that joining the pieces gives the file back byte for byte and
// memory does not grow with the file.
#ifndef QUILLBANK_TOOLS_QBSITE_RAW_LINES_H_
#define QUILLBANK_TOOLS_QBSITE_RAW_LINES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/dos.h"

namespace qbsite {

class RawLines {
 public:
  // A line longer than this comes in pieces.
  static constexpr size_t kMaxPiece = 64 * 1024;

  // Reads up to `count` bytes into `dst`: the number read, 0 at the end,
  // -1 when the host refuses.
  using Read = std::function<int64_t(void* dst, size_t count)>;
  explicit RawLines(Read read) : read_(std::move(read)) {}
  // REQUIRES: `file` is open and stays open while this reads it.
  explicit RawLines(pc::ByteFile& file);

  // The next piece: a whole line, its LF included (none for a last line
  // without one), when `whole`; else up to kMaxPiece bytes of a longer line.
  // False at the end, or when the host refuses a read (failed() tells).
  bool next(std::string& piece, bool& whole);
  bool failed() const { return failed_; }

 private:
  bool fill();

  Read read_;
  char block_[16 * 1024];
  size_t used_ = 0;
  size_t pos_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool inLongLine_ = false;
};

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_RAW_LINES_H_
