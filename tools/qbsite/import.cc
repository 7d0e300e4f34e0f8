// qbsite import: the walk over SRC beneath its opened folders (each menu
// parsed, each file typed and copied from the descriptor that opened it),
// then the menus, then the map.
#include "tools/qbsite/import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "platform/dos_folder_view.h"
#include "platform/host_tree.h"
#include "tools/qbsite/check.h"
#include "tools/qbsite/formats/content_type.h"
#include "tools/qbsite/formats/dos_text.h"
#include "tools/qbsite/formats/folder_menu.h"
#include "tools/qbsite/formats/menu_writer.h"

namespace fs = std::filesystem;

namespace qbsite {
namespace {

constexpr size_t kBlockBytes = 64 * 1024;
// A menu file larger than this is not read as a menu.
constexpr uint64_t kMaxMenuBytes = 8u << 20;

struct Node {
  std::string hostName;
  std::string dosName;
  ImportedEntry entry;  // its place, type and path
  FolderMenu plan;      // folders: the menu its author wrote
  std::vector<Node> children;
};

std::string shown(const std::string& rel) { return rel.empty() ? "." : rel; }

std::string upperKeep(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += c;
    }
  }
  return out;
}

// Names for the entries of one folder, made in the order of the host names:
// first every name that is already a DOS name keeps it, then the others get
// the first free "BASE~N.EXT".
void nameEntries(std::vector<Node>& entries, std::set<std::string> taken) {
  std::sort(entries.begin(), entries.end(),
            [](const Node& a, const Node& b) { return a.hostName < b.hostName; });
  auto menuLike = [](const Node& n, const std::string& dos) {
    return !n.entry.folder && dos.size() > 4 && dos.substr(dos.size() - 4) == ".GOP";
  };
  for (Node& n : entries) {
    std::string dos = pc::dosNameOf(n.hostName);
    if (!dos.empty() && !menuLike(n, dos) && taken.insert(dos).second) n.dosName = dos;
  }
  // A "~N" name, once found taken, stays taken: each family of candidates
  // (the same cut base, tail width and extension) remembers where its search
  // stopped, so that a folder of many similar names is named in one pass.
  std::map<std::string, uint32_t> nextTail;
  for (Node& n : entries) {
    if (!n.dosName.empty()) continue;
    size_t dot = n.hostName.rfind('.');
    bool hasExt = dot != std::string::npos && dot > 0;
    std::string base = upperKeep(hasExt ? n.hostName.substr(0, dot) : n.hostName);
    std::string ext = hasExt ? upperKeep(n.hostName.substr(dot + 1)).substr(0, 3) : "";
    if (!n.entry.folder && ext == "GOP") ext = "GO_";  // every *.GOP would join the menu
    if (base.empty()) base = "_";
    std::string dotExt = ext.empty() ? "" : "." + ext;
    // Tails of 1 to 7 digits; "~" and the digits leave the rest of the 8.
    uint32_t first = 1;
    for (size_t digits = 1; digits <= 7 && n.dosName.empty(); ++digits, first *= 10) {
      std::string cut = base.substr(0, 7 - digits);
      uint32_t& k = nextTail[cut + "~" + std::to_string(digits) + dotExt];
      for (k = std::max(k, first); k < first * 10; ++k) {
        std::string candidate = cut + "~" + std::to_string(k) + dotExt;
        if (pc::dosNameOf(candidate) == candidate && taken.insert(candidate).second) {
          n.dosName = candidate;
          break;
        }
      }
    }
  }
}

bool allZero(const char* bytes, size_t n) {
  return n > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0;
}

// `bytes` into `w`, blocks of NULs as holes.
bool writeBytes(pc::HostWriter& w, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); i += kBlockBytes) {
    size_t n = std::min(kBlockBytes, bytes.size() - i);
    bool ok =
        allZero(bytes.data() + i, n) ? pc::skipHost(w, n) : pc::writeHost(w, bytes.data() + i, n);
    if (!ok) return false;
  }
  return true;
}

