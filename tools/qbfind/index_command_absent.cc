// qbsite index where the build had no SQLite: says so.
#include <cstdio>

#include "tools/qbfind/index_command.h"

namespace qbfind {

int indexCommand(const std::vector<std::string>&) {
  std::fputs("qbsite: index: this build has no search index (SQLite was missing)\n", stderr);
  return 2;
}

}  // namespace qbfind
