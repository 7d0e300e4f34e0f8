// qbsite check, menus: the menu files of a folder in the order the server
// sends them, and each of their lines: whether clients can follow it, and
// whether it leads where the server would take a request for it.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_MENUS_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_MENUS_H_

#include <map>
#include <set>
#include <string>

#include "tools/qbsite/check_items.h"
#include "tools/qbsite/check_searches.h"
#include "tools/qbsite/menu_line.h"
#include "tools/qbsite/site.h"

namespace qbsite {

// The host and port that most menu lines leading into the tree carry: the
// address a site of other servers' style names itself by. Empty fields
// when no line leads into the tree.
Address siteAddress();

class MenuRules {
 public:
  // `want` is the site's own address; with neither field given, it is the
  // address that most lines leading into the tree carry (siteAddress).
  MenuRules(const Address& want, const ServedExtensions& on, SearchRules& searches)
      : want_(want), on_(on), searches_(searches) {}

  // Adds the findings on the menu files of the DOS folder `dosDir` (`rel`
  // relative to the tree): several files, their texts, their lines.
  void checkFolder(const std::string& dosDir, const std::string& rel, Findings& out);

  // Adds the findings on line `n` of the menu `path`.
  void checkLine(const std::string& path, int n, const std::string& line, Findings& out);

  // The documents the menus lead to, by host path, with their DOS paths:
  // each once, whatever path leads to it.
  const std::map<std::string, std::string>& documents() const { return documents_; }
  // The host paths of the menu files checked so far.
  const std::set<std::string>& menuFiles() const { return menuFiles_; }

 private:
  bool resolves(char type, const std::string& target);

  bool ours(const MenuLine& m, bool typed);

  Address want_;
  ServedExtensions on_;
  SearchRules& searches_;
  std::map<std::string, std::string> documents_;  // host path -> DOS path
  std::set<std::string> menuFiles_;
};

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_MENUS_H_
