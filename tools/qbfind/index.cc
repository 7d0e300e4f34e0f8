// The index: a scan of the tree through DOS, compared with what the index
// holds, and the few rows that differ read again.
//   buildIndex / refreshIndex -> planChanges (scanTree, readMenus) -> applyChanges
#include "tools/qbfind/index.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/system.h"
#include "server/dos_paths.h"
#include "server/text_lines.h"
#include "tools/qbfind/code_page.h"
#include "tools/qbfind/sql.h"

namespace qbfind {
namespace {

constexpr char kVersion[] = "1";
// More text than this of one document is not indexed: no site's page is
// that long, and a huge file must not take the machine's memory.
constexpr uint32_t kMaxDocumentBytes = 8 << 20;
constexpr size_t kMaxFolders = 100000;
constexpr size_t kMaxRequestLength = 255;

constexpr char kSchema[] =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE docs(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL,"
    " selector TEXT NOT NULL, menu_title TEXT NOT NULL, first_line TEXT NOT NULL,"
    " dos_text INTEGER NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL,"
    " inode INTEGER NOT NULL);"
    "CREATE TABLE menus(path TEXT PRIMARY KEY, size INTEGER NOT NULL,"
    " modified INTEGER NOT NULL, inode INTEGER NOT NULL);"
    "CREATE VIRTUAL TABLE text USING fts5(title, body,"
    " tokenize = 'unicode61 remove_diacritics 2');";

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string baseName(const std::string& dosPath) {
  size_t cut = dosPath.rfind('\\');
  return cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
}

// What a client must not read by any name: the log and search results.
bool isLogOrResults(const std::string& name) {
  return name == "QBANKLOG.LOG" || name == "RESULTS.PDX" || name == "RESULTS.NEW";
}

// Files of the tree that are the server's or its programs', not documents.
bool isDocumentName(const std::string& dosPath, const std::string& logPath) {
  std::string name = baseName(dosPath);
  if (dosPath == logPath || isLogOrResults(name) || name == "GOPHPROG.DAT" ||
      name == "IMPORT.MAP") {
    return false;
  }
  for (const char* ext : {".GOP", ".COM", ".EXE", ".BAT"}) {
    if (endsWith(name, ext)) return false;
  }
  return true;
}

struct Stamp {
  int64_t size = 0;
  int64_t modified = 0;
  int64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

struct TreeFile {
  std::string path;     // from the start directory: DOCS\ABOUT.TXT
  std::string dosPath;  // expanded: C:\DOCS\ABOUT.TXT
  Stamp stamp;
  uint64_t device = 0;
};

struct Tree {
  std::string start;  // the start directory, with its final backslash

  std::vector<TreeFile> menus;      // in the order the server sends them, folder by folder
  std::vector<TreeFile> documents;  // in DOS path order
  std::set<std::string> folders;    // expanded, with their final backslash
};

std::string joinDos(const std::string& dir, const std::string& name) {
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// The log's DOS path when it lies on drive C.
std::string logPathOnC() {
  std::string log = pc::getEnv("QBANKLOG");
  return std::string(expandPath(log.empty() ? "C:\\QBANKLOG.LOG" : log).view());
}

// Every folder of drive C the server can list, and in them the menus and
// the documents, each with the state it is in now.
Tree scanTree() {
  Tree tree;
  // Selectors are read as the server reads them, from drive C's current
  // directory: the start directory.
  std::string startDir;
  static_cast<void>(pc::setCurrentDrive(2));
  static_cast<void>(pc::getCurrentDirectory(3, startDir));
  tree.start = startDir.empty() ? "C:\\" : "C:\\" + startDir + "\\";
  std::string logPath = logPathOnC();
  std::vector<std::string> pending = {tree.start};
  // A link back up the tree is a folder already seen: not walked again.
  std::set<std::pair<uint64_t, uint64_t>> visited;
  std::string host;
  struct stat st {};
  if (pc::hostPathOf(tree.start, host) != pc::kDosOk || stat(host.c_str(), &st) != 0) return tree;
  visited.insert({st.st_dev, st.st_ino});
  // Another name of the log or of a search's results is still that file.
  std::set<std::pair<uint64_t, uint64_t>> heldBack;
  pc::FileStamp logStamp;
  if (pc::fileStamp(logPath, logStamp) == pc::kDosOk) {
    heldBack.insert({logStamp.device, logStamp.inode});
  }
  for (size_t next = 0; next < pending.size() && pending.size() < kMaxFolders; ++next) {
    std::string dir = pending[next];
    tree.folders.insert(dir.back() == '\\' ? dir : dir + "\\");
    pc::SearchRec rec;
    std::vector<std::string> subfolders;
    for (int16_t rc = pc::findFirst(joinDos(dir, "*.*"), pc::kAttrDirectory | pc::kAttrSystem, rec);
         rc == pc::kDosOk; rc = pc::findNext(rec)) {
      std::string path = joinDos(dir, rec.name);
      // A request line holds the selector, its type first: nothing longer
      // is served. (A folder's own name is not held to DOS's 67.)
      if (path.size() - tree.start.size() + 1 > kMaxRequestLength) continue;
      if (rec.attr & pc::kAttrDirectory) {
        if (visited.insert({rec.stamp.device, rec.stamp.inode}).second) subfolders.push_back(path);
        continue;
      }
      bool menu = endsWith(rec.name, ".GOP");
      if (!menu && !isDocumentName(path, logPath)) {
        if (isLogOrResults(rec.name)) heldBack.insert({rec.stamp.device, rec.stamp.inode});
        continue;
      }
      Stamp stamp{rec.stamp.size, rec.stamp.modified, static_cast<int64_t>(rec.stamp.inode)};
      (menu ? tree.menus : tree.documents)
          .push_back({path.substr(tree.start.size()), path, stamp, rec.stamp.device});
    }
    pending.insert(pending.end(), subfolders.begin(), subfolders.end());
  }
  std::erase_if(tree.documents, [&](const TreeFile& d) {
    return heldBack.count({d.device, static_cast<uint64_t>(d.stamp.inode)}) > 0;
  });
  std::sort(tree.documents.begin(), tree.documents.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  return tree;
}

struct Offer {
  std::string selector;
  std::string title;  // as written in the menu
};

struct MenuLine {
  char type = 0;
  std::string display, selector, host, port;
};

bool splitMenuLine(std::string_view line, MenuLine& out) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (fields.size() < 4) {
    size_t tab = line.find('\t', i);
    fields.emplace_back(line.substr(i, tab == std::string_view::npos ? line.size() - i : tab - i));
    if (tab == std::string_view::npos) break;
    i = tab + 1;
  }
  if (fields.size() < 4 || fields[0].empty()) return false;
  out.type = fields[0][0];
  out.display = fields[0].substr(1);
  out.selector = fields[1];
  out.host = fields[2];
  out.port = fields[3];
  return true;
}

// Calls `use` with each menu line of the tree that leads to one of its
// documents or folders, and the expanded DOS path it leads to.
template <typename Use>
void forEachLineIntoTree(const Tree& tree, const std::set<std::string>& documents, Use use) {
  pc::setFileMode(0);
  for (const TreeFile& m : tree.menus) {
    pc::TextFile file;
    if (pc::openText(file, m.dosPath) != pc::kDosOk) continue;
    while (!textEnded(file)) {
      String255 text = readTextLine(file);
      MenuLine line;
      if (!splitMenuLine(text.view(), line) || (line.type != '0' && line.type != '1') ||
          line.selector.empty() || line.selector[0] != line.type) {
        continue;
      }
      std::string target =
          std::string(expandPath(std::string_view(line.selector).substr(1)).view());
      bool inTree = (line.type == '0'
                         ? documents.count(target) > 0
                         : tree.folders.count(endsWith(target, "\\") ? target : target + "\\") > 0);
      if (inTree) use(line, target);
    }
    static_cast<void>(pc::closeText(file));  // read-only: nothing is lost at close
  }
}

// The address most lines that lead into the tree carry, and the document
// each line of that address offers (the first offer of each winning). Two
// passes, so that memory follows the number of documents, not of lines.
void readMenus(const Tree& tree, std::map<std::string, Offer>& offers, SiteAddress& site) {
  constexpr size_t kMaxAddresses = 1000;
  std::set<std::string> documents;
  for (const TreeFile& d : tree.documents) documents.insert(d.dosPath);
  std::map<std::pair<std::string, std::string>, int64_t> votes;
  forEachLineIntoTree(tree, documents, [&](const MenuLine& line, const std::string&) {
    auto address = std::make_pair(line.host, line.port);
    if (votes.size() < kMaxAddresses || votes.count(address)) ++votes[address];
  });
  int64_t best = 0;
  for (const auto& [address, count] : votes) {
    if (count > best) {
      best = count;
      site.host = address.first;
      site.port = address.second;
    }
  }
  forEachLineIntoTree(tree, documents, [&](const MenuLine& line, const std::string& target) {
    if (line.type != '0' || line.host != site.host || line.port != site.port) return;
    offers.emplace(target.substr(tree.start.size()), Offer{line.selector, line.display});
  });
}

// The text of a document as DOS reads it: up to its first byte 26, without
// carriage returns. False for a file that does not open or is not text.
bool readDocument(const std::string& path, std::string& text, bool& dosText) {
  pc::setFileMode(0);
  pc::ByteFile f;
  if (pc::openFile(f, path) != pc::kDosOk) return false;
  std::string bytes;
  char buf[65536];
  uint32_t got = 0;
  bool ok = true;
  while (bytes.size() < kMaxDocumentBytes) {
    if (pc::readFile(f, buf, sizeof buf, got) != pc::kDosOk) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.append(buf, got);
    if (bytes.find('\x1a', bytes.size() - got) != std::string::npos) break;
  }
  static_cast<void>(pc::closeFile(f));  // read-only: nothing is lost at close
  if (!ok) return false;
  size_t end = bytes.find('\x1a');
  if (end != std::string::npos) bytes.resize(end);
  if (bytes.find('\0') != std::string::npos) return false;  // not a text document
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
  dosText = !isUtf8(bytes);
  text = dosText ? utf8FromDos(bytes) : bytes;
  return true;
}

std::string firstLineOf(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  for (char& c : line) {
    if (static_cast<uint8_t>(c) < 32) c = ' ';
  }
  size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? "" : line.substr(start, 200);
}

struct Stored {
  int64_t id = 0;
  std::string selector, menuTitle, firstLine;
  Stamp stamp;
};

struct Plan {
  Tree tree;
  bool menusChanged = false;
  SiteAddress site;
  std::map<std::string, Offer> offers;
  std::map<std::string, Stored> stored;                     // by path
  std::vector<const TreeFile*> toRead;                      // new or changed text
  std::vector<std::pair<const TreeFile*, Offer>> retitled;  // only title or selector
  std::vector<int64_t> removed;
};

bool loadStored(Index& index, Plan& plan, std::string& why) {
  Statement docs(
      index.db,
      "SELECT id, path, selector, menu_title, first_line, size, modified, inode FROM docs");
  while (docs.step()) {
    Stored s;
    s.id = docs.integer(0);
    s.selector = docs.text(2);
    s.menuTitle = docs.text(3);
    s.firstLine = docs.text(4);
    s.stamp = Stamp{docs.integer(5), docs.integer(6), docs.integer(7)};
    plan.stored.emplace(docs.text(1), s);
  }
  if (!docs.ok(why)) return false;
  std::map<std::string, Stamp> menus;
  Statement m(index.db, "SELECT path, size, modified, inode FROM menus");
  while (m.step()) menus.emplace(m.text(0), Stamp{m.integer(1), m.integer(2), m.integer(3)});
  if (!m.ok(why)) return false;
  std::map<std::string, Stamp> now;
  for (const TreeFile& f : plan.tree.menus) now.emplace(f.path, f.stamp);
  plan.menusChanged = menus != now;
  return true;
}

// What differs between the index and the tree.
bool planChanges(Index& index, Plan& plan, std::string& why) {
  plan.tree = scanTree();
  if (!loadStored(index, plan, why)) return false;
  if (plan.menusChanged) {
    readMenus(plan.tree, plan.offers, plan.site);
  } else {
    plan.site = siteAddress(index);
    for (const auto& [path, s] : plan.stored) {
      if (!s.menuTitle.empty()) plan.offers.emplace(path, Offer{s.selector, s.menuTitle});
    }
  }
  std::set<std::string> present;
  for (const TreeFile& f : plan.tree.documents) {
    present.insert(f.path);
    auto offer = plan.offers.find(f.path);
    Offer want = offer != plan.offers.end() ? offer->second : Offer{"0" + f.path, ""};
    auto s = plan.stored.find(f.path);
    if (s == plan.stored.end() || !(s->second.stamp == f.stamp)) {
      plan.toRead.push_back(&f);
    } else if (s->second.selector != want.selector || s->second.menuTitle != want.title) {
      plan.retitled.push_back({&f, want});
    }
  }
  for (const auto& [path, s] : plan.stored) {
    if (!present.count(path)) plan.removed.push_back(s.id);
  }
  return true;
}

Offer offerFor(const Plan& plan, const std::string& path) {
  auto offer = plan.offers.find(path);
  return offer != plan.offers.end() ? offer->second : Offer{"0" + path, ""};
}

std::string titleOf(const Offer& offer, const std::string& firstLine, const std::string& path) {
  if (!offer.title.empty()) return asUtf8(offer.title);
  return firstLine.empty() ? path : firstLine;
}

// Writes the plan's changes, reading documents until `deadlineMs`.
bool applyChanges(Index& index, Plan& plan, int64_t deadlineMs, Changes& out, std::string& why) {
  sqlite3* db = index.db;
  for (int64_t id : plan.removed) {
    Statement del(db, "DELETE FROM docs WHERE id = ?1");
    del.bind(1, id);
    Statement text(db, "DELETE FROM text WHERE rowid = ?1");
    text.bind(1, id);
    if (!del.run(why) || !text.run(why)) return false;
  }
  for (const auto& [f, offer] : plan.retitled) {
    const Stored& s = plan.stored[f->path];
    Statement up(db, "UPDATE docs SET selector = ?2, menu_title = ?3 WHERE id = ?1");
    up.bind(1, s.id);
    up.bind(2, offer.selector);
    up.bind(3, offer.title);
    Statement t(db, "UPDATE text SET title = ?2 WHERE rowid = ?1");
    t.bind(1, s.id);
    t.bind(2, titleOf(offer, s.firstLine, f->path));
    if (!up.run(why) || !t.run(why)) return false;
  }
  for (const TreeFile* f : plan.toRead) {
    auto s = plan.stored.find(f->path);
    bool known = s != plan.stored.end();
    if (nowMs() >= deadlineMs) {
      if (known) {
        out.stale.push_back(s->second.id);
      } else {
        ++out.unread;
      }
      continue;
    }
    std::string text;
    bool dosText = false;
    if (!readDocument(f->dosPath, text, dosText)) {
      if (known) {
        Statement del(db, "DELETE FROM docs WHERE id = ?1");
        del.bind(1, s->second.id);
        Statement t(db, "DELETE FROM text WHERE rowid = ?1");
        t.bind(1, s->second.id);
        if (!del.run(why) || !t.run(why)) return false;
      }
      continue;
    }
    Offer offer = offerFor(plan, f->path);
    std::string first = firstLineOf(text);
    Statement doc(
        db,
        "INSERT OR REPLACE INTO docs(id, path, selector, menu_title, first_line, dos_text,"
        " size, modified, inode) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (known) doc.bind(1, s->second.id);
    doc.bind(2, f->path);
    doc.bind(3, offer.selector);
    doc.bind(4, offer.title);
    doc.bind(5, first);
    doc.bind(6, dosText ? 1 : 0);
    doc.bind(7, f->stamp.size);
    doc.bind(8, f->stamp.modified);
    doc.bind(9, f->stamp.inode);
    if (!doc.run(why)) return false;
    int64_t id = sqlite3_last_insert_rowid(db);
    Statement del(db, "DELETE FROM text WHERE rowid = ?1");
    del.bind(1, id);
    Statement ins(db, "INSERT INTO text(rowid, title, body) VALUES(?1, ?2, ?3)");
    ins.bind(1, id);
    ins.bind(2, titleOf(offer, first, f->path));
    ins.bind(3, text);
    if (!del.run(why) || !ins.run(why)) return false;
  }
  if (plan.menusChanged) {
    if (!exec(db, "DELETE FROM menus", why)) return false;
    for (const TreeFile& m : plan.tree.menus) {
      Statement ins(
          db, "INSERT OR REPLACE INTO menus(path, size, modified, inode) VALUES(?1, ?2, ?3, ?4)");
      ins.bind(1, m.path);
      ins.bind(2, m.stamp.size);
      ins.bind(3, m.stamp.modified);
      ins.bind(4, m.stamp.inode);
      if (!ins.run(why)) return false;
    }
    for (const auto& [key, value] :
         {std::pair<const char*, std::string>{"host", plan.site.host}, {"port", plan.site.port}}) {
      Statement meta(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
      meta.bind(1, key);
      meta.bind(2, value);
      if (!meta.run(why)) return false;
    }
  }
  return true;
}

void countChanges(const Plan& plan, Changes& out) {
  for (const TreeFile* f : plan.toRead) {
    (plan.stored.count(f->path) ? out.changed : out.added) += 1;
  }
  out.changed += static_cast<int64_t>(plan.retitled.size());
  out.removed = static_cast<int64_t>(plan.removed.size());
}

int64_t countDocuments(Index& index) {
  Statement n(index.db, "SELECT count(*) FROM docs");
  return n.step() ? n.integer(0) : 0;
}

// The index is the server's own file, like its log: never in a folder a
// drive shows, where a request or a link in the tree could reach it.
bool outsideDrives(const std::string& file, std::string& why) {
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return true;  // the open says why
  std::string real = buf;
  for (uint8_t d = 0; d < 26; ++d) {
    std::string root = pc::driveFolder(d);
    if (root.empty()) continue;
    if (root == "/" || real == root || real.compare(0, root.size() + 1, root + "/") == 0) {
      why = file + ": lies in drive " + std::string(1, static_cast<char>('A' + d)) +
            ":, which the server serves; the index must lie outside it (QB_INDEX)";
      return false;
    }
  }
  return true;
}

bool statFile(const std::string& file, uint64_t& device, uint64_t& inode) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

void closeIndex(Index& index) {
  if (index.db != nullptr) sqlite3_close(index.db);
  index.db = nullptr;
}

bool openDatabase(Index& index, const std::string& file, int flags, std::string& why) {
  closeIndex(index);
  index.file = file;
  if (sqlite3_open_v2(file.c_str(), &index.db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    why = file + ": " + (index.db != nullptr ? sqlite3_errmsg(index.db) : "cannot be opened");
    closeIndex(index);
    return false;
  }
  sqlite3_busy_timeout(index.db, 5000);
  return true;
}

}  // namespace

Index::~Index() { closeIndex(*this); }

std::string defaultIndexFile() {
  std::string folder = pc::driveFolder(2);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + ".qbindex";
}

bool openIndex(Index& index, const std::string& file, std::string& why) {
  if (!outsideDrives(file, why)) return false;
  uint64_t device = 0, inode = 0, device2 = 0, inode2 = 0;
  // The file opened is the one stat saw when no rename came between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!statFile(file, device, inode)) {
      why = file + ": no index (qbsite index builds it)";
      return false;
    }
    if (!openDatabase(index, file, SQLITE_OPEN_READWRITE, why)) return false;
    if (statFile(file, device2, inode2) && device == device2 && inode == inode2) break;
    closeIndex(index);
  }
  if (index.db == nullptr) {
    why = file + ": keeps being replaced";
    return false;
  }
  index.device = device;
  index.inode = inode;
  Statement v(index.db, "SELECT value FROM meta WHERE key = 'version'");
  if (!v.step() || v.text(0) != kVersion) {
    why = file + ": not an index of this version (qbsite index builds it again)";
    closeIndex(index);
    return false;
  }
  return true;
}

bool buildIndex(const std::string& file, Changes& built, std::string& why) {
  if (!outsideDrives(file, why)) return false;
  std::string temp = file + ".new-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    why = file + ": no new file can be made beside it";
    return false;
  }
  close(fd);
  temp = name.data();
  Index fresh;
  bool ok = openDatabase(fresh, temp, SQLITE_OPEN_READWRITE, why) &&
            exec(fresh.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;", why) &&
            exec(fresh.db, kSchema, why);
  if (ok) {
    Statement version(fresh.db, "INSERT INTO meta(key, value) VALUES('version', ?1)");
    version.bind(1, kVersion);
    ok = version.run(why) && exec(fresh.db, "BEGIN", why);
  }
  Plan plan;
  if (ok) ok = planChanges(fresh, plan, why);
  if (ok) ok = applyChanges(fresh, plan, INT64_MAX, built, why);
  if (ok) ok = exec(fresh.db, "COMMIT; PRAGMA journal_mode = DELETE;", why);
  if (ok) ok = exec(fresh.db, "INSERT INTO text(text) VALUES('optimize')", why);
  if (ok) {
    countChanges(plan, built);
    built.documents = countDocuments(fresh);
  }
  closeIndex(fresh);
  if (ok) {
    chmod(temp.c_str(), 0644);
    // No search may be writing the old file while it is replaced: one that
    // started writing sees the rename once it holds the lock, and leaves.
    Index old;
    bool locked = false;
    if (access(file.c_str(), F_OK) == 0 && openDatabase(old, file, SQLITE_OPEN_READWRITE, why)) {
      locked = exec(old.db, "BEGIN EXCLUSIVE", why);
    }
    if (rename(temp.c_str(), file.c_str()) != 0) {
      why = file + ": the new index cannot be renamed into place";
      ok = false;
    }
    if (locked) exec(old.db, "ROLLBACK", why);
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool refreshIndex(Index& index, int64_t budgetMs, Changes& out, std::string& why) {
  out = Changes{};
  int64_t start = nowMs();
  Plan plan;
  if (!planChanges(index, plan, why)) return false;
  countChanges(plan, out);
  if (out.current()) {
    out.documents = countDocuments(index);
    return true;
  }
  uint64_t device = 0, inode = 0;
  bool ours = exec(index.db, "BEGIN IMMEDIATE", why);
  // A rebuild renamed a new index over this one: it is current enough, and
  // this file is no longer anyone's to write.
  if (ours &&
      (!statFile(index.file, device, inode) || device != index.device || inode != index.inode)) {
    exec(index.db, "ROLLBACK", why);
    ours = false;
    why = index.file + ": replaced while being brought up to date";
  }
  bool ok = ours && applyChanges(index, plan, start + budgetMs, out, why) &&
            exec(index.db, "COMMIT", why);
  if (!ok) {
    // The reason is the failure's, not the roll-back's (which SQLite may
    // already have done).
    std::string ignored;
    if (ours) exec(index.db, "ROLLBACK", ignored);
    // Nothing was written: every document that changed is stale.
    out.stale.clear();
    out.unread = 0;
    for (const TreeFile* f : plan.toRead) {
      auto s = plan.stored.find(f->path);
      if (s != plan.stored.end()) {
        out.stale.push_back(s->second.id);
      } else {
        ++out.unread;
      }
    }
    for (int64_t id : plan.removed) out.stale.push_back(id);
  }
  out.documents = countDocuments(index);
  return ok;
}

bool checkIndex(Index& index, Changes& out, std::string& why) {
  out = Changes{};
  Plan plan;
  if (!planChanges(index, plan, why)) return false;
  countChanges(plan, out);
  out.documents = countDocuments(index);
  return true;
}

SiteAddress siteAddress(Index& index) {
  SiteAddress site;
  Statement meta(index.db, "SELECT key, value FROM meta WHERE key IN ('host', 'port')");
  while (meta.step()) {
    (meta.text(0) == "host" ? site.host : site.port) = meta.text(1);
  }
  return site;
}

}  // namespace qbfind
