// qbsite check, menus.
#include "tools/qbsite/check_menus.h"

#include <climits>
#include <map>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "server/dos_paths.h"
#include "server/text_lines.h"
#include "tools/qbsite/check_texts.h"
#include "tools/qbsite/menu_line.h"

namespace qbsite {

namespace {

// Whether the directory `target` (a selector without its type) holds a
// menu file the server sends.
bool holdsMenu(const std::string& target) {
  String255 full = expandPath(target);
  std::string dir(full.view());
  pc::SearchRec rec;
  return pc::findFirst(joinDos(dir.empty() ? "C:\\" : dir, "*.GOP"), pc::kAttrArchive, rec) ==
         pc::kDosOk;
}

}  // namespace

Address siteAddress() {
  std::map<std::pair<std::string, std::string>, int> votes;
  std::pair<std::string, std::string> best;
  int most = 0;
  for (const MenuFile& menu : listMenus()) {
    pc::TextFile f;
    if (pc::openText(f, menu.dosPath) != pc::kDosOk) continue;
    while (!textEnded(f)) {
      MenuLine m = splitMenuLine(readTextLine(f).view());
      char type = m.type();
      if ((type != '0' && type != '1') || !m.hasAddress()) continue;
      const std::string& sel = m.selector();
      if (sel.empty() || sel[0] != type || !leadsIntoSite(type, sel.substr(1))) continue;
      int v = ++votes[{m.host(), m.port()}];
      if (v > most) {
        most = v;
        best = {m.host(), m.port()};
      }
    }
    static_cast<void>(pc::closeText(f));
  }
  return {best.first, best.second};
}

void MenuRules::checkFolder(const std::string& dosDir, const std::string& rel, Findings& out) {
  std::vector<std::string> names;
  pc::SearchRec rec;
  for (int16_t rc = pc::findFirst(joinDos(dosDir, "*.GOP"), pc::kAttrArchive, rec);
       rc == pc::kDosOk; rc = pc::findNext(rec)) {
    names.push_back(rec.name);
  }
  if (names.size() > 1) {
    std::string order;
    for (const std::string& n : names) order += (order.empty() ? "" : ", ") + n;
    out.add(rel, 0, "several menu files, sent one after another in this order: " + order);
  }
  for (const std::string& name : names) {
    std::string dosPath = joinDos(dosDir, name);
    std::string host;
    if (pc::hostPathOf(dosPath, host) != pc::kDosOk) continue;  // gone since the search
    if (!menuFiles_.insert(host).second) continue;
    std::string path = relativeOf(host);
    // The lines as the server sends them, its reader one line at a time,
    // for the text rules and the menu rules in one read.
    pc::TextFile f;
    if (pc::openText(f, dosPath) != pc::kDosOk) continue;
    TextScan text(path);
    for (int n = 1; !textEnded(f); n += n < INT_MAX ? 1 : 0) {
      TextLineShape shape;
      String255 line = readTextLine(f, &shape);
      text.add(shape, out);
      checkLine(path, n, std::string(line.view()), out);
    }
    text.finish(f, out);
    static_cast<void>(pc::closeText(f));
  }
}

void MenuRules::checkLine(const std::string& path, int n, const std::string& line, Findings& out) {
  if (line == ".") {
    out.add(path, n, "a line \".\" ends the menu for clients: the lines after it are lost");
    return;
  }
  MenuLine m = splitMenuLine(line);
  char type = m.type();
  if (isTextOnly(type)) return;
  if (!m.hasAddress()) {
    out.add(path, n,
            std::to_string(m.fields.size()) +
                " TAB-separated fields: a menu line needs four (type and text, selector, host, "
                "port)");
    return;
  }
  const std::string& sel = m.selector();
  bool typed = !sel.empty() && sel[0] == type;
  if (!ours(m, typed)) {
    // A link to another server, checked for its four fields only, unless
    // it leads into this tree.
    if (want_.host.empty() || !typed) return;
    bool inside = type == '0' || type == '1' ? resolves(type, sel.substr(1))
                                             : type == '7' && searches_.allowed(sel);
    if (inside) {
      out.add(path, n,
              "points at " + m.host() + " port " + m.port() + ", not at " + want_.host + " port " +
                  want_.port + " (--host, --port)");
    }
    return;
  }
  if (sel.starts_with("URL:")) {
    checkUrlItem(path, n, sel, on_, out);
    return;
  }
  if (selectorForClient(type, sel)) return;
  if (!typed) {
    out.add(path, n,
            "selector \"" + sel + "\" does not begin with its item type " + std::string(1, type) +
                ": the server takes the first character of a request as its type");
    return;
  }
  std::string target = sel.substr(1);
  if (type == '0' && !resolves('0', target)) {
    out.add(path, n, "selector \"" + sel + "\": no such file from the start directory");
  } else if (type == '1' && !resolves('1', target)) {
    out.add(path, n, "selector \"" + sel + "\": no such directory from the start directory");
  } else if (type == '1' && !holdsMenu(target)) {
    out.add(path, n,
            "selector \"" + sel +
                "\": the directory has no menu file (*.GOP): the client "
                "receives an empty menu");
  } else if (type == '7') {
    searches_.checkSelector(path, n, sel, out);
  } else if (type != '0' && type != '1') {
    checkOtherItem(path, n, type, sel, leadsIntoSite('0', target), on_, out);
  }
}

// Whether a line leads to this site: its address is the site's, or, with
// no address known, it is typed and leads into the tree (a search: names a
// DOS path).
bool MenuRules::ours(const MenuLine& m, bool typed) {
  if (!want_.host.empty() || !want_.port.empty()) {
    return (want_.host.empty() || m.host() == want_.host) &&
           (want_.port.empty() || m.port() == want_.port);
  }
  if (!typed) return false;
  char type = m.type();
  std::string target = m.selector().substr(1);
  if (type == '0' || type == '1') return leadsIntoSite(type, target);
  // A search of this server names its program by a DOS path.
  if (type == '7') return target.starts_with("\\") || (target.size() > 2 && target[1] == ':');
  return leadsIntoSite('0', target);
}

// A document found is noted for the text check.
bool MenuRules::resolves(char type, const std::string& target) {
  if (!leadsIntoSite(type, target)) return false;
  if (type == '0') {
    String255 full = expandPath(target);
    std::string host;
    if (pc::hostPathOf(full.view(), host) == pc::kDosOk) {
      documents_.emplace(host, std::string(full.view()));
    }
  }
  return true;
}

}  // namespace qbsite
