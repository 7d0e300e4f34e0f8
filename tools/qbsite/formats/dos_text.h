// Text of another system made DOS text as it streams by: every line end
// (LF, CR LF) becomes CR LF, and a line longer than the server sends is
// wrapped at its last blank (or cut between characters when it has none),
// so that nothing of it is lost.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_DOS_TEXT_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_DOS_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qbsite {

class DosTextConverter {
 public:
  // The longest line the server reads and sends.
  static constexpr size_t kLineBytes = 255;

  // Appends to *out what `bytes` make; a line's end may wait for the next
  // call.
  void feed(std::string_view bytes, std::string* out);
  // Appends what is still held: a last line without its end stays so.
  void finish(std::string* out);

  int wrappedLines() const { return wrapped_; }
  // Whether a NUL byte went by: then this was no text.
  bool sawNul() const { return sawNul_; }

 private:
  void add(char c, std::string* out);

  std::string line_;
  bool pendingCr_ = false;
  int wrapped_ = 0;
  bool sawNul_ = false;
};

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_DOS_TEXT_H_
