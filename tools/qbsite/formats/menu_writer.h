// The INDEX.GOP of an imported folder, written from the menu its author
// wrote (a SourceMenu) and what the import made of the folder's entries:
// links to the site itself become type-prefixed DOS paths at the new
// address (so do "URL:gopher://" links to the old address), links to other
// servers stay as written, a listing becomes the folder's entries that the
// menu neither names nor hides.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_MENU_WRITER_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_MENU_WRITER_H_

#include <functional>
#include <string>
#include <vector>

#include "tools/qbsite/formats/source_menu.h"

namespace qbsite {

// A file or folder of the source as the import places it.
struct ImportedEntry {
  std::string name;        // its name in its folder of the source
  std::string sourcePath;  // from the source's root, "/" between folders
  std::string dosPath;     // from the start directory, "\" between folders; "" for the root
  bool folder = false;
  char type = '9';    // the item type it is served as; folders 1
  bool text = false;  // copied as DOS text
  std::string label;  // what its content is, for reports ("image/png")
};

// The entry at a source path, or null when the import holds none there.
using EntryFinder = std::function<const ImportedEntry*(const std::string& sourcePath)>;

struct NewAddress {
  std::string host;
  std::string port;
};

// Whether `e` leads to the site and is followed through a path of it (not
// a URL: or a terminal session).
bool isSitePath(const SourceEntry& e, const OldAddress& from);

// The entry a site item names, or null when the source holds none there.
const ImportedEntry* siteTarget(const SourceEntry& e, const std::string& dir,
                                const EntryFinder& find);

// The entries of `entries` a listing of `menu` shows: all but the ones the
// menu hides or already names.
std::vector<const ImportedEntry*> listed(const SourceMenu& menu, const std::string& dir,
                                         const std::vector<const ImportedEntry*>& entries,
                                         const OldAddress& from, const EntryFinder& find);

// The type an item of the site is listed with, given the type its author
// linked it with (kTypeByContent for none) and how the import placed it:
// folders are 1; a file copied as text is 0 (a search, 7, stays 7); any
// other file is served unchanged, as the author's type unless that is 0 or 1.
char listedType(char linked, const ImportedEntry& target);

// The INDEX.GOP text (CR LF lines) for `menu` in folder `dir`, whose own
// entries are `entries` in listing order. Items that lead nowhere, and
// lines the server would cut, are Problems; no line longer than the server
// sends is written.
std::string writeMenu(const SourceMenu& menu, const std::string& dir,
                      const std::vector<const ImportedEntry*>& entries, const EntryFinder& find,
                      const OldAddress& from, const NewAddress& to, std::vector<Problem>* problems);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_MENU_WRITER_H_
