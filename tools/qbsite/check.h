// qbsite check: a Gopher tree looked at as the server will see it, with
// drive C on the tree and the start directory at its root. Every look goes
// through the stand-in DOS and the server's own path, text and program-list
// rules, so the report changes whenever those rules do.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_H_

#include <string>
#include <vector>

namespace qbsite {

// The address the site's menus should point at; an empty field is not
// checked.
struct Address {
  std::string host;
  std::string port;
};

struct Finding {
  std::string path;  // relative to the tree, "/" between folders; "." for its root
  int line = 0;      // 0 for a whole file or folder
  std::string text;
};

// "PATH:LINE: text", the form editors jump to.
std::string formatFinding(const Finding& f);

// On standard output: each finding on a line of its own, or with `quiet`
// only their number.
void printFindings(const std::vector<Finding>& found, bool quiet);

// Maps drive C on `dir` and makes its root current. False when `dir` is not
// a folder.
bool openSite(const std::string& dir);

// Every menu file the server sends, folder by folder from the root, each in
// the order a menu request reads them: its path relative to the tree and its
// host path.
struct MenuFile {
  std::string path;
  std::string hostPath;
};
std::vector<MenuFile> listMenus();

// Whether a request of item type 0 or 1 for `path` (the selector without
// its type) finds a file or a directory of the tree.
bool leadsIntoSite(char type, const std::string& path);

// The findings on the tree of openSite, sorted by path and line.
std::vector<Finding> checkSite(const Address& want);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_H_
