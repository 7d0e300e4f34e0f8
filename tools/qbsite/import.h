// qbsite import: a Gopher tree of another server (long names, LF text,
// menus as gophermap, .gph or .Links/.names/.cap files) copied into a DOS
// tree that the server serves as it is: 8.3 names in capitals, CR LF
// text, binaries unchanged, an INDEX.GOP in every folder. IMPORT.MAP,
// beside the tree and never in it, tells where each source path went.
// The source is only read; no program of it is run.
#ifndef QUILLBANK_TOOLS_QBSITE_IMPORT_H_
#define QUILLBANK_TOOLS_QBSITE_IMPORT_H_

#include <string>

#include "tools/qbsite/check.h"
#include "tools/qbsite/formats/source_menu.h"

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
// source is not a folder, the destination is not empty or lies inside it.
// What of the source cannot be carried over is printed as SRC/PATH:LINE.
int importSite(const std::string& source, const std::string& dest, const ImportOptions& options);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_IMPORT_H_
