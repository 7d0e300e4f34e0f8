// Text made safe for web pages: HTML escaping of the bytes of a Gopher
// reply, and the percent-encoding that carries a selector in a URL. Pure
// functions; any thread may call them.
#ifndef QUILLBANK_TOOLS_QBWEB_HTML_H_
#define QUILLBANK_TOOLS_QBWEB_HTML_H_

#include <string>
#include <string_view>

namespace qbweb {

// How the bytes above 127 of a text are read.
enum class TextCoding {
  kAuto,  // as UTF-8 when the whole text is valid UTF-8, else as kDos
  kDos,   // every byte as one character of DOS code page 437
};

// True when every byte of `text` is below 128.
bool isAscii(std::string_view text);

// True when `text` is valid UTF-8 as a whole (ASCII included).
bool isUtf8(std::string_view text);

// The text as UTF-8 that is safe inside an element or a quoted attribute:
// & < > " ' become entities, control characters but TAB become U+FFFD, and
// the bytes above 127 are read as `coding` says. A text is never read half
// one way and half the other: box drawing of code page 437 often holds pairs
// that would pass for UTF-8.
std::string escapeHtml(std::string_view text, TextCoding coding = TextCoding::kAuto);

// Every byte but the unreserved ones (letters, digits, - . _ ~) as %XX.
std::string percentEncode(std::string_view bytes);

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_HTML_H_
