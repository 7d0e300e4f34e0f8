// qbsite check, texts: what the server would misread in a text file (a
// menu, a document, the program list), found by reading it with the
// server's own line reader, so the findings follow its rules. The file is
// read as a stream: memory does not grow with its size.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_TEXTS_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_TEXTS_H_

#include <string>

#include "tools/qbsite/site.h"

namespace qbsite {

// Adds to `out`, under `path`, the findings on the text file at DOS path
// `dosPath`: a byte 26 before the end, lines longer than the server sends,
// LF line ends without CR. Line numbers count LFs, as editors do. Nothing
// when the file does not open.
void checkText(const std::string& path, const std::string& dosPath, Findings& out);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_TEXTS_H_
