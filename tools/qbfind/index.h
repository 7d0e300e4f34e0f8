// The search index of a served tree: an SQLite file whose FTS5 table holds
// the text of every document the server serves on drive C, with the title
// and selector a menu offers it by, and the state each file was read in.
//
// Everything is read through the stand-in DOS with drive C on the tree, so
// what the server hides (unreadable files, links out of the drive, names
// that are not 8.3) is never indexed. The caller has mapped drive C.
//
// Called by qbsite index (buildIndex, checkIndex) and by qbfind (openIndex,
// refreshIndex, then query.h). One thread.
#ifndef QUILLBANK_TOOLS_QBFIND_INDEX_H_
#define QUILLBANK_TOOLS_QBFIND_INDEX_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qbfind {

// An open index. Closes itself.
struct Index {
  Index() = default;
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  sqlite3* db = nullptr;
  std::string file;
  uint64_t device = 0;  // of the file that was opened, to tell a rebuild renamed over it
  uint64_t inode = 0;
};

// The index of drive C when QB_INDEX does not name one: a file beside the
// tree's folder, "<folder>.qbindex", outside everything the server serves.
std::string defaultIndexFile();

// Opens an existing index for reading and updating. False, with `why`, when
// there is none, it is not an index of this version, or it lies in a
// mapped drive's folder (where the server could serve it).
bool openIndex(Index& index, const std::string& file, std::string& why);

// How an index stands against the tree.
struct Changes {
  int64_t documents = 0;  // documents in the index afterwards
  int64_t added = 0;      // new documents (read, or still to be read)
  int64_t changed = 0;    // documents whose text, title or selector changed
  int64_t removed = 0;    // documents gone from the tree
  // Documents whose text could not be read in the time given: they are
  // left out of every answer until they are.
  std::vector<int64_t> stale;
  int64_t unread = 0;  // new documents not read in the time given
  bool current() const { return added == 0 && changed == 0 && removed == 0; }
};

// Builds a new index of the tree into `file`: a new file beside it, renamed
// over it once complete, so a search running meanwhile reads the old one to
// its end. False, with `why`, when it cannot be written or would lie in a
// mapped drive's folder.
bool buildIndex(const std::string& file, Changes& built, std::string& why);

// Brings the index up to the tree: documents gone are removed, titles and
// selectors follow the menus, and changed or new documents are read until
// `budgetMs` of reading have passed (the rest is reported in `out`).
// False, with `why`, when the index cannot be written (then `out` still
// tells which documents are stale).
bool refreshIndex(Index& index, int64_t budgetMs, Changes& out, std::string& why);

// What refreshIndex would find, without changing anything.
bool checkIndex(Index& index, Changes& out, std::string& why);

// The site's own address, as most of the menu lines leading into it give it.
struct SiteAddress {
  std::string host = "127.0.0.1";
  std::string port = "70";
};
SiteAddress siteAddress(Index& index);

}  // namespace qbfind

#endif  // QUILLBANK_TOOLS_QBFIND_INDEX_H_
