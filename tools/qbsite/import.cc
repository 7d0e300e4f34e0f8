// qbsite import: the walk over SRC beneath its opened folders, the copy of
// each file from the descriptor that opened it, then the menus.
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
#include "tools/qbsite/menu_line.h"
#include "tools/qbsite/raw_lines.h"

namespace fs = std::filesystem;

namespace qbsite {
namespace {

constexpr std::string_view kGophermap = "gophermap";
// Where a folder's menu source waits in DEST until every name is known. A
// leading dot: no DOS name, so nothing would serve it.
constexpr std::string_view kMenuSource = ".qbsite-menu";
constexpr size_t kBlockBytes = 64 * 1024;

struct Node {
  std::string hostName;
  std::string dosName;
  std::string rel;      // source path from the root, "/" between folders; "" for the root
  std::string dosPath;  // from the start directory, "\" between folders; "" for the root
  bool folder = false;
  bool text = false;
  bool hasMenuSource = false;
  std::string menuSourceName;  // the host name of the folder's menu source
  std::vector<Node> children;
};

// Whether a folder's entry is the source of its menu rather than an item
// of it: the file convertMenu reads.
bool isMenuSource(const pc::HostName& h) {
  return h.name == kGophermap && h.kind == pc::HostKind::kFile;
}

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
    return !n.folder && dos.size() > 4 && dos.substr(dos.size() - 4) == ".GOP";
  };
  for (Node& n : entries) {
    std::string dos = pc::dosNameOf(n.hostName);
    if (!dos.empty() && !menuLike(n, dos) && taken.insert(dos).second) n.dosName = dos;
  }
  // Where the search for a free "~N" goes on for each base and extension,
  // so that a folder of many similar names is named in one pass.
  std::map<std::string, int> nextTail;
  for (Node& n : entries) {
    if (!n.dosName.empty()) continue;
    size_t dot = n.hostName.rfind('.');
    bool hasExt = dot != std::string::npos && dot > 0;
    std::string base = upperKeep(hasExt ? n.hostName.substr(0, dot) : n.hostName);
    std::string ext = hasExt ? upperKeep(n.hostName.substr(dot + 1)).substr(0, 3) : "";
    if (!n.folder && ext == "GOP") ext = "GO_";  // every *.GOP would join the menu
    if (base.empty()) base = "_";
    int& k = nextTail[base + "." + ext];
    for (k = std::max(k, 1);; ++k) {
      std::string tail = "~" + std::to_string(k);
      std::string candidate =
          base.substr(0, 8 - tail.size()) + tail + (ext.empty() ? "" : "." + ext);
      if (pc::dosNameOf(candidate) == candidate && taken.insert(candidate).second) {
        n.dosName = candidate;
        break;
      }
    }
  }
}

bool allZero(const char* bytes, size_t n) {
  return n > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0;
}

// The rest of `from`, byte for byte, into `w`; blocks of NULs become holes.
bool copyBytes(const pc::HostHandle& from, pc::HostWriter& w) {
  std::vector<char> block(kBlockBytes);
  for (;;) {
    int64_t n = pc::readHost(from, block.data(), block.size());
    if (n < 0) return false;
    if (n == 0) return true;
    size_t size = static_cast<size_t>(n);
    bool ok =
        allZero(block.data(), size) ? pc::skipHost(w, size) : pc::writeHost(w, block.data(), size);
    if (!ok) return false;
  }
}