// The rest of `from`, byte for byte, into `w`; blocks of NULs become holes.
bool copyBytes(const pc::HostHandle& from, pc::HostWriter& w) {
  std::vector<char> block(kBlockBytes);
  for (;;) {
    int64_t n = pc::readHost(from, block.data(), block.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeBytes(w, std::string_view(block.data(), static_cast<size_t>(n)))) return false;
  }
}

// Up to `limit` bytes from `from`; false when the host refuses.
bool readHead(const pc::HostHandle& from, size_t limit, std::string& head) {
  head.clear();
  std::vector<char> block(kBlockBytes);
  while (head.size() < limit) {
    int64_t n = pc::readHost(from, block.data(), std::min(block.size(), limit - head.size()));
    if (n < 0) return false;
    if (n == 0) break;
    head.append(block.data(), static_cast<size_t>(n));
  }
  return true;
}

// Lines for an INDEX.GOP or the map, written in blocks into a new file.
class BlockWriter {
 public:
  explicit BlockWriter(pc::HostWriter& w) : w_(w) {}
  void add(std::string_view text) {
    out_ += text;
    if (out_.size() >= kBlockBytes) flush();
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  void flush() {
    ok_ = ok_ && pc::writeHost(w_, out_.data(), out_.size());
    out_.clear();
  }
  pc::HostWriter& w_;
  std::string out_;
  bool ok_ = true;
};

class Importer {
 public:
  Importer(const pc::HostHandle& src, const std::string& srcPath, const OldAddress& from,
           const NewAddress& to)
      : src_(src), srcPath_(srcPath), from_(from), to_(to) {}

  // False after a message on standard error.
  bool run(const pc::HostHandle& dest) {
    root_.entry.folder = true;
    root_.entry.type = '1';
    if (!walk(src_, dest, root_, true)) return false;
    index(root_);
    return writeMenus(dest, root_);
  }

  // The old and new path of every entry, as IMPORT.MAP lists them.
  const std::map<std::string, std::string>& map() const { return map_; }
  // What of the source's menus could not be carried over, and notes on
  // what was changed to serve it.
  const std::vector<Problem>& problems() const { return problems_; }

 private:
  static bool cannotRead(const std::string& rel) {
    // A source file that cannot be read stops the import: a copy that
    // quietly lost a file would pass its check.
    std::fprintf(stderr, "qbsite: cannot read %s: %s\n", shown(rel).c_str(),
                 pc::hostErrorText().c_str());
    return false;
  }
  static bool cannotWrite(const std::string& what) {
    std::fprintf(stderr, "qbsite: cannot write %s: %s\n", what.c_str(),
                 pc::hostErrorText().c_str());
    return false;
  }
  static void leftOut(const std::string& rel, const char* why) {
    std::fprintf(stderr, "qbsite: %s %s: left out\n", rel.c_str(), why);
  }

  // Opens the entry `name` of `from`; false when it is to be left out (said
  // on standard error), or, with `failed` set, when the import must stop.
  static bool openEntry(const pc::HostHandle& from, const std::string& name, bool folder,
                        const std::string& rel, pc::HostHandle& entry, bool& failed) {
    pc::HostInfo info;
    failed = false;
    switch (pc::openHostEntry(from, name, folder, entry, info)) {
      case pc::HostOpen::kOpened:
        return true;
      case pc::HostOpen::kLink:
        leftOut(rel, "is a link");
        return false;
      case pc::HostOpen::kGone:
        leftOut(rel, "is gone");
        return false;
      case pc::HostOpen::kOtherKind:
        leftOut(rel, folder ? "is no longer a folder" : "is no longer a file");
        return false;
      case pc::HostOpen::kRefused:
        break;
    }
    failed = true;
    cannotRead(rel);
    return false;
  }

