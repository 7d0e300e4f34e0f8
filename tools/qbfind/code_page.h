// Text of a DOS site for the index: documents and search words come as the
// DOS code page (437) or as UTF-8; the index holds UTF-8, so that accented
// letters match their plain forms whichever way they were written.
#ifndef QUILLBANK_TOOLS_QBFIND_CODE_PAGE_H_
#define QUILLBANK_TOOLS_QBFIND_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace qbfind {

// True when the bytes are well-formed UTF-8 (ASCII included).
bool isUtf8(std::string_view bytes);

// The code page 437 bytes as UTF-8 (bytes below 128 as they are).
std::string utf8FromDos(std::string_view bytes);

// UTF-8 as code page 437: a character the code page lacks becomes '?', and
// so does a malformed sequence.
std::string dosFromUtf8(std::string_view text);

// As UTF-8: the text itself when it is UTF-8, else read as code page 437.
inline std::string asUtf8(std::string_view bytes) {
  return isUtf8(bytes) ? std::string(bytes) : utf8FromDos(bytes);
}

}  // namespace qbfind

#endif  // QUILLBANK_TOOLS_QBFIND_CODE_PAGE_H_
