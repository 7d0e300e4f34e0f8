// qbsite check, the log: where the server would write its log, by its own
// rule, and whether that lies inside the served tree.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_LOG_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_LOG_H_

#include "tools/qbsite/site.h"

namespace qbsite {

// Adds a finding when the log file the server is configured with (seen
// from the tree's root as start directory) is a file of the tree.
void checkLog(Findings& out);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_LOG_H_
