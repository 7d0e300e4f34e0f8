// One line of a Gopher menu split at its TABs: the item type, the display
// text, the selector, the host and the port, and whatever follows them.
#ifndef QUILLBANK_TOOLS_QBSITE_MENU_LINE_H_
#define QUILLBANK_TOOLS_QBSITE_MENU_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace qbsite {

struct MenuLine {
  std::vector<std::string> fields;  // fields[0] holds the type and the display text
  char type() const { return fields.empty() || fields[0].empty() ? '\0' : fields[0][0]; }
  bool hasAddress() const { return fields.size() >= 4; }
  const std::string& selector() const { return fields[1]; }
  const std::string& host() const { return fields[2]; }
  const std::string& port() const { return fields[3]; }
  std::string joined() const;
};

MenuLine splitMenuLine(std::string_view line);

// Lines that clients show as text and never follow: information (i) and
// error (3) lines.
inline bool isTextOnly(char type) { return type == 'i' || type == '3'; }

// Lines whose selector means something to the client rather than to the
// server: a URL: selector (h, and others by convention), or a terminal
// session's login (8, T).
inline bool selectorForClient(char type, std::string_view selector) {
  return type == '8' || type == 'T' || selector.substr(0, 4) == "URL:";
}

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_MENU_LINE_H_