// Copies `from` into the new file `name` of `to`: as DOS text (every line
// end CR LF) when it holds no NUL, else byte for byte. `text` tells which.
bool copyFile(const pc::HostHandle& from, const pc::HostHandle& to, const std::string& name,
              bool& text) {
  pc::HostWriter w;
  if (!pc::beginHostFile(to, name, 0666, w)) return false;
  std::vector<char> block(kBlockBytes);
  std::string out;
  text = true;
  bool afterCr = false;
  bool ok = true;
  while (ok) {
    int64_t n = pc::readHost(from, block.data(), block.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    size_t size = static_cast<size_t>(n);
    if (std::memchr(block.data(), 0, size) != nullptr) {
      text = false;
      break;
    }
    out.clear();
    for (size_t i = 0; i < size; ++i) {
      char c = block[i];
      if (c == '\n' && !afterCr) out += '\r';
      out += c;
      afterCr = c == '\r';
    }
    ok = pc::writeHost(w, out.data(), out.size());
  }
  if (ok && !text) ok = pc::restartHostFile(w) && pc::rewindHost(from) && copyBytes(from, w);
  if (!ok) {
    pc::abandonHostFile(w);
    return false;
  }
  return pc::commitHostFile(w);
}

// Lines for an INDEX.GOP, written in blocks into a new file.
class MenuWriter {
 public:
  explicit MenuWriter(pc::HostWriter& w) : w_(w) {}
  void line(const std::string& text) {
    out_ += text;
    out_ += "\r\n";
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
  explicit Importer(const Address& own) : own_(own) {}

  // False after a message on standard error.
  bool run(const pc::HostHandle& src, const pc::HostHandle& dest) {
    if (!walk(src, dest, root_, true)) return false;
    index(root_);
    if (!writeMenus(dest, root_)) return false;
    pc::HostWriter w;
    bool ok = pc::beginHostFile(dest, "IMPORT.MAP", 0666, w);
    if (ok) {
      MenuWriter map(w);
      for (const auto& [rel, dos] : map_) map.line(rel + "\t" + dos);
      ok = map.finish();
      if (!ok) pc::abandonHostFile(w);
    }
    if (!ok || !pc::commitHostFile(w)) return cannotWrite("IMPORT.MAP");
    return true;
  }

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

  bool walk(const pc::HostHandle& from, const pc::HostHandle& to, Node& folder, bool root) {
    std::vector<pc::HostName> names;
    if (!pc::listHostFolder(from, names)) return cannotRead(folder.rel);
    std::vector<Node> entries;
    for (const pc::HostName& h : names) {
      if (h.name[0] == '.') continue;
      std::string rel = folder.rel.empty() ? h.name : folder.rel + "/" + h.name;
      if (h.kind == pc::HostKind::kLink) {
        leftOut(rel, "is a link");
        continue;
      }
      if (isMenuSource(h)) {
        folder.hasMenuSource = true;
        folder.menuSourceName = h.name;
        continue;
      }
      if (h.kind != pc::HostKind::kFile && h.kind != pc::HostKind::kFolder) continue;
      Node n;
      n.hostName = h.name;
      n.folder = h.kind == pc::HostKind::kFolder;
      entries.push_back(std::move(n));
    }
    std::set<std::string> reserved = {"INDEX.GOP"};
    if (root) reserved.insert({"IMPORT.MAP", "GOPHPROG.DAT", "QBANKLOG.LOG"});
    nameEntries(entries, reserved);
    atWindow("import: folder listed", folder.rel);

    bool failed = false;
    if (folder.hasMenuSource) {
      std::string rel =
          folder.rel.empty() ? folder.menuSourceName : folder.rel + "/" + folder.menuSourceName;
      pc::HostHandle source;
      folder.hasMenuSource = openEntry(from, folder.menuSourceName, false, rel, source, failed) &&
                             copyMenuSource(source, to, rel);
      if (failed) return false;
    }
    std::vector<Node> kept;
    for (Node& n : entries) {
      n.rel = folder.rel.empty() ? n.hostName : folder.rel + "/" + n.hostName;
      n.dosPath = folder.dosPath.empty() ? n.dosName : folder.dosPath + "\\" + n.dosName;
      pc::HostHandle entry;
      if (!openEntry(from, n.hostName, n.folder, n.rel, entry, failed)) {
        if (failed) return false;
        continue;
      }
      if (n.folder) {
        pc::HostHandle made;
        if (!pc::makeHostFolder(to, n.dosName, made)) return cannotWrite(n.dosPath);
        if (!walk(entry, made, n, false)) return false;
      } else if (!copyFile(entry, to, n.dosName, n.text)) {
        return cannotWrite(n.dosPath);
      }
      kept.push_back(std::move(n));
    }
    folder.children = std::move(kept);
    return true;
  }

  // The menu source as it is, set aside in the folder's copy.
  static bool copyMenuSource(const pc::HostHandle& source, const pc::HostHandle& to,
                             const std::string& rel) {
    pc::HostWriter w;
    if (!pc::beginHostFile(to, kMenuSource, 0600, w)) return cannotWrite(rel);
    if (!copyBytes(source, w)) {
      pc::abandonHostFile(w);
      return cannotRead(rel);
    }
    return pc::commitHostFile(w) || cannotWrite(rel);
  }

  void index(const Node& n) {
    if (!n.rel.empty()) map_[n.rel] = n.dosPath.empty() ? "\\" : n.dosPath;
    byRel_[n.rel] = &n;
    for (const Node& c : n.children) index(c);
  }

  // INDEX.GOP of `folder` (its copy open as `to`), then of its folders.
  bool writeMenus(const pc::HostHandle& to, const Node& folder) {
    std::string where = folder.dosPath.empty() ? "INDEX.GOP" : folder.dosPath + "\\INDEX.GOP";
    pc::HostWriter w;
    if (!pc::beginHostFile(to, "INDEX.GOP", 0666, w)) return cannotWrite(where);
    MenuWriter menu(w);
    bool ok = true;
    if (folder.hasMenuSource) {
      pc::HostHandle source;
      pc::HostInfo info;
      ok = pc::openHostEntry(to, kMenuSource, false, source, info) == pc::HostOpen::kOpened &&
           convertMenu(folder, source, menu);
      ok = pc::removeHostFile(to, kMenuSource) && ok;
    } else {
      listing(folder, menu);
    }
    ok = menu.finish() && ok;
    if (!ok) {
      pc::abandonHostFile(w);
      return cannotWrite(where);
    }
    if (!pc::commitHostFile(w)) return cannotWrite(where);
    for (const Node& n : folder.children) {
      if (!n.folder) continue;
      pc::HostHandle sub;
      pc::HostInfo info;
      if (pc::openHostEntry(to, n.dosName, true, sub, info) != pc::HostOpen::kOpened) {
        return cannotWrite(n.dosPath);
      }
      if (!writeMenus(sub, n)) return false;
    }
    return true;
  }

  std::string line(char type, const std::string& display, const std::string& selector) const {
    return std::string(1, type) + display + "\t" + selector + "\t" + own_.host + "\t" + own_.port;
  }

  // A menu of the folder's folders, then its files, in the order of their
  // host names.
  void listing(const Node& folder, MenuWriter& out) const {
    for (const Node& n : folder.children) {
      if (n.folder) out.line(line('1', n.hostName, "1" + n.dosPath));
    }
    for (const Node& n : folder.children) {
      char type = n.folder ? '\0' : (n.text ? '0' : '9');
      if (type != '\0') out.line(line(type, n.hostName, std::string(1, type) + n.dosPath));
    }
  }

  // The node a menu selector names: "/" from the root, anything else from
  // the folder of the menu. Null when it names nothing imported.
  const Node* target(const Node& folder, const std::string& selector) const {
    fs::path p =
        selector.starts_with("/") ? fs::path(selector.substr(1)) : fs::path(folder.rel) / selector;
    std::string rel = p.lexically_normal().generic_string();
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (rel == ".") rel.clear();
    if (rel.starts_with("..")) return nullptr;
    auto it = byRel_.find(rel);
    return it == byRel_.end() ? nullptr : it->second;
  }

  // The menu conversion step: the folder's menu source (isMenuSource, set
  // aside unchanged by the walk), line by line, into DOS menu lines, with
  // every name of the tree known (target). False when the source cannot be
  // read.
  bool convertMenu(const Node& folder, const pc::HostHandle& source, MenuWriter& out) const {
    RawLines lines([&source](void* dst, size_t count) { return pc::readHost(source, dst, count); });
    std::string raw;
    bool whole = false;
    bool inLongLine = false;
    while (lines.next(raw, whole)) {
      // Of a line longer than any menu line, only its start counts.
      bool first = !inLongLine;
      inLongLine = !whole && !raw.empty() && raw.back() != '\n';
      if (!first) continue;
      while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
      if (!convertGophermapLine(folder, raw, out)) break;
    }
    return !lines.failed();
  }

  // One gophermap line; false at the line "." that ends the menu.
  bool convertGophermapLine(const Node& folder, const std::string& l, MenuWriter& out) const {
    if (l == ".") return false;
    if (l.find('\t') == std::string::npos) {
      out.line("i" + l + "\tfake\t(NULL)\t0");
      return true;
    }
    MenuLine m = splitMenuLine(l);
    while (m.fields.size() < 4) m.fields.emplace_back();
    char type = m.type();
    bool ownHost = m.fields[2].empty() || m.fields[2] == own_.host;
    bool ownPort = m.fields[3].empty() || m.fields[3] == own_.port;
    if (m.fields[2].empty()) m.fields[2] = own_.host;
    if (m.fields[3].empty()) m.fields[3] = own_.port;
    std::string& sel = m.fields[1];
    if (ownHost && ownPort && !isTextOnly(type) && !selectorForClient(type, sel)) {
      std::string named = sel.empty() ? m.fields[0].substr(1) : sel;
      if (const Node* t = target(folder, named)) {
        // A search program runs in its own directory, so its path starts
        // at the root.
        sel = std::string(1, type) + (type == '7' ? "\\" : "") + t->dosPath;
      } else {
        sel = std::string(1, type) + named;
      }
    }
    out.line(m.joined());
    return true;
  }

  Address own_;
  Node root_;
  std::map<std::string, std::string> map_;
  std::map<std::string, const Node*> byRel_;
};

}  // namespace

int importSite(const std::string& source, const std::string& dest, const Address& own, bool quiet) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    std::fprintf(stderr, "qbsite: %s is not a folder\n", source.c_str());
    return 2;
  }
  fs::path src = fs::canonical(source, ec);
  fs::path to = fs::weakly_canonical(dest, ec);
  auto [a, b] = std::mismatch(src.begin(), src.end(), to.begin(), to.end());
  if (a == src.end()) {
    std::fprintf(stderr, "qbsite: %s lies inside %s\n", dest.c_str(), source.c_str());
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
  if (!Importer(own).run(srcRoot, destRoot)) return 1;
  if (!openSite(to.string())) return 1;
  std::vector<Finding> found = checkSite(own);
  printFindings(found, quiet);
  if (!quiet) {
    std::fprintf(stderr, "qbsite: imported %s into %s (see IMPORT.MAP); check: %zu problems\n",
                 source.c_str(), dest.c_str(), found.size());
  }
  return found.empty() ? 0 : 1;
}

}  // namespace qbsite
