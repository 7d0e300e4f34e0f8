/*
 * Gathers output in line_ a byte at a time and holds a CR back until the next byte shows whether
 * it belongs to a line end, so finish must follow the last feed.
 */
#include "tools/qbsite/formats/dos_text.h"

namespace qbsite {

void DosTextConverter::add(char c, std::string* out) {
  line_ += c;
  if (line_.size() <= kLineBytes) return;
  // With 256 bytes held and the last blank at index 200, 200 bytes go out, the blank is dropped
  // and 55 stay.
  size_t cut = line_.rfind(' ', kLineBytes - 1);
  size_t skip = 1;
  if (cut == std::string::npos || cut == 0) {
    cut = kLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line_[cut]) & 0xC0) == 0x80) --cut;
    skip = 0;
  }
  out->append(line_, 0, cut);
  out->append("\r\n");
  line_.erase(0, cut + skip);
  ++wrapped_;
}

void DosTextConverter::feed(std::string_view bytes, std::string* out) {
  for (char c : bytes) {
    if (c == '\0') sawNul_ = true;
    if (pendingCr_ && c != '\n') add('\r', out);
    pendingCr_ = c == '\r';
    if (pendingCr_) continue;
    if (c == '\n') {
      out->append(line_);
      out->append("\r\n");
      line_.clear();
    } else {
      add(c, out);
    }
  }
}

void DosTextConverter::finish(std::string* out) {
  if (pendingCr_) add('\r', out);
  pendingCr_ = false;
  out->append(line_);
  line_.clear();
}

}  // namespace qbsite