  // A file of the source named in a menu (an inclusion, a menu file):
  // `target` from the folder of `fromFile`, or from the root. Opened
  // beneath the root, never through a link; a program is not read.
  Inclusion readSource(const std::string& fromFile, const std::string& target) const {
    Inclusion in;
    size_t slash = fromFile.rfind('/');
    std::string dir = slash == std::string::npos ? "" : fromFile.substr(0, slash);
    std::string named = target;
    // A host path into the source, as servers that read their own tree
    // write it.
    if (named.starts_with(srcPath_ + "/")) named = named.substr(srcPath_.size());
    if (!sitePathOf(dir, named, &in.path)) {
      in.kind = Inclusion::Kind::kOutside;
      return in;
    }
    if (in.path.empty()) {
      in.kind = Inclusion::Kind::kNotFile;
      return in;
    }
    pc::HostHandle folder;
    const pc::HostHandle* at = &src_;
    std::string rest = in.path;
    for (;;) {
      size_t s = rest.find('/');
      std::string part = rest.substr(0, s);
      bool last = s == std::string::npos;
      pc::HostHandle next;
      pc::HostInfo info;
      pc::HostOpen opened = pc::openHostEntry(*at, part, !last, next, info);
      if (opened != pc::HostOpen::kOpened) {
        in.kind = opened == pc::HostOpen::kLink   ? Inclusion::Kind::kOutside
                  : opened == pc::HostOpen::kGone ? Inclusion::Kind::kMissing
                  : last                          ? Inclusion::Kind::kNotFile
                                                  : Inclusion::Kind::kMissing;
        return in;
      }
      if (!last) {
        folder = std::move(next);
        at = &folder;
        rest = rest.substr(s + 1);
        continue;
      }
      if ((info.mode & 0111) != 0) {
        in.kind = Inclusion::Kind::kProgram;
      } else if (info.sizeBytes > kMaxMenuBytes) {
        in.kind = Inclusion::Kind::kTooLarge;
      } else if (!readHead(next, kMaxMenuBytes, in.text)) {
        in.kind = Inclusion::Kind::kNotFile;
      } else {
        in.kind = Inclusion::Kind::kText;
      }
      return in;
    }
  }

  // The names of the files of the folder's .cap/, if it has one.
  static std::vector<std::string> capNames(const pc::HostHandle& from) {
    std::vector<std::string> out;
    pc::HostHandle cap;
    pc::HostInfo info;
    std::vector<pc::HostName> names;
    if (pc::openHostEntry(from, ".cap", true, cap, info) != pc::HostOpen::kOpened ||
        !pc::listHostFolder(cap, names)) {
      return out;
    }
    for (const pc::HostName& h : names) {
      if (h.kind == pc::HostKind::kFile) out.push_back(h.name);
    }
    return out;
  }

