// What every qbsite command shares: the tree opened as drive C with the
// start directory at its root, findings and how they are printed, and the
// walks over the tree's DOS folders. Every look goes through the stand-in
// DOS, so a tool sees the tree exactly as the server does.
#ifndef QUILLBANK_TOOLS_QBSITE_SITE_H_
#define QUILLBANK_TOOLS_QBSITE_SITE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_folder_view.h"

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

// The findings of one check, in the order they were made.
struct Findings {
  std::vector<Finding> list;
  void add(std::string path, int line, std::string text) {
    list.push_back({std::move(path), line, std::move(text)});
  }
};

// "PATH:LINE: text", the form editors jump to; control bytes as \xHH.
std::string formatFinding(const Finding& f);

// On standard output: each finding on a line of its own, or with `quiet`
// only their number.
void printFindings(const std::vector<Finding>& found, bool quiet);

// Maps drive C on `dir`, makes its root the current DOS directory and the
// host's current directory, as the server has them. False when `dir` is not
// a folder.
bool openSite(const std::string& dir);

// Back to the root of drive C after a lookup that moved the current
// directory.
void home();

std::string joinDos(const std::string& dir, const std::string& name);
std::string joinRel(const std::string& dir, const std::string& name);
// The tree-relative path of a host path inside drive C.
std::string relativeOf(const std::string& hostPath);

// The DOS folders of the tree, each once (a link back up the tree is not
// followed round), from the root down: `visit` gets each DOS path, its path
// relative to the tree and the DOS view of its host entries.
using FolderVisit = std::function<void(const std::string& dosDir, const std::string& rel,
                                       const std::vector<pc::HostEntry>& entries)>;
void forEachFolder(const FolderVisit& visit);

// Every menu file the server sends, folder by folder from the root, each in
// the order a menu request reads them: its DOS path and its path relative
// to the tree.
struct MenuFile {
  std::string dosPath;
  std::string path;
};
std::vector<MenuFile> listMenus();

// Whether a request of item type 0 or 1 for `path` (the selector without
// its type) finds a file or a directory of the tree.
bool leadsIntoSite(char type, const std::string& path);

// Marks a moment between a look at the tree and what is done with it
// ("retarget: menus read", "import: folder listed" with the folder's
// path): where a tree changed by someone else must not matter. Tests hold
// qbsite there (testing.h); otherwise it does nothing.
void atWindow(std::string_view moment, std::string_view path);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_SITE_H_
