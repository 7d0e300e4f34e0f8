// What only tests do to qbsite: change the tree at the exact moment
// between a look and what follows it (atWindow in site.h), so that a race
// is run every time, not by luck. The program never calls this.
#ifndef QUILLBANK_TOOLS_QBSITE_TESTING_H_
#define QUILLBANK_TOOLS_QBSITE_TESTING_H_

#include <string_view>

namespace qbsite {

// Called by atWindow with its moment and path; null (the default) for none.
using WindowHook = void (*)(std::string_view moment, std::string_view path);
void setWindowHook(WindowHook hook);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_TESTING_H_
