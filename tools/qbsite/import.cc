#include "tools/qbsite/import.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/dos_folder_view.h"
#include "tools/qbsite/menu_line.h"

namespace fs = std::filesystem;

namespace qbsite {
namespace {

constexpr std::string_view kGophermap = "gophermap";

struct Node {
  std::string hostName;
  std::string dosName;
  std::string rel;      // source path from the root, "/" between folders; "" for the root
  std::string dosPath;  // from the start directory, "\" between folders; "" for the root
  bool folder = false;
  bool text = false;
  bool hasGophermap = false;
  std::vector<Node> children;
};

// A source file that cannot be read stops the import: a copy that quietly
// lost a file would pass its check.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    throw fs::filesystem_error("cannot read", p,
                               std::make_error_code(std::errc::permission_denied));
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// DOS text: every line end CR LF.
std::string dosText(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}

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
  for (Node& n : entries) {
    if (!n.dosName.empty()) continue;
    size_t dot = n.hostName.rfind('.');
    bool hasExt = dot != std::string::npos && dot > 0;
    std::string base = upperKeep(hasExt ? n.hostName.substr(0, dot) : n.hostName);
    std::string ext = hasExt ? upperKeep(n.hostName.substr(dot + 1)).substr(0, 3) : "";
    if (!n.folder && ext == "GOP") ext = "GO_";  // every *.GOP would join the menu
    if (base.empty()) base = "_";
    for (int k = 1;; ++k) {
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

bool isText(const std::string& bytes) { return bytes.find('\0') == std::string::npos; }

void scan(const fs::path& src, Node& folder, bool root) {
  std::vector<Node> entries;
  for (const fs::directory_entry& de : fs::directory_iterator(src)) {
    std::string name = de.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (de.is_symlink()) {
      std::fprintf(stderr, "qbsite: %s is a link: left out\n", (folder.rel + "/" + name).c_str());
      continue;
    }
    if (name == kGophermap && de.is_regular_file()) {
      folder.hasGophermap = true;
      continue;
    }
    if (!de.is_directory() && !de.is_regular_file()) continue;
    Node n;
    n.hostName = name;
    n.folder = de.is_directory();
    entries.push_back(n);
  }
  std::set<std::string> reserved = {"INDEX.GOP"};
  if (root) reserved.insert({"IMPORT.MAP", "GOPHPROG.DAT", "QBANKLOG.LOG"});
  nameEntries(entries, reserved);
  for (Node& n : entries) {
    n.rel = folder.rel.empty() ? n.hostName : folder.rel + "/" + n.hostName;
    n.dosPath = folder.dosPath.empty() ? n.dosName : folder.dosPath + "\\" + n.dosName;
    if (n.folder) {
      scan(src / n.hostName, n, false);
    } else {
      n.text = isText(readFile(src / n.hostName));
    }
  }
  folder.children = std::move(entries);
}

class Importer {
 public:
  Importer(const fs::path& src, const fs::path& dest, const Address& own)
      : src_(src), dest_(dest), own_(own) {}

  bool run() {
    scan(src_, root_, true);
    index(root_);
    if (!copy(root_, dest_)) return false;
    std::string map;
    for (const auto& [rel, dos] : map_) map += rel + "\t" + dos + "\r\n";
    return writeFile(dest_ / "IMPORT.MAP", map);
  }

 private:
  void index(const Node& n) {
    if (!n.rel.empty()) map_[n.rel] = n.dosPath.empty() ? "\\" : n.dosPath;
    byRel_[n.rel] = &n;
    for (const Node& c : n.children) index(c);
  }

  bool copy(const Node& folder, const fs::path& to) {
    fs::path from = folder.rel.empty() ? src_ : src_ / folder.rel;
    std::string menu =
        folder.hasGophermap ? convertGophermap(folder, from / kGophermap) : listing(folder);
    if (!writeFile(to / "INDEX.GOP", menu)) return false;
    for (const Node& n : folder.children) {
      fs::path target = to / n.dosName;
      if (n.folder) {
        std::error_code ec;
        fs::create_directory(target, ec);
        if (ec || !copy(n, target)) return false;
      } else {
        std::string bytes = readFile(from / n.hostName);
        if (!writeFile(target, n.text ? dosText(bytes) : bytes)) return false;
      }
    }
    return true;
  }

  std::string line(char type, const std::string& display, const std::string& selector) const {
    return std::string(1, type) + display + "\t" + selector + "\t" + own_.host + "\t" + own_.port +
           "\r\n";
  }

  // A menu of the folder's folders, then its files, in the order of their
  // host names.
  std::string listing(const Node& folder) const {
    std::string out;
    for (const Node& n : folder.children) {
      if (n.folder) out += line('1', n.hostName, "1" + n.dosPath);
    }
    for (const Node& n : folder.children) {
      char type = n.folder ? '\0' : (n.text ? '0' : '9');
      if (type != '\0') out += line(type, n.hostName, std::string(1, type) + n.dosPath);
    }
    return out;
  }

  // The node a gophermap selector names: "/" from the root, anything else
  // from the folder of the gophermap. Null when it names nothing imported.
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

  std::string convertGophermap(const Node& folder, const fs::path& file) const {
    std::string out;
    std::istringstream in(readFile(file));
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l == ".") break;
      if (l.find('\t') == std::string::npos) {
        out += "i" + l + "\tfake\t(NULL)\t0\r\n";
        continue;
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
      out += m.joined() + "\r\n";
    }
    return out;
  }

  fs::path src_, dest_;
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
  if (fs::exists(to, ec)) {
    if (!fs::is_directory(to, ec) || !fs::is_empty(to, ec)) {
      std::fprintf(stderr, "qbsite: %s is not an empty folder: nothing was written\n",
                   dest.c_str());
      return 2;
    }
  } else if (!fs::create_directories(to, ec)) {
    std::fprintf(stderr, "qbsite: cannot make %s\n", dest.c_str());
    return 2;
  }
  try {
    if (!Importer(src, to, own).run()) {
      std::fprintf(stderr, "qbsite: cannot write into %s\n", dest.c_str());
      return 1;
    }
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "qbsite: %s: %s\n", e.path1().c_str(), e.code().message().c_str());
    return 1;
  }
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
