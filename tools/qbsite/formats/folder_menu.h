// Which files of a source folder make its menu, in which syntax, and the
// menu they make: a "gophermap", else an "index.gph", else the .Links,
// .names and .cap/ files of the older servers, else a listing of the
// folder.
#ifndef QUILLBANK_TOOLS_QBSITE_FORMATS_FOLDER_MENU_H_
#define QUILLBANK_TOOLS_QBSITE_FORMATS_FOLDER_MENU_H_

#include <string>
#include <vector>

#include "tools/qbsite/formats/gophermap.h"
#include "tools/qbsite/formats/source_menu.h"

namespace qbsite {

enum class MenuStyle { kListing, kGophermap, kGph, kLinks };

struct SourceFolder {
  struct Entry {
    std::string name;
    bool folder = false;
  };
  std::string dir;                    // from the source's root, "" for the root
  std::vector<Entry> entries;         // every file and folder, dot names too; no links
  std::vector<std::string> capNames;  // the files of its .cap/ folder
};

struct FolderMenu {
  MenuStyle style = MenuStyle::kListing;
  std::string menuFile;  // the entry that is the menu, not copied; empty for none
  SourceMenu menu;
};

// Reads the folder's menu files through `read` (called with a file of the
// folder and the name wanted beside it). A menu file that cannot be read,
// or is a program, is a Problem and the folder is listed instead.
FolderMenu planFolderMenu(const SourceFolder& folder, const IncludeReader& read);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_FORMATS_FOLDER_MENU_H_
