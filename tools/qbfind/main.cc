// qbfind: the search program shipped with the server.
//
//   GOPHPROG.DAT:  QBFIND
//   a menu line:   7Search the documents<TAB>7Q:\QBFIND<TAB>host<TAB>port
//
// The server runs it in its results folder (drive Q:) with the search words
// as its arguments; it brings the index of drive C up to the tree, finds the
// documents that hold every word, best first, and writes them as a menu to
// RESULTS.PDX there. Every argument is a word to find, whatever it holds:
// nothing on the command line is an option, since a request chose it.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/system.h"
#include "tools/qbfind/index.h"
#include "tools/qbfind/query.h"

namespace {

// How long a search may spend reading documents that changed since the
// index last saw them, so that the answer still comes at once.
constexpr int64_t kRefreshBudgetMs = 40;

int fail(const std::string& why) {
  std::fprintf(stderr, "qbfind: %s\n", why.c_str());
  std::string ignored;
  qbfind::writeResults("3The search is not available now\t\terror.host\t1\r\n", ignored);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = pc::bootDosInherited(); rc != 0) return rc;
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string file = pc::getEnv("QB_INDEX");
  if (file.empty()) file = qbfind::defaultIndexFile();

  qbfind::Index index;
  std::string why;
  if (!qbfind::openIndex(index, file, why)) {
    // A site that never built its index gets one at its first search.
    qbfind::Changes built;
    std::string buildWhy;
    if (!qbfind::buildIndex(file, built, buildWhy) || !qbfind::openIndex(index, file, why)) {
      return fail(why + (buildWhy.empty() ? "" : "; " + buildWhy));
    }
  }
  qbfind::Changes changes;
  if (!qbfind::refreshIndex(index, kRefreshBudgetMs, changes, why)) {
    // Answered from the index as it is, without what changed.
    std::fprintf(stderr, "qbfind: %s\n", why.c_str());
  }
  std::string expression = qbfind::matchExpression(words);
  std::vector<qbfind::Hit> hits;
  if (!qbfind::searchIndex(index, expression, changes.stale, hits, why)) return fail(why);
  std::string menu =
      qbfind::resultsMenu(hits, qbfind::siteAddress(index), !expression.empty(),
                          static_cast<int64_t>(changes.stale.size()) + changes.unread);
  if (!qbfind::writeResults(menu, why)) {
    std::fprintf(stderr, "qbfind: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
