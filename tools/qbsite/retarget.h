// qbsite retarget: points a site's own menu lines at a new host and port.
// The site's own address is the host and port that most of the lines
// leading into the tree carry; lines that point anywhere else are left
// as they are, byte for byte.
//
// Each menu file is opened once, through the resolver, and read from that
// descriptor both to count the addresses and to rewrite it; a new version
// is written beside it and renamed over it, so nothing is ever written
// through a name that changed meanwhile.
#ifndef QUILLBANK_TOOLS_QBSITE_RETARGET_H_
#define QUILLBANK_TOOLS_QBSITE_RETARGET_H_

#include "tools/qbsite/site.h"

namespace qbsite {

// Rewrites the menus of the tree that openSite opened. 0 when done (also
// when nothing needed a change), 1 when no line leads into the tree or a
// menu cannot be read or written (nothing is written when a menu cannot be
// read); says what it did on standard output unless `quiet`.
int retargetSite(const Address& to, bool quiet);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_RETARGET_H_
