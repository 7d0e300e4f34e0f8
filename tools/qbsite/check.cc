// qbsite check: one walk over the tree's folders, each handed to the rule
// units, then the documents the menus lead to, then the log.
#include "tools/qbsite/check.h"

#include <algorithm>

#include "tools/qbsite/check_log.h"
#include "tools/qbsite/check_menus.h"
#include "tools/qbsite/check_names.h"
#include "tools/qbsite/check_searches.h"
#include "tools/qbsite/check_texts.h"

namespace qbsite {

std::vector<Finding> checkSite(const Address& want) {
  Findings found;
  SearchRules searches;
  searches.loadPrograms(found);
  ServedExtensions on;
  std::string unknown;
  static_cast<void>(loadServedExtensions(&on, &unknown));  // qbsite.cc refused a bad one
  Address site = want.host.empty() && want.port.empty() ? siteAddress() : want;
  MenuRules menus(site, on, searches);
  forEachFolder([&](const std::string& dosDir, const std::string& rel,
                    const std::vector<pc::HostEntry>& entries) {
    checkNames(dosDir, rel, entries, found);
    menus.checkFolder(dosDir, rel, found);
  });
  for (const auto& [host, dosPath] : menus.documents()) {
    if (menus.menuFiles().count(host) == 0 && host != searches.programListHost()) {
      checkText(relativeOf(host), dosPath, found);
    }
  }
  searches.finish(found);
  checkLog(found);
  std::stable_sort(found.list.begin(), found.list.end(), [](const Finding& a, const Finding& b) {
    return a.path != b.path ? a.path < b.path : a.line < b.line;
  });
  return found.list;
}

}  // namespace qbsite
