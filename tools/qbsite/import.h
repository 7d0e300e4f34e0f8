// qbsite import: an ordinary Gopher tree (long names, LF text, gophermap
// menus) copied into a DOS tree that the server serves as it is: 8.3 names
// in capitals, CR LF text, an INDEX.GOP in every folder, and IMPORT.MAP
// that tells where each source path went. The source is only read.
#ifndef QUILLBANK_TOOLS_QBSITE_IMPORT_H_
#define QUILLBANK_TOOLS_QBSITE_IMPORT_H_

#include <string>

#include "tools/qbsite/check.h"

namespace qbsite {

// 0 when the copy is made and its check finds nothing; 1 when the check
// finds something (its lines are printed); 2 when the source is not a
// folder or the destination is not empty.
int importSite(const std::string& source, const std::string& dest, const Address& own, bool quiet);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_IMPORT_H_
