#include "tools/qbsite/import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/dos_folder_view.h"
#include "tools/qbsite/formats/content_type.h"
#include "tools/qbsite/formats/dos_text.h"
#include "tools/qbsite/formats/folder_menu.h"
#include "tools/qbsite/formats/menu_writer.h"

namespace fs = std::filesystem;

namespace qbsite {
namespace {

// A menu file larger than this is not read as a menu.
constexpr uintmax_t kMaxMenuBytes = 8u << 20;

struct Node {
  std::string hostName;
  std::string dosName;
  bool folder = false;
  ImportedEntry entry;
  FolderMenu plan;  // folders only
  std::vector<Node> children;
};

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

std::string joinRel(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Copies a file, as DOS text when `text` (DosTextConverter). The number
// of lines wrapped goes to *wrapped.
bool copyFile(const fs::path& from, const fs::path& to, bool text, int* wrapped) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  char buf[65536];
  DosTextConverter converter;
  std::string converted;
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (!text) {
      out.write(buf, got);
      continue;
    }
    converted.clear();
    converter.feed(std::string_view(buf, static_cast<size_t>(got)), &converted);
    out.write(converted.data(), static_cast<std::streamsize>(converted.size()));
  }
  converted.clear();
  converter.finish(&converted);
  out.write(converted.data(), static_cast<std::streamsize>(converted.size()));
  *wrapped = converter.wrappedLines();
  return in.eof() && static_cast<bool>(out.flush());
}

class Importer {
 public:
  Importer(const fs::path& src, const fs::path& dest, const OldAddress& from, const NewAddress& to)
      : src_(src), dest_(dest), from_(from), to_(to) {}

  bool run(std::vector<Finding>* notes, std::string* map) {
    root_.folder = true;
    root_.entry.folder = true;
    root_.entry.type = '1';
    scan(root_, true);
    index(root_);
    bool ok = copy(root_, dest_);
    for (const auto& [rel, dos] : map_) *map += rel + "\t" + dos + "\r\n";
    for (const Problem& p : problems_) notes->push_back({p.file, p.line, p.text});
    return ok;
  }

 private:
  // A file of the source by its path from the root, never through a link
  // and never outside.
  Inclusion read(const std::string& fromFile, const std::string& target) const {
    Inclusion in;
    size_t slash = fromFile.rfind('/');
    std::string dir = slash == std::string::npos ? "" : fromFile.substr(0, slash);
    std::string named = target;
    // A host path into the source, as servers that read their own tree write.
    std::string root = src_.string() + "/";
    if (named.starts_with(root)) named = named.substr(root.size() - 1);
    if (!sitePathOf(dir, named, &in.path)) {
      in.kind = Inclusion::Kind::kOutside;
      return in;
    }
    fs::path p = src_;
    std::error_code ec;
    std::string rest = in.path;
    while (!rest.empty()) {
      size_t s = rest.find('/');
      p /= rest.substr(0, s);
      rest = s == std::string::npos ? "" : rest.substr(s + 1);
      fs::file_status st = fs::symlink_status(p, ec);
      if (!fs::exists(st)) return in;
      if (fs::is_symlink(st)) {
        in.kind = Inclusion::Kind::kOutside;
        return in;
      }
    }
    struct stat st {};
    if (in.path.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      in.kind = Inclusion::Kind::kNotFile;
      return in;
    }
    if ((st.st_mode & 0111) != 0) {
      in.kind = Inclusion::Kind::kProgram;
      return in;
    }
    if (static_cast<uintmax_t>(st.st_size) > kMaxMenuBytes) {
      in.kind = Inclusion::Kind::kTooLarge;
      return in;
    }
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    if (!f) {
      in.kind = Inclusion::Kind::kNotFile;
      return in;
    }
    in.kind = Inclusion::Kind::kText;
    in.text = s.str();
    return in;
  }

