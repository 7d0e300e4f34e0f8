// qbsite import: an ordinary Gopher tree (long names, LF text, gophermap
// menus) copied into a DOS tree that the server serves as it is: 8.3 names
// in capitals, CR LF text, an INDEX.GOP in every folder, and IMPORT.MAP
// that tells where each source path went. The source is only read.
//
// The source is walked beneath the folders already opened, never through a
// link: a link found then or swapped in later is left out, so nothing
// outside SRC is read. Files are streamed; memory does not grow with their
// size. In order:
//   1. walk: each folder listed and its entries named, each file opened
//      once and copied (text converted) into DEST, a folder's menu source
//      (its gophermap) set aside in DEST as it was;
//   2. menus: every folder's INDEX.GOP, converted from its menu source
//      (convertMenu) or listed from its entries, once all names are known;
//   3. IMPORT.MAP, then the check of DEST.
#ifndef QUILLBANK_TOOLS_QBSITE_IMPORT_H_
#define QUILLBANK_TOOLS_QBSITE_IMPORT_H_

#include <string>

#include "tools/qbsite/site.h"

namespace qbsite {

// 0 when the copy is made and its check finds nothing; 1 when the check
// finds something (its lines are printed) or the copy fails; 2 when the
// source is not a folder or the destination is not empty.
int importSite(const std::string& source, const std::string& dest, const Address& own, bool quiet);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_IMPORT_H_
