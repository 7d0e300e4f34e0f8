// qbsite import: a Gopher tree of another server (long names, LF text,
// menus as gophermap, .gph or .Links/.names/.cap files) copied into a DOS
// tree that the server serves as it is: 8.3 names in capitals, CR LF
// text, binaries unchanged, an INDEX.GOP in every folder. IMPORT.MAP,
// beside the tree and never in it, tells where each source path went.
// The source is only read; no program of it is run.
//
// The source is walked beneath the folders already opened, never through a
// link: a link found then or swapped in later is left out, so nothing
// outside SRC is read. Files are streamed; memory does not grow with their
// size. In order:
//   1. walk: each folder listed and its entries named, its menu read and
//      parsed (formats/folder_menu.h, inclusions opened beneath SRC), each
//      other file opened once, typed by its first bytes and copied (text
//      converted) into DEST;
//   2. menus: every folder's INDEX.GOP written from its parsed menu
//      (formats/menu_writer.h), once all names are known;
//   3. IMPORT.MAP beside DEST, then the check of DEST.
#ifndef QUILLBANK_TOOLS_QBSITE_IMPORT_H_
#define QUILLBANK_TOOLS_QBSITE_IMPORT_H_

#include <string>

#include "tools/qbsite/formats/source_menu.h"
#include "tools/qbsite/site.h"

namespace qbsite {

struct ImportOptions {
  Address to;               // the address the site's own links get
  OldAddress from{"", ""};  // the old address; an empty host: the same as `to`
  std::string mapPath;      // where IMPORT.MAP goes; empty: beside DEST, named after it
  bool quiet = false;
};

// The map's place when none is given: "DEST.IMPORT.MAP" beside DEST.
std::string defaultMapPath(const std::string& dest);

// 0 when the copy is made and its check finds nothing; 1 when the check
// finds something (its lines are printed) or the copy fails; 2 when the
// source is not a folder, the destination is not empty or lies inside it,
// or the map would lie inside either. What of the source's menus cannot be
// carried over is printed as SRC/PATH:LINE: why; entries left out of the
// walk (links, files gone) are said on standard error.
int importSite(const std::string& source, const std::string& dest, const ImportOptions& options);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_IMPORT_H_
