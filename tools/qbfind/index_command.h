// qbsite index: builds the search index of a tree, or tells whether the
// one there is current. Here so that qbsite's own code only dispatches.
#ifndef QUILLBANK_TOOLS_QBFIND_INDEX_COMMAND_H_
#define QUILLBANK_TOOLS_QBFIND_INDEX_COMMAND_H_

#include <string>
#include <vector>

namespace qbfind {

// `args`: what follows "index" on qbsite's command line:
//   [--check] [--index FILE] [--quiet] DIR
// Exit status: 0 built (or current), 1 not current or not built, 2 usage.
int indexCommand(const std::vector<std::string>& args);

}  // namespace qbfind

#endif  // QUILLBANK_TOOLS_QBFIND_INDEX_COMMAND_H_