  bool walk(const pc::HostHandle& from, const pc::HostHandle& to, Node& folder, bool root) {
    const std::string& rel = folder.entry.sourcePath;
    std::vector<pc::HostName> names;
    if (!pc::listHostFolder(from, names)) return cannotRead(rel);
    SourceFolder source;
    source.dir = rel;
    for (const pc::HostName& h : names) {
      std::string path = joinRel(rel.empty() ? "." : rel, h.name);
      if (h.kind == pc::HostKind::kLink) {
        if (h.name[0] != '.') leftOut(path, "is a link");
        continue;
      }
      if (h.kind != pc::HostKind::kFile && h.kind != pc::HostKind::kFolder) {
        if (h.name[0] != '.') leftOut(path, "is neither a file nor a folder");
        continue;
      }
      source.entries.push_back({h.name, h.kind == pc::HostKind::kFolder});
      if (h.name == ".cap" && h.kind == pc::HostKind::kFolder) source.capNames = capNames(from);
    }
    folder.plan = planFolderMenu(
        source, [this](const std::string& f, const std::string& t) { return readSource(f, t); });
    problems_.insert(problems_.end(), folder.plan.menu.problems.begin(),
                     folder.plan.menu.problems.end());

    std::vector<Node> entries;
    for (const SourceFolder::Entry& e : source.entries) {
      // Dot names are the host's own (and the older servers' menu records);
      // the menu file becomes INDEX.GOP.
      if (e.name[0] == '.' || (!e.folder && e.name == folder.plan.menuFile)) continue;
      Node n;
      n.hostName = e.name;
      n.entry.folder = e.folder;
      entries.push_back(std::move(n));
    }
    std::set<std::string> reserved = {"INDEX.GOP"};
    if (root) reserved.insert({"GOPHPROG.DAT", "QBANKLOG.LOG"});
    nameEntries(entries, reserved);
    atWindow("import: folder listed", rel);

    bool failed = false;
    std::vector<Node> kept;
    for (Node& n : entries) {
      ImportedEntry& e = n.entry;
      e.name = n.hostName;
      e.sourcePath = rel.empty() ? n.hostName : rel + "/" + n.hostName;
      e.dosPath =
          folder.entry.dosPath.empty() ? n.dosName : folder.entry.dosPath + "\\" + n.dosName;
      pc::HostHandle opened;
      if (!openEntry(from, n.hostName, e.folder, e.sourcePath, opened, failed)) {
        if (failed) return false;
        continue;
      }
      if (e.folder) {
        e.type = '1';
        pc::HostHandle made;
        if (!pc::makeHostFolder(to, n.dosName, made)) return cannotWrite(e.dosPath);
        if (!walk(opened, made, n, false)) return false;
      } else if (!copyFile(opened, to, n.dosName, e)) {
        return false;
      }
      kept.push_back(std::move(n));
    }
    folder.children = std::move(kept);
    return true;
  }

  // Copies `from` into the new file `name` of `to`, as its first bytes say:
  // text as DOS text (DosTextConverter), anything else byte for byte. A
  // NUL after the first bytes makes it no text after all: it is copied
  // again unchanged.
  bool copyFile(const pc::HostHandle& from, const pc::HostHandle& to, const std::string& name,
                ImportedEntry& e) {
    std::string head;
    if (!readHead(from, kContentHeadBytes, head)) return cannotRead(e.sourcePath);
    ContentType t = typer_.classify(head, e.name);
    e.type = t.type;
    e.text = t.text;
    e.label = t.label;
    pc::HostWriter w;
    if (!pc::beginHostFile(to, name, 0666, w)) return cannotWrite(e.dosPath);
    bool readOk = true;
    bool ok = true;
    if (e.text) {
      DosTextConverter text;
      std::string out;
      text.feed(head, &out);
      std::vector<char> block(kBlockBytes);
      while (ok && !text.sawNul()) {
        ok = pc::writeHost(w, out.data(), out.size());
        out.clear();
        int64_t n = pc::readHost(from, block.data(), block.size());
        if (n <= 0) {
          readOk = n == 0;
          break;
        }
        text.feed(std::string_view(block.data(), static_cast<size_t>(n)), &out);
      }
      if (ok && readOk && text.sawNul()) {
        e.type = '9';
        e.text = false;
        e.label = "data";
        ok = pc::restartHostFile(w) && pc::rewindHost(from) && copyBytes(from, w);
      } else if (ok && readOk) {
        out.clear();
        text.finish(&out);
        ok = pc::writeHost(w, out.data(), out.size());
        if (text.wrappedLines() > 0) {
          problems_.push_back({e.sourcePath, 0,
                               std::to_string(text.wrappedLines()) +
                                   " lines longer than the server sends (255 characters) "
                                   "wrapped at a blank"});
        }
      }
    } else {
      ok = writeBytes(w, head) && copyBytes(from, w);
    }
    if (!readOk || !ok) {
      pc::abandonHostFile(w);
      return readOk ? cannotWrite(e.dosPath) : cannotRead(e.sourcePath);
    }
    return pc::placeHostFile(w) || cannotWrite(e.dosPath);
  }

