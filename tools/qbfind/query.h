// A search of the index and its answer: the words of a request turned into
// an FTS5 query that holds them only as text, the hits ranked by BM25, and
// the Gopher menu written to RESULTS.PDX.
//   qbfind main -> matchExpression -> searchIndex -> resultsMenu -> writeResults
#ifndef QUILLBANK_TOOLS_QBFIND_QUERY_H_
#define QUILLBANK_TOOLS_QBFIND_QUERY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qbfind/index.h"

namespace qbfind {

constexpr size_t kMaxHits = 50;

// The FTS5 query that every word of `words` must match: each word one quoted
// string (its own double quotes doubled), so no byte of it is query syntax.
// Words are UTF-8 or the DOS code page; a word with no letter or digit is
// dropped. Empty when no word is left.
std::string matchExpression(const std::vector<std::string>& words);

struct Hit {
  std::string selector;
  std::string title;      // UTF-8
  std::string menuTitle;  // the offering menu line's text, bytes as written; "" when none
  std::string snippet;    // UTF-8: the matching words in their context
  bool dosText = false;   // the document is in the DOS code page
};

// The best kMaxHits documents for `expression`, best first, leaving out
// those in `stale`. False, with `why`, when the index cannot be read.
bool searchIndex(Index& index, const std::string& expression, const std::vector<int64_t>& stale,
                 std::vector<Hit>& hits, std::string& why);

// The result menu as DOS text (CR LF lines of at most 255 characters): a
// type 0 line for each hit with an i line of context under it; one 3 line
// when there is none, or when no word was given.
std::string resultsMenu(const std::vector<Hit>& hits, const SiteAddress& site, bool anyWord,
                        int64_t notSearched);

// Writes `text` as RESULTS.PDX in the current folder: a new file of its own
// made exclusively there, renamed over the old one, so a link planted under
// either name is replaced, never followed. False, with `why`, on failure.
bool writeResults(const std::string& text, std::string& why);

}  // namespace qbfind

#endif  // QUILLBANK_TOOLS_QBFIND_QUERY_H_
