/*
 * Splits a menu line at every TAB and joins the fields again, so an unchanged line comes back byte
 * for byte; an empty line gives one empty field.
 */
#include "tools/qbsite/menu_line.h"

namespace qbsite {

MenuLine splitMenuLine(std::string_view line) {
  MenuLine m;
  size_t i = 0;
  for (;;) {
    size_t tab = line.find('\t', i);
    m.fields.emplace_back(line.substr(i, tab == std::string_view::npos ? tab : tab - i));
    if (tab == std::string_view::npos) break;
    i = tab + 1;
  }
  return m;
}

std::string MenuLine::joined() const {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    out += fields[i];
  }
  return out;
}

}  // namespace qbsite
