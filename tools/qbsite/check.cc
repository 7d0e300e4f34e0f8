#include "tools/qbsite/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_folder_view.h"
#include "server/dos_paths.h"
#include "server/search.h"
#include "server/text_lines.h"
#include "support/dos_name.h"
#include "tools/qbsite/menu_line.h"

namespace qbsite {
namespace {

constexpr size_t kMaxLine = 255;
constexpr char kEndOfFile = 26;

std::string joinDos(const std::string& dir, const std::string& name) {
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

std::string joinRel(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

// The tree-relative path of a host path inside drive C.
std::string relativeOf(const std::string& hostPath) {
  std::string root = pc::driveFolder(2);
  if (hostPath == root) return ".";
  size_t skip = root == "/" ? 1 : root.size() + 1;
  return hostPath.size() > skip ? hostPath.substr(skip) : hostPath;
}

// Back to the start directory after a lookup that moved it.
void home() {
  // C is mapped and its root exists: openSite saw to both.
  static_cast<void>(pc::setCurrentDrive(2));
  static_cast<void>(pc::changeDir("C:\\"));
}

// The host folders a walk has entered, so that a link back up the tree is
// not followed round and round.
class Visited {
 public:
  bool enter(const std::string& dosDir) {
    std::string host;
    struct stat st {};
    if (pc::hostPathOf(dosDir, host) != pc::kDosOk || stat(host.c_str(), &st) != 0) return false;
    return seen_.insert({st.st_dev, st.st_ino}).second;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
};

bool readAll(const std::string& dosPath, std::string& bytes) {
  pc::setFileMode(0);
  pc::ByteFile f;
  if (pc::openFile(f, dosPath) != pc::kDosOk) return false;
  char buf[4096];
  uint32_t got = 0;
  bytes.clear();
  while (pc::readFile(f, buf, sizeof buf, got) == pc::kDosOk && got > 0) bytes.append(buf, got);
  static_cast<void>(pc::closeFile(f));  // read-only: nothing is lost at close
  return true;
}

// The lines of a DOS text file as the server reads them.
std::vector<std::string> readLines(const std::string& dosPath) {
  std::vector<std::string> lines;
  pc::TextFile f;
  if (pc::openText(f, dosPath) != pc::kDosOk) return lines;
  while (!textEnded(f)) lines.emplace_back(readTextLine(f).view());
  static_cast<void>(pc::closeText(f));
  return lines;
}

// Why the server does not see a host entry of the folder `rel`.
std::string whyUnseen(const pc::HostEntry& e, const std::string& rel) {
  switch (e.sight) {
    case pc::Sight::kHidden:
      return "hidden: the server's user cannot read it";
    case pc::Sight::kNotDosName:
      return "not an 8.3 name: the server cannot see it";
    case pc::Sight::kShadowed:
      return "same DOS name as " + joinRel(rel, e.seenInstead) + " (" + e.dosName +
             "), which the server sees instead";
    case pc::Sight::kBadLink:
      return "a link that leaves the drive or leads nowhere: the server cannot see it";
    case pc::Sight::kNotFile:
      return "neither a file nor a folder: the server cannot see it";
    case pc::Sight::kSeen:
    case pc::Sight::kUnseen:
      break;
  }
  return "the server cannot see it";
}

class Checker {
 public:
  explicit Checker(const Address& want) : want_(want) {}

  std::vector<Finding> run() {
    loadPrograms();
    walk("C:\\", ".");
    for (const auto& [host, dosPath] : documents_) checkText(relativeOf(host), dosPath);
    if (searchOffered_ && !hasProgramList_) {
      add("GOPHPROG.DAT", 0, "missing, so searches are off: the server refuses every search");
    }
    checkLog();
    std::stable_sort(found_.begin(), found_.end(), [](const Finding& a, const Finding& b) {
      return a.path != b.path ? a.path < b.path : a.line < b.line;
    });
    return found_;
  }

 private:
  void add(std::string path, int line, std::string text) {
    found_.push_back({std::move(path), line, std::move(text)});
  }

  void loadPrograms() {
    pc::TextFile f;
    hasProgramList_ = pc::openText(f, "C:\\GOPHPROG.DAT") == pc::kDosOk;
    if (!hasProgramList_) return;
    static_cast<void>(pc::closeText(f));
    loadProgramList();
    std::string host;
    if (pc::hostPathOf("C:\\GOPHPROG.DAT", host) == pc::kDosOk) programListPath_ = relativeOf(host);
    checkText(programListPath_, "C:\\GOPHPROG.DAT");
    std::vector<std::string> lines = readLines("C:\\GOPHPROG.DAT");
    for (size_t i = 0; i < lines.size() && i < kMaxPrograms; ++i) {
      const std::string& l = lines[i];
      std::string entry = l.substr(0, 8);
      int n = static_cast<int>(i + 1);
      if (!l.empty() && (l.back() == ' ' || l.back() == '\t')) {
        add(programListPath_, n, "trailing blanks: the entry \"" + entry + "\" allows no program");
      } else if (std::any_of(entry.begin(), entry.end(),
                             [](char c) { return c >= 'a' && c <= 'z'; })) {
        add(programListPath_, n,
            "small letters: the entry \"" + entry +
                "\" allows no program (names are compared in capitals)");
      }
    }
  }

  void walk(const std::string& dosDir, const std::string& rel) {
    if (!visited_.enter(dosDir)) return;
    std::vector<pc::HostEntry> entries;
    if (pc::viewHostFolder(dosDir, entries) != pc::kDosOk) return;
    for (const pc::HostEntry& e : entries) {
      // The host's own hidden names (.git, .gitignore) are not meant to be served.
      if (e.hostName[0] == '.') continue;
      std::string path = joinRel(rel, e.hostName);
      if (e.sight != pc::Sight::kSeen) {
        add(path, 0, whyUnseen(e, rel));
      } else if (e.directory) {
        walk(joinDos(dosDir, e.dosName), path);
      }
    }
    checkMenus(dosDir, rel);
  }

  void checkMenus(const std::string& dosDir, const std::string& rel) {
    std::vector<std::string> names;
    pc::SearchRec rec;
    for (int16_t rc = pc::findFirst(joinDos(dosDir, "*.GOP"), pc::kAttrArchive, rec);
         rc == pc::kDosOk; rc = pc::findNext(rec)) {
      names.push_back(rec.name);
    }
    if (names.size() > 1) {
      std::string order;
      for (const std::string& n : names) order += (order.empty() ? "" : ", ") + n;
      add(rel, 0, "several menu files, sent one after another in this order: " + order);
    }
    for (const std::string& n : names) {
      std::string dosPath = joinDos(dosDir, n);
      std::string host;
      if (pc::hostPathOf(dosPath, host) != pc::kDosOk) continue;  // gone since the search
      std::string path = relativeOf(host);
      checkText(path, dosPath);
      std::vector<std::string> lines = readLines(dosPath);
      for (size_t i = 0; i < lines.size(); ++i) {
        checkMenuLine(path, static_cast<int>(i + 1), lines[i]);
      }
    }
  }

  void checkMenuLine(const std::string& path, int n, const std::string& line) {
    if (line == ".") {
      add(path, n, "a line \".\" ends the menu for clients: the lines after it are lost");
      return;
    }
    MenuLine m = splitMenuLine(line);
    char type = m.type();
    if (isTextOnly(type)) return;
    if (!m.hasAddress()) {
      add(path, n,
          std::to_string(m.fields.size()) +
              " TAB-separated fields: a menu line needs four (type and text, selector, host, "
              "port)");
      return;
    }
    const std::string& sel = m.selector();
    if (selectorForClient(type, sel)) return;
    bool typed = !sel.empty() && sel[0] == type;
    bool ours = (want_.host.empty() || m.host() == want_.host) &&
                (want_.port.empty() || m.port() == want_.port);
    if (!ours) {
      // A link to another server, unless it leads into this tree.
      bool inside =
          typed && (type == '0' || type == '1' ? resolves(type, sel.substr(1))
                                               : type == '7' && allowedName(sel.substr(1)));
      if (inside) {
        add(path, n,
            "points at " + m.host() + " port " + m.port() + ", not at " + want_.host + " port " +
                want_.port + " (--host, --port)");
      }
      return;
    }
    if (!typed) {
      add(path, n,
          "selector \"" + sel + "\" does not begin with its item type " + std::string(1, type) +
              ": the server takes the first character of a request as its type");
      return;
    }
    std::string target = sel.substr(1);
    if (type == '0' && !resolves('0', target)) {
      add(path, n, "selector \"" + sel + "\": no such file from the start directory");
    } else if (type == '1' && !resolves('1', target)) {
      add(path, n, "selector \"" + sel + "\": no such directory from the start directory");
    } else if (type == '7') {
      checkSearch(path, n, sel, target);
    }
  }

  // A document found is noted for the text check.
  bool resolves(char type, const std::string& target) {
    if (!leadsIntoSite(type, target)) return false;
    if (type == '0') {
      String255 full = expandPath(target);
      std::string host;
      if (pc::hostPathOf(full.view(), host) == pc::kDosOk) {
        documents_.emplace(host, std::string(full.view()));
      }
    }
    return true;
  }

  // The steps by which a search request finds its program and its name.
  struct Program {
    String255 part;
    ShortString<kMaxProgramPath> path;
    ShortString<kMaxProgramPath> dir;
    ShortString<8> name;
    ShortString<4> ext;
  };
  static Program programOf(const std::string& target) {
    Program p;
    p.part = programPart(String255(target));
    p.path = p.part;
    p.path = expandPath(p.path.view());
    splitPath(p.path.view(), p.dir, p.name, p.ext);
    return p;
  }
  bool allowedName(const std::string& target) const {
    return hasProgramList_ && isAllowedProgram(programOf(target).name);
  }

  void checkSearch(const std::string& path, int n, const std::string& sel,
                   const std::string& target) {
    searchOffered_ = true;
    if (!hasProgramList_) return;
    Program prog = programOf(target);
    if (!isAllowedProgram(prog.name)) {
      add(path, n, "search program " + std::string(prog.name.view()) + " is not in GOPHPROG.DAT");
      return;
    }
    std::string_view p = prog.part.view();
    bool absolute = (!p.empty() && p[0] == '\\') || (p.size() >= 3 && p[1] == ':' && p[2] == '\\');
    if (!absolute) {
      add(path, n,
          "search selector \"" + sel + "\" is relative: the program runs in its own directory; " +
              "write 7" + std::string(prog.path.view()));
      return;
    }
    // The interpreter looks the program up from the program's directory.
    prog.dir.truncate(prog.dir.length() - 1);
    changeDirectory(prog.dir.view());
    std::string host;
    bool found = pc::findCommandProgram(p, host) == pc::kDosOk;
    home();
    if (!found) {
      add(path, n,
          "search program " + std::string(p) + ": the command interpreter does not find it");
    } else if (access(host.c_str(), X_OK) != 0) {
      add(path, n, "search program " + std::string(p) + ": found, but it may not be executed");
    }
  }

  // What the server would misread in a text file.
  void checkText(const std::string& path, const std::string& dosPath) {
    if (!checkedText_.insert(dosPath).second) return;
    std::string bytes;
    if (!readAll(dosPath, bytes)) return;
    int line = 1;
    size_t lineStart = 0;
    size_t crlf = 0, loneLf = 0;
    int firstLoneLf = 0;
    bool longReported = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == kEndOfFile) {
        if (i + 1 < bytes.size())
          add(path, line, "byte 26 before the end: the server reads nothing after it");
        break;
      }
      if (c != '\n') continue;
      bool cr = i > 0 && bytes[i - 1] == '\r';
      size_t length = i - lineStart - (cr ? 1 : 0);
      if (cr) {
        ++crlf;
      } else if (loneLf++ == 0) {
        firstLoneLf = line;
      }
      if (length > kMaxLine && !longReported) {
        add(path, line,
            "line of " + std::to_string(length) +
                " characters: the server sends only the first 255");
        longReported = true;
      }
      ++line;
      lineStart = i + 1;
    }
    if (loneLf > 0 && crlf == 0) {
      add(path, 0, "LF line ends without CR: the server reads the whole file as one line");
    } else if (loneLf > 0) {
      add(path, firstLoneLf,
          "line end without CR in a file of CR LF lines: the server joins this line to the next");
    }
  }

  void checkLog() {
    const char* setting = std::getenv("QBANKLOG");
    std::string log = setting != nullptr && *setting != '\0' ? setting : "QBANKLOG.LOG";
    std::string host;
    if (pc::hostPathOf(log, host) != pc::kDosOk) return;
    add(relativeOf(host), 0, "the server's log file is inside the served tree");
  }

  Address want_;
  Visited visited_;
  bool hasProgramList_ = false;
  std::string programListPath_ = "GOPHPROG.DAT";  // as the host names it
  bool searchOffered_ = false;
  std::map<std::string, std::string> documents_;  // host path -> DOS path
  std::set<std::string> checkedText_;
  std::vector<Finding> found_;
};

}  // namespace

std::string formatFinding(const Finding& f) {
  // Host names and menu lines reach the terminal only as printable text.
  std::string raw = f.path + ":" + std::to_string(f.line) + ": " + f.text;
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void printFindings(const std::vector<Finding>& found, bool quiet) {
  if (quiet) {
    std::printf("%zu\n", found.size());
    return;
  }
  for (const Finding& f : found) std::printf("%s\n", formatFinding(f).c_str());
}

bool openSite(const std::string& dir) {
  pc::resetDos();
  if (!pc::mapDrive('C', dir)) return false;
  home();
  return true;
}

std::vector<MenuFile> listMenus() {
  std::vector<MenuFile> out;
  std::vector<std::string> dirs = {"C:\\"};
  Visited visited;
  while (!dirs.empty()) {
    std::string dir = dirs.front();
    dirs.erase(dirs.begin());
    if (!visited.enter(dir)) continue;
    pc::SearchRec rec;
    for (int16_t rc = pc::findFirst(joinDos(dir, "*.GOP"), pc::kAttrArchive, rec); rc == pc::kDosOk;
         rc = pc::findNext(rec)) {
      MenuFile m;
      if (pc::hostPathOf(joinDos(dir, rec.name), m.hostPath) != pc::kDosOk) continue;
      m.path = relativeOf(m.hostPath);
      out.push_back(m);
    }
    std::vector<pc::HostEntry> entries;
    pc::viewHostFolder(dir, entries);
    for (const pc::HostEntry& e : entries) {
      if (e.sight == pc::Sight::kSeen && e.directory) dirs.push_back(joinDos(dir, e.dosName));
    }
  }
  return out;
}

bool leadsIntoSite(char type, const std::string& path) {
  String255 full = expandPath(path);
  if (type == '0') {
    pc::TextFile f;
    if (pc::openText(f, full.view()) != pc::kDosOk) return false;
    static_cast<void>(pc::closeText(f));
    return true;
  }
  if (full.length() > 0 && full[full.length() - 1] == '\\') full.truncate(full.length() - 1);
  bool ok = changeDirectory(full.view());
  home();
  return ok;
}

std::vector<Finding> checkSite(const Address& want) { return Checker(want).run(); }

}  // namespace qbsite
