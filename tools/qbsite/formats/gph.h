// The .gph menus of the smaller servers: a menu item is one line
// "[type|display|selector|host|port]" ("\|" for a "|" inside a field, the
// words "server" and "port" or nothing for the server's own address);
// a line beginning with "t" is text without its "t"; every other line is
// text.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_GPH_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_GPH_H_

#include <string>
#include <string_view>

#include "tools/qbsite/formats/source_menu.h"

namespace qbsite {

// Reads the .gph `text`, found at `file` of the source. An item line that
// does not parse is a Problem of the result, never a line of text.
SourceMenu parseGph(const std::string& file, std::string_view text);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_GPH_H_