  void scan(Node& folder, bool root) {
    const std::string& rel = folder.entry.sourcePath;
    fs::path at = rel.empty() ? src_ : src_ / rel;
    SourceFolder sf;
    sf.dir = rel;
    for (const fs::directory_entry& de : fs::directory_iterator(at)) {
      std::string name = de.path().filename().string();
      if (de.is_symlink()) {
        problems_.push_back({joinRel(rel, name), 0, "a link: left out"});
        continue;
      }
      if (!de.is_directory() && !de.is_regular_file()) {
        problems_.push_back({joinRel(rel, name), 0, "neither a file nor a folder: left out"});
        continue;
      }
      sf.entries.push_back({name, de.is_directory()});
      if (name == ".cap" && de.is_directory()) {
        for (const fs::directory_entry& c : fs::directory_iterator(de.path())) {
          if (!c.is_symlink() && c.is_regular_file()) {
            sf.capNames.push_back(c.path().filename().string());
          }
        }
      }
    }
    std::sort(sf.capNames.begin(), sf.capNames.end());
    folder.plan = planFolderMenu(
        sf, [this](const std::string& f, const std::string& t) { return read(f, t); });
    problems_.insert(problems_.end(), folder.plan.menu.problems.begin(),
                     folder.plan.menu.problems.end());

    std::vector<Node> entries;
    for (const SourceFolder::Entry& e : sf.entries) {
      if (e.name.starts_with(".") || (!e.folder && e.name == folder.plan.menuFile)) continue;
      Node n;
      n.hostName = e.name;
      n.folder = e.folder;
      entries.push_back(std::move(n));
    }
    std::set<std::string> reserved = {"INDEX.GOP"};
    if (root) reserved.insert({"GOPHPROG.DAT", "QBANKLOG.LOG"});
    nameEntries(entries, reserved);
    for (Node& n : entries) {
      ImportedEntry& e = n.entry;
      e.name = n.hostName;
      e.sourcePath = joinRel(rel, n.hostName);
      e.dosPath =
          folder.entry.dosPath.empty() ? n.dosName : folder.entry.dosPath + "\\" + n.dosName;
      e.folder = n.folder;
      if (n.folder) {
        e.type = '1';
        scan(n, false);
      } else {
        std::ifstream f(src_ / e.sourcePath, std::ios::binary);
        std::string head(kContentHeadBytes, '\0');
        f.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
        ContentType t = typer_.classify(head, n.hostName);
        e.type = t.type;
        e.text = t.text;
        e.label = t.label;
      }
    }
    folder.children = std::move(entries);
  }

  void index(const Node& n) {
    if (!n.entry.sourcePath.empty()) {
      map_[n.entry.sourcePath] = n.entry.dosPath.empty() ? "\\" : n.entry.dosPath;
    }
    byPath_[n.entry.sourcePath] = &n.entry;
    for (const Node& c : n.children) index(c);
  }

  bool copy(const Node& folder, const fs::path& to) {
    // A listing shows the folders first, then the files, each by host name.
    std::vector<const ImportedEntry*> listing;
    for (const Node& n : folder.children) {
      if (n.folder) listing.push_back(&n.entry);
    }
    for (const Node& n : folder.children) {
      if (!n.folder) listing.push_back(&n.entry);
    }
    EntryFinder find = [this](const std::string& path) -> const ImportedEntry* {
      auto it = byPath_.find(path);
      return it == byPath_.end() ? nullptr : it->second;
    };
    std::string menu =
        writeMenu(folder.plan.menu, folder.entry.sourcePath, listing, find, from_, to_, &problems_);
    {
      std::ofstream out(to / "INDEX.GOP", std::ios::binary | std::ios::trunc);
      out.write(menu.data(), static_cast<std::streamsize>(menu.size()));
      if (!out.flush()) return false;
    }
    for (const Node& n : folder.children) {
      fs::path target = to / n.dosName;
      if (n.folder) {
        std::error_code ec;
        fs::create_directory(target, ec);
        if (ec || !copy(n, target)) return false;
        continue;
      }
      int wrapped = 0;
      if (!copyFile(src_ / n.entry.sourcePath, target, n.entry.text, &wrapped)) return false;
      if (wrapped > 0) {
        problems_.push_back({n.entry.sourcePath, 0,
                             std::to_string(wrapped) +
                                 " lines longer than the server sends (255 characters) "
                                 "wrapped at a blank"});
      }
    }
    return true;
  }

  fs::path src_, dest_;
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
  fs::path map = fs::weakly_canonical(fs::absolute(mapPath), ec);
  if (inside(map, to) || inside(map, src)) {
    std::fprintf(stderr, "qbsite: the map %s would lie inside %s: give --map a place outside\n",
                 mapPath.c_str(), inside(map, to) ? dest.c_str() : source.c_str());
    return 2;
  }
  if (!fs::is_directory(map.parent_path(), ec)) {
    std::fprintf(stderr, "qbsite: no folder %s for the map (--map)\n", map.parent_path().c_str());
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
  std::vector<Finding> notes;
  std::string mapText;
  try {
    if (!Importer(src, to, from, {options.to.host, options.to.port}).run(&notes, &mapText)) {
      std::fprintf(stderr, "qbsite: cannot write into %s\n", dest.c_str());
      return 1;
    }
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "qbsite: %s: %s\n", e.path1().c_str(), e.code().message().c_str());
    return 1;
  }
  std::string newMap = mapPath + ".new";
  {
    std::ofstream out(newMap, std::ios::binary | std::ios::trunc);
    out.write(mapText.data(), static_cast<std::streamsize>(mapText.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "qbsite: cannot write the map %s\n", mapPath.c_str());
      return 1;
    }
  }
  fs::rename(newMap, mapPath, ec);
  if (ec) {
    std::fprintf(stderr, "qbsite: cannot write the map %s\n", mapPath.c_str());
    return 1;
  }
  std::string prefix = source;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  std::stable_sort(notes.begin(), notes.end(), [](const Finding& a, const Finding& b) {
    return a.path != b.path ? a.path < b.path : a.line < b.line;
  });
  if (!options.quiet) {
    for (Finding n : notes) {
      n.path = prefix + "/" + n.path;
      std::printf("%s\n", formatFinding(n).c_str());
    }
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
