// qbsite check, names and links: the host entries of a folder that the
// server does not see, and why (the DOS view's own account), and the links
// it follows to what it would otherwise hide (the resolver's own answer to
// where a link leads).
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_NAMES_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_NAMES_H_

#include <string>
#include <vector>

#include "platform/dos_folder_view.h"
#include "tools/qbsite/site.h"

namespace qbsite {

// Why the server does not see the host entry `e` of the folder `rel`.
// REQUIRES: e.sight != kSeen
std::string whyUnseen(const pc::HostEntry& e, const std::string& rel);

// Adds to `out` the findings on `entries`, the DOS view of the folder
// `dosDir` (`rel` relative to the tree): each entry the server does not
// see, and each link it follows to a target that it shows by no name of
// its own. The host's own hidden names (a leading dot) are left out.
void checkNames(const std::string& dosDir, const std::string& rel,
                const std::vector<pc::HostEntry>& entries, Findings& out);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_NAMES_H_
