// Lines of a byte file, block by block.
#include "tools/qbsite/raw_lines.h"

#include <algorithm>
#include <cstring>

namespace qbsite {

RawLines::RawLines(pc::ByteFile& file)
    : read_([&file](void* dst, size_t count) -> int64_t {
        uint32_t got = 0;
        if (pc::readFile(file, dst, static_cast<uint32_t>(count), got) != pc::kDosOk) return -1;
        return got;
      }) {}

// The block is overwritten only once all its bytes are taken. After the end or a failed read,
// ended_ keeps read_ from being called again.
bool RawLines::fill() {
  if (pos_ < used_) return true;
  if (ended_) return false;
  int64_t got = read_(block_, sizeof block_);
  if (got < 0) {
    failed_ = true;
    ended_ = true;
    return false;
  }
  pos_ = 0;
  used_ = static_cast<size_t>(got);
  if (got == 0) ended_ = true;
  return got > 0;
}

bool RawLines::next(std::string& piece, bool& whole) {
  piece.clear();
  // Remembered now because the LF resets inLongLine_: the tail of a cut line must not pass as
  // whole. A line of 70,001 bytes with its LF comes as 65,536 and 4,465, both with whole false.
  bool started = inLongLine_;
  while (piece.size() < kMaxPiece && fill()) {
    size_t room = kMaxPiece - piece.size();
    size_t avail = std::min(used_ - pos_, room);
    const void* lf = std::memchr(block_ + pos_, '\n', avail);
    size_t take = lf != nullptr ? static_cast<const char*>(lf) - (block_ + pos_) + 1 : avail;
    piece.append(block_ + pos_, take);
    pos_ += take;
    if (lf != nullptr) {
      whole = !started;
      inLongLine_ = false;
      return true;
    }
  }
  if (piece.empty()) return false;
  // Cut at kMaxPiece, or the last line ended without an LF.
  inLongLine_ = piece.size() == kMaxPiece;
  // A last line without an LF still counts as whole, unless it is the tail of a cut one.
  whole = !started && !inLongLine_;
  return true;
}

}  // namespace qbsite
