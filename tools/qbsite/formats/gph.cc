/*
 * Reads a .gph menu line by line, without inclusions or any state kept between lines. parseGph
 * takes lines that do not begin with "[" as text, and has fieldsOf split the others into fields,
 * which it checks before adding an entry. A line that fails a check leaves a Problem and reading
 * goes on.
 */
#include "tools/qbsite/formats/gph.h"

#include <vector>

namespace qbsite {
namespace {

// The fields between "[" and "]", "\|" read as "|"; false when the line
// does not end with "]".
bool fieldsOf(std::string_view line, std::vector<std::string>* fields) {
  if (line.size() < 2 || line.back() != ']') return false;
  std::string_view inner = line.substr(1, line.size() - 2);
  fields->assign(1, "");
  for (size_t i = 0; i < inner.size(); ++i) {
    // A backslash is special only before "|": "[0|a\|b|/x]" gives "0", "a|b" and "/x", while "a\b"
    // keeps its backslash.
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '|') {
      fields->back() += '|';
      ++i;
    } else if (inner[i] == '|') {
      fields->emplace_back();
    } else {
      fields->back() += inner[i];
    }
  }
  return true;
}

}  // namespace

SourceMenu parseGph(const std::string& file, std::string_view text) {
  SourceMenu menu;
  TextLines reader(text);
  std::string_view line;
  while (reader.next(&line)) {
    int n = reader.number();
    SourceEntry e;
    e.file = file;
    e.line = n;
    if (line.empty() || line[0] != '[') {
      e.kind = EntryKind::kInfo;
      // The first "t" goes whatever follows, so "ttext" shows "text"; the mark also lets a text
      // line begin with "[".
      e.display = !line.empty() && line[0] == 't' ? line.substr(1) : line;
      menu.entries.push_back(std::move(e));
      continue;
    }
    std::vector<std::string> f;
    if (!fieldsOf(line, &f) || f.size() < 3 || f.size() > 5) {
      menu.problems.push_back(
          {file, n, "not an item \"[type|display|selector|host|port]\": left out"});
      continue;
    }
    if (f[0].size() != 1 || f[0][0] <= ' ' || f[0][0] >= 0x7F) {
      menu.problems.push_back({file, n, "\"" + f[0] + "\" is not an item type: left out"});
      continue;
    }
    e.type = f[0][0];
    e.display = f[1];
    if (e.type == 'i' || e.type == '3') {
      e.kind = EntryKind::kInfo;
      menu.entries.push_back(std::move(e));
      continue;
    }
    e.kind = EntryKind::kItem;
    e.selector = f[2];
    // The words "server" and "port" leave the field empty, the same as when it is missing.
    if (f.size() > 3 && f[3] != "server") e.host = f[3];
    if (f.size() > 4 && f[4] != "port") e.port = f[4];
    if (e.selector.empty()) {
      menu.problems.push_back({file, n, "an item without a selector: left out"});
      continue;
    }
    if (!e.port.empty() && !isPort(e.port)) {
      menu.problems.push_back({file, n, "\"" + e.port + "\" is not a port: left out"});
      continue;
    }
    menu.entries.push_back(std::move(e));
  }
  return menu;
}

}  // namespace qbsite
