// Text made safe for web pages: HTML escaping of the bytes of a Gopher
// reply, and the percent-encoding that carries a selector in a URL. Pure
// functions; any thread may call them.
#ifndef QUILLBANK_TOOLS_QBWEB_HTML_H_
#define QUILLBANK_TOOLS_QBWEB_HTML_H_

#include <string>
#include <string_view>

namespace qbweb {

// The text as UTF-8 that is safe inside an element or a quoted attribute:
// & < > " ' become entities, control characters but TAB become U+FFFD, and
// a byte that does not start valid UTF-8 is read as DOS code page 437.
std::string escapeHtml(std::string_view text);

// Every byte but the unreserved ones (letters, digits, - . _ ~) as %XX.
std::string percentEncode(std::string_view bytes);

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_HTML_H_
