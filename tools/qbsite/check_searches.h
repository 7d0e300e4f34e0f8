// qbsite check, searches: the program list as the server reads it, and
// each search selector of a menu judged by the server's own decision
// (searchProgramOf), then looked up as the command interpreter looks it up.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_SEARCHES_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_SEARCHES_H_

#include <string>

#include "tools/qbsite/site.h"

namespace qbsite {

class SearchRules {
 public:
  // Reads GOPHPROG.DAT of the tree's root into the server's program list and
  // adds the findings on its entries (and on its text) to `out`.
  void loadPrograms(Findings& out);

  // Whether the server runs the program of the search selector `sel` (with
  // its type) at all.
  bool allowed(const std::string& sel) const;

  // Adds the findings on the search selector `sel` (with its type "7") of
  // line `n` of the menu `path`.
  void checkSelector(const std::string& path, int n, const std::string& sel, Findings& out);

  // Adds what only the whole site shows: searches offered without a
  // program list.
  void finish(Findings& out) const;

  // The host path of the program list; "" when there is none.
  const std::string& programListHost() const { return programListHost_; }

 private:
  std::string programListHost_;
  bool hasProgramList_ = false;
  bool searchOffered_ = false;
};

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_SEARCHES_H_