  void index(const Node& n) {
    const ImportedEntry& e = n.entry;
    if (!e.sourcePath.empty()) map_[e.sourcePath] = e.dosPath.empty() ? "\\" : e.dosPath;
    byPath_[e.sourcePath] = &e;
    for (const Node& c : n.children) index(c);
  }

  // INDEX.GOP of `folder` (its copy open as `to`), then of its folders.
  bool writeMenus(const pc::HostHandle& to, const Node& folder) {
    const std::string& dosPath = folder.entry.dosPath;
    std::string where = dosPath.empty() ? "INDEX.GOP" : dosPath + "\\INDEX.GOP";
    // A listing shows the folders first, then the files, each by host name.
    std::vector<const ImportedEntry*> listing;
    for (const Node& n : folder.children) {
      if (n.entry.folder) listing.push_back(&n.entry);
    }
    for (const Node& n : folder.children) {
      if (!n.entry.folder) listing.push_back(&n.entry);
    }
    EntryFinder find = [this](const std::string& path) -> const ImportedEntry* {
      auto it = byPath_.find(path);
      return it == byPath_.end() ? nullptr : it->second;
    };
    std::string menu =
        writeMenu(folder.plan.menu, folder.entry.sourcePath, listing, find, from_, to_, &problems_);
    pc::HostWriter w;
    if (!pc::beginHostFile(to, "INDEX.GOP", 0666, w)) return cannotWrite(where);
    BlockWriter out(w);
    out.add(menu);
    if (!out.finish()) {
      pc::abandonHostFile(w);
      return cannotWrite(where);
    }
    if (!pc::placeHostFile(w)) return cannotWrite(where);
    for (const Node& n : folder.children) {
      if (!n.entry.folder) continue;
      pc::HostHandle sub;
      pc::HostInfo info;
      if (pc::openHostEntry(to, n.dosName, true, sub, info) != pc::HostOpen::kOpened) {
        return cannotWrite(n.entry.dosPath);
      }
      if (!writeMenus(sub, n)) return false;
    }
    return true;
  }

  const pc::HostHandle& src_;
  std::string srcPath_;
  OldAddress from_;
  NewAddress to_;
  ContentTyper typer_;
  Node root_;
  std::vector<Problem> problems_;
  std::map<std::string, std::string> map_;
  std::map<std::string, const ImportedEntry*> byPath_;
};

bool inside(const fs::path& inner, const fs::path& outer) {
  auto [a, b] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return a == outer.end();
}

// The map as a new file beside its name, put in place whole.
bool writeMap(const fs::path& mapPath, const std::map<std::string, std::string>& map) {
  pc::HostHandle folder;
  pc::HostInfo info;
  pc::HostWriter w;
  if (!pc::openHostFolder(mapPath.parent_path().string(), folder, info) ||
      !pc::beginHostFile(folder, mapPath.filename().string(), 0666, w)) {
    return false;
  }
  BlockWriter out(w);
  for (const auto& [rel, dos] : map) out.add(rel + "\t" + dos + "\r\n");
  if (!out.finish()) {
    pc::abandonHostFile(w);
    return false;
  }
  return pc::commitHostFile(w);
}

}  // namespace

std::string defaultMapPath(const std::string& dest) {
  std::error_code ec;
  fs::path to = fs::weakly_canonical(fs::absolute(dest), ec);
  while (!to.has_filename() && to.has_relative_path()) to = to.parent_path();
  return (to.parent_path() / (to.filename().string() + ".IMPORT.MAP")).string();
}

