// qbsite check: a Gopher tree looked at as the server will see it, with
// drive C on the tree and the start directory at its root. The rules are
// units of their own (check_texts, check_names, check_menus,
// check_searches, check_log), each asking the stand-in DOS and the server's
// own functions, so the report changes whenever those rules do.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_H_

#include <vector>

#include "tools/qbsite/site.h"

namespace qbsite {

// The findings on the tree of openSite, sorted by path and line. One walk
// over the folders; each text file is opened once and read once.
std::vector<Finding> checkSite(const Address& want);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_H_
