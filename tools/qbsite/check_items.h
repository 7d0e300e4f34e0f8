// qbsite check, items of other types: what a client gets for an item of the
// site whose type the plain dispatch (0, 1, 7) does not answer: a file only
// with the files extension, a page for a URL: link only with the url
// extension, and nothing at all for the types that name no file. The
// extensions are those QB_EXTENSIONS names in qbsite's own environment, read
// as the server reads it, so check is run with the server's setting.
#ifndef QUILLBANK_TOOLS_QBSITE_CHECK_ITEMS_H_
#define QUILLBANK_TOOLS_QBSITE_CHECK_ITEMS_H_

#include <string>

#include "tools/qbsite/site.h"

namespace qbsite {

struct ServedExtensions {
  bool files = false;
  bool url = false;
};

// From QB_EXTENSIONS. False, with the name it does not know in *unknown,
// when the server would refuse the setting.
bool loadServedExtensions(ServedExtensions* on, std::string* unknown);

// Adds the finding on line `n` of the menu `path`: an item of the site of
// type `type` (not 0, 1 or 7) whose selector `sel` begins with that type.
// `fileFound` tells whether the rest of the selector names a file the
// server sees.
void checkOtherItem(const std::string& path, int n, char type, const std::string& sel,
                    bool fileFound, const ServedExtensions& on, Findings& out);

// Adds the finding on a URL: item of the site (selector `sel`): an address
// the server's page would not link to, or else, without the url
// extension, that a client that asks the server for it gets nothing.
void checkUrlItem(const std::string& path, int n, const std::string& sel,
                  const ServedExtensions& on, Findings& out);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CHECK_ITEMS_H_