int importSite(const std::string& source, const std::string& dest, const ImportOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    std::fprintf(stderr, "qbsite: %s is not a folder\n", source.c_str());
    return 2;
  }
  OldAddress from = options.from;
  if (from.host.empty()) from = {options.to.host, options.to.port};
  fs::path src = fs::canonical(source, ec);
  fs::path to = fs::weakly_canonical(fs::absolute(dest), ec);
  if (inside(to, src)) {
    std::fprintf(stderr, "qbsite: %s lies inside %s\n", dest.c_str(), source.c_str());
    return 2;
  }
  std::string mapPath = options.mapPath.empty() ? defaultMapPath(dest) : options.mapPath;
  // Only the folder is resolved: a map named by a link replaces the link,
  // never the file it leads to (the server's log, say).
  fs::path mapName = fs::absolute(mapPath);
  while (!mapName.has_filename() && mapName.has_relative_path()) mapName = mapName.parent_path();
  fs::path map = fs::weakly_canonical(mapName.parent_path(), ec) / mapName.filename();
  if (inside(map, to) || inside(map, src)) {
    std::fprintf(stderr, "qbsite: the map %s would lie inside %s: give --map a place outside\n",
                 mapPath.c_str(), inside(map, to) ? dest.c_str() : source.c_str());
    return 2;
  }
  if (!fs::is_directory(map.parent_path(), ec)) {
    std::fprintf(stderr, "qbsite: no folder %s for the map (--map)\n", map.parent_path().c_str());
    return 2;
  }
  if (fs::is_directory(fs::symlink_status(map, ec))) {
    std::fprintf(stderr, "qbsite: the map %s is a folder: give --map a file name\n",
                 mapPath.c_str());
    return 2;
  }
  if (!fs::exists(to, ec) && !fs::create_directories(to, ec)) {
    std::fprintf(stderr, "qbsite: cannot make %s\n", dest.c_str());
    return 2;
  }
  pc::HostHandle srcRoot, destRoot;
  pc::HostInfo info;
  std::vector<pc::HostName> there;
  if (!pc::openHostFolder(to.string(), destRoot, info) || !pc::listHostFolder(destRoot, there) ||
      !there.empty()) {
    std::fprintf(stderr, "qbsite: %s is not an empty folder: nothing was written\n", dest.c_str());
    return 2;
  }
  if (!pc::openHostFolder(src.string(), srcRoot, info)) {
    std::fprintf(stderr, "qbsite: %s is not a folder\n", source.c_str());
    return 2;
  }
  Importer importer(srcRoot, src.string(), from, {options.to.host, options.to.port});
  if (!importer.run(destRoot)) return 1;
  // The copies were put in place without waiting for the disk, one wait
  // for them all: the map, written last, is on the disk only after them.
  if (!pc::syncHostFiles(destRoot)) {
    std::fprintf(stderr, "qbsite: cannot write %s: %s\n", dest.c_str(),
                 pc::hostErrorText().c_str());
    return 1;
  }
  if (!writeMap(map, importer.map())) {
    std::fprintf(stderr, "qbsite: cannot write the map %s: %s\n", mapPath.c_str(),
                 pc::hostErrorText().c_str());
    return 1;
  }
  std::vector<Finding> notes;
  std::string prefix = source;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  for (const Problem& p : importer.problems())
    notes.push_back({prefix + "/" + p.file, p.line, p.text});
  std::stable_sort(notes.begin(), notes.end(), [](const Finding& a, const Finding& b) {
    return a.path != b.path ? a.path < b.path : a.line < b.line;
  });
  if (!options.quiet) {
    for (const Finding& n : notes) std::printf("%s\n", formatFinding(n).c_str());
  }
  if (!openSite(to.string())) return 1;
  std::vector<Finding> found = checkSite(options.to);
  printFindings(found, options.quiet);
  if (!options.quiet) {
    std::fprintf(stderr,
                 "qbsite: imported %s into %s (old and new paths in %s); %zu notes on the "
                 "source; check: %zu problems\n",
                 source.c_str(), dest.c_str(), mapPath.c_str(), notes.size(), found.size());
  }
  return found.empty() ? 0 : 1;
}

}  // namespace qbsite
