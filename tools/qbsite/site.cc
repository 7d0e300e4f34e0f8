// The tree as drive C, findings, and the walks over its folders.
#include "tools/qbsite/site.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <set>
#include <utility>

#include "platform/dos.h"
#include "platform/dos_folder_view.h"
#include "platform/dos_links.h"
#include "server/dos_paths.h"
#include "tools/qbsite/testing.h"

namespace qbsite {
namespace {

WindowHook windowHook = nullptr;

// The folders a walk has entered, by where the resolver says each lies, so
// that a link back up the tree is not followed round and round.
class Visited {
 public:
  bool enter(const std::string& dosDir) {
    std::string at;
    return pc::leadsTo(dosDir, at) == pc::kDosOk && seen_.insert(at).second;
  }

 private:
  std::set<std::string> seen_;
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
  // The server runs in its start directory; what a link through the host's
  // own view of the current directory leads to depends on it.
  if (chdir(pc::driveFolder(2).c_str()) != 0) return false;
  home();
  return true;
}

void home() {
  // C is mapped and its root exists: openSite saw to both.
  static_cast<void>(pc::setCurrentDrive(2));
  static_cast<void>(pc::changeDir("C:\\"));
}

std::string joinDos(const std::string& dir, const std::string& name) {
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

std::string joinRel(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

std::string relativeOf(const std::string& hostPath) {
  std::string root = pc::driveFolder(2);
  if (hostPath == root) return ".";
  size_t skip = root == "/" ? 1 : root.size() + 1;
  return hostPath.size() > skip ? hostPath.substr(skip) : hostPath;
}

void forEachFolder(const FolderVisit& visit) {
  std::deque<std::pair<std::string, std::string>> folders = {{"C:\\", "."}};
  Visited visited;
  std::vector<pc::HostEntry> entries;
  while (!folders.empty()) {
    auto [dosDir, rel] = std::move(folders.front());
    folders.pop_front();
    if (!visited.enter(dosDir)) continue;
    if (pc::viewHostFolder(dosDir, entries) != pc::kDosOk) continue;
    for (const pc::HostEntry& e : entries) {
      if (e.sight == pc::Sight::kSeen && e.directory && e.hostName[0] != '.') {
        folders.emplace_back(joinDos(dosDir, e.dosName), joinRel(rel, e.hostName));
      }
    }
    visit(dosDir, rel, entries);
  }
}

std::vector<MenuFile> listMenus() {
  std::vector<MenuFile> out;
  forEachFolder(
      [&out](const std::string& dosDir, const std::string&, const std::vector<pc::HostEntry>&) {
        pc::SearchRec rec;
        for (int16_t rc = pc::findFirst(joinDos(dosDir, "*.GOP"), pc::kAttrArchive, rec);
             rc == pc::kDosOk; rc = pc::findNext(rec)) {
          MenuFile m;
          m.dosPath = joinDos(dosDir, rec.name);
          std::string host;
          if (pc::hostPathOf(m.dosPath, host) != pc::kDosOk) continue;  // gone since the search
          m.path = relativeOf(host);
          out.push_back(std::move(m));
        }
      });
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

void setWindowHook(WindowHook hook) { windowHook = hook; }

void atWindow(std::string_view moment, std::string_view path) {
  if (windowHook != nullptr) windowHook(moment, path);
}

}  // namespace qbsite
