// Drives, current directories, the DOS-to-host path resolver and boot.
#include "platform/dos.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/dos_drives.h"
#include "platform/system.h"

namespace pc::dosfs {
namespace {

std::array<Drive, kDriveCount> drives;
// Drive indexes count from 0 for A, so 2 is C.
int currentIndex = 2;

// Only the backslash: a "/" inside a name would let a path mean one thing
// to a caller that splits at backslashes and another here.
bool isSeparator(char c) { return c == '\\'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters DOS allows in a name besides letters and digits.
bool nameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (char ok : std::string_view("!#$%&'()-@^_`{}~")) {
    if (c == ok) return true;
  }
  return false;
}

std::string canonical(const std::string& hostPath) {
  char buf[PATH_MAX];
  if (realpath(hostPath.c_str(), buf) == nullptr) return {};
  return buf;
}

// Both paths must be canonical, as this compares text only. The character after the prefix must be
// a slash or the end: with root /srv/c, /srv/c/work is inside but /srv/cd is not. A root of / is
// handled apart because it already ends in the slash that the last test looks for.
bool inside(const std::string& root, const std::string& canonicalPath) {
  if (canonicalPath.empty()) return false;
  if (root == "/") return true;
  if (canonicalPath.size() < root.size() || canonicalPath.compare(0, root.size(), root) != 0) {
    return false;
  }
  return canonicalPath.size() == root.size() || canonicalPath[root.size()] == '/';
}

// FCB form: 8 + 3 characters, blanks padding, "*" turned into "?"s.
std::string fcb(std::string_view name) {
  std::string out(11, ' ');
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto fill = [&out](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

}  // namespace

Drive& drive(int index) { return drives[static_cast<size_t>(index)]; }
int& current() { return currentIndex; }

// Gives the upper-case 8.3 name for a host name, readme.txt becoming README.TXT, or an empty
// string when the name does not fit. Splitting at the first dot leaves any second dot in the
// extension, where nameChar() refuses it; the test for an empty base rules out dot files.
std::string dosNameOf(std::string_view hostName) {
  size_t dot = hostName.find('.');
  std::string_view base = hostName.substr(0, dot);
  std::string_view ext;
  if (dot != std::string_view::npos) {
    ext = hostName.substr(dot + 1);
    if (ext.empty() || ext.size() > 3) return {};
  }
  if (base.empty() || base.size() > 8) return {};
  for (char c : base) {
    if (!nameChar(c)) return {};
  }
  for (char c : ext) {
    if (!nameChar(c)) return {};
  }
  std::string out;
  for (char c : hostName) out += upper(c);
  return out;
}

// Cuts where dosNameOf() refuses: longfilename.text becomes LONGFILE.TEX, and a trailing dot is
// dropped. Characters are not checked, so the result may be a name that no directory entry can
// have.
std::string normalize(std::string_view component) {
  size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  std::string out;
  for (char c : base.substr(0, 8)) out += upper(c);
  if (!ext.empty()) {
    out += '.';
    for (char c : ext.substr(0, 3)) out += upper(c);
  }
  return out;
}

bool creatable(std::string_view name) { return !name.empty() && dosNameOf(name) == name; }

// A ? also matches the blank padding, so A?.TXT finds A.TXT, while a lone * leaves the extension
// blank and finds only names without one. Letters compare exactly: both arguments need the same
// case.
bool matches(std::string_view pattern, std::string_view name) {
  std::string p = fcb(pattern);
  std::string n = fcb(name);
  for (size_t i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// Turns a DOS path into a drive and normalised components without touching the host, so the path
// need not exist. With WORK\NEW current on C, C:..\data\x.txt gives WORK, DATA, X.TXT. On an
// invalid or unmapped drive, out is left unchanged.
int16_t parse(std::string_view path, Path& out) {
  int d = currentIndex;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = upper(path[0]);
    if (letter < 'A' || letter > 'Z') return kDosInvalidDrive;
    d = letter - 'A';
    path.remove_prefix(2);
  }
  if (!drives[static_cast<size_t>(d)].mapped) return kDosInvalidDrive;
  out.drive = d;
  out.parts.clear();
  if (path.empty() || !isSeparator(path.front())) out.parts = drives[static_cast<size_t>(d)].cwd;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!out.parts.empty()) out.parts.pop_back();
    } else if (!part.empty() && part != ".") {
      out.parts.push_back(normalize(part));
    }
    i = j + 1;
  }
  return kDosOk;
}

namespace {

// One pass over a host directory. With `wanted`, only entries of that DOS
// name are looked at and the first that DOS sees ends the pass, so a lookup
// costs no call on the host for the other names.
void scanDirectory(const std::string& root, const std::string& hostDir,
                   const std::string_view* wanted, std::vector<Entry>& entries) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return;
  // Host names differing only in case, such as a.txt and A.TXT, share a DOS name; the first usable
  // one in readdir() order is kept, and which one that is depends on the host.
  std::set<std::string> seen;
  while (dirent* de = readdir(dir)) {
    std::string dosName = dosNameOf(de->d_name);
    if (dosName.empty() || (wanted != nullptr && dosName != *wanted) ||
        seen.count(dosName) != 0) {
      continue;
    }
    Entry e;
    e.hostPath = hostDir == "/" ? "/" + std::string(de->d_name) : hostDir + "/" + de->d_name;
    if (lstat(e.hostPath.c_str(), &e.st) != 0) continue;
    if (S_ISLNK(e.st.st_mode)) {
      // A link counts only when its canonical target lies under the drive's root; stat() then
      // replaces the link's own data with the target's.
      if (!inside(root, canonical(e.hostPath)) || stat(e.hostPath.c_str(), &e.st) != 0) continue;
    }
    if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) continue;
    e.dosName = dosName;
    // Recorded only after the checks above, so a rejected entry does not hide a later one of the
    // same DOS name.
    seen.insert(dosName);
    entries.push_back(std::move(e));
    if (wanted != nullptr) break;
  }
  closedir(dir);
}

}  // namespace

std::vector<Entry> listDirectory(const std::string& root, const std::string& hostDir) {
  std::vector<Entry> entries;
  scanDirectory(root, hostDir, nullptr, entries);
  return entries;
}

bool findEntry(const std::string& root, const std::string& hostDir, std::string_view dosName,
               Entry& out) {
  std::vector<Entry> found;
  scanDirectory(root, hostDir, &dosName, found);
  if (found.empty()) return false;
  out = std::move(found.front());
  return true;
}

// Maps DOS components to a host path one folder at a time, since the host spelling of each is
// known only after reading its parent. It stops after count components, so a caller can leave off
// the last. On failure, host holds just the part walked so far.
int16_t walkDirectory(const Drive& d, const std::vector<std::string>& parts, size_t count,
                      std::string& host) {
  host = d.root;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    Entry e;
    if (!findEntry(d.root, host, parts[i], e) || !S_ISDIR(e.st.st_mode)) return kDosPathNotFound;
    host = e.hostPath;
  }
  return kDosOk;
}

// Derived from the owner's bits: a file of mode 0444 gets archive and read-only, and one without
// owner read is hidden. The sticky bit marks a system file but is ignored on folders, where it has
// another meaning on the host.
uint8_t attributesOf(const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  }
  if ((st.st_mode & S_IRUSR) == 0) attr |= kAttrHidden;
  if ((st.st_mode & S_ISVTX) != 0 && !S_ISDIR(st.st_mode)) attr |= kAttrSystem;
  return attr;
}

int16_t resolveExisting(std::string_view path, Entry& out) {
  Path p;
  if (int16_t rc = parse(path, p); rc != kDosOk) return rc;
  const Drive& d = drives[static_cast<size_t>(p.drive)];
  // The root has no entry in a parent to look up, and parts.size() - 1 below would wrap around for
  // it.
  if (p.parts.empty()) {
    out.dosName.clear();
    out.hostPath = d.root;
    return stat(d.root.c_str(), &out.st) == 0 ? kDosOk : kDosPathNotFound;
  }
  std::string dir;
  if (int16_t rc = walkDirectory(d, p.parts, p.parts.size() - 1, dir); rc != kDosOk) return rc;
  return findEntry(d.root, dir, p.parts.back(), out) ? kDosOk : kDosFileNotFound;
}

int mapDrivesFromEnvironment() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("QB_DRIVE_") + letter;
    std::string folder = getEnv(name);
    if (folder.empty() && letter == 'C') {
      char buf[PATH_MAX];
      if (getcwd(buf, sizeof buf) == nullptr) {
        std::fprintf(stderr, "Machine: the current directory cannot be read\n");
        return 2;
      }
      folder = buf;
    }
    if (folder.empty()) continue;
    if (!mapDrive(letter, folder)) {
      std::fprintf(stderr, "Machine: %s is not a folder: %s\n", name.c_str(), folder.c_str());
      return 2;
    }
  }
  return 0;
}

void defaultComspec() {
  if (!getEnv("COMSPEC").empty()) return;
  std::string self = programPath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return;
  setEnv("COMSPEC", self.substr(0, slash + 1) + "qbshell");
}

}  // namespace pc::dosfs

namespace pc {

using dosfs::drive;

void resetDos() {
  for (int i = 0; i < dosfs::kDriveCount; ++i) drive(i) = dosfs::Drive{};
  dosfs::current() = 2;
  dosfs::resetFiles();
  dosfs::resetExec();
}

// Stores the canonical folder because inside() compares canonical text. The drive is changed only
// after the checks have passed, and then starts at its root directory.
bool mapDrive(char letter, std::string_view hostFolder) {
  letter = dosfs::upper(letter);
  if (letter < 'A' || letter > 'Z' || hostFolder.empty()) return false;
  std::string root = dosfs::canonical(std::string(hostFolder));
  struct stat st;
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  dosfs::Drive& d = drive(letter - 'A');
  d.mapped = true;
  d.root = root;
  d.cwd.clear();
  return true;
}

std::string driveFolder(uint8_t index) {
  if (index >= dosfs::kDriveCount || !drive(index).mapped) return {};
  return drive(index).root;
}

uint8_t currentDrive() { return static_cast<uint8_t>(dosfs::current()); }

int16_t setCurrentDrive(uint8_t index) {
  if (index >= dosfs::kDriveCount || !drive(index).mapped) return kDosInvalidDrive;
  dosfs::current() = index;
  return kDosOk;
}

// The argument which counts from 1 for A, with 0 for the current drive. The result has no drive
// letter or leading backslash: WORK\NEW, or empty at the root.
int16_t getCurrentDirectory(uint8_t which, std::string& directory) {
  int index = which == 0 ? dosfs::current() : which - 1;
  if (index >= dosfs::kDriveCount || !drive(index).mapped) return kDosInvalidDrive;
  directory.clear();
  for (const std::string& part : drive(index).cwd) {
    if (!directory.empty()) directory += '\\';
    directory += part;
  }
  return kDosOk;
}

int16_t changeDir(std::string_view path) {
  if (path.empty()) return kDosPathNotFound;
  dosfs::Path p;
  if (int16_t rc = dosfs::parse(path, p); rc != kDosOk) return rc;
  // A bare drive such as D: has only its drive checked and moves nothing.
  if (path.size() == 2 && path[1] == ':') return kDosOk;
  dosfs::Drive& d = drive(p.drive);
  std::string host;
  if (int16_t rc = dosfs::walkDirectory(d, p.parts, p.parts.size(), host); rc != kDosOk) {
    return kDosPathNotFound;
  }
  // Set only after the walk succeeded, so a failure keeps the old directory. The current drive
  // does not change, even for a path on another drive.
  d.cwd = p.parts;
  return kDosOk;
}

int16_t hostPathOf(std::string_view path, std::string& hostPath) {
  dosfs::Entry e;
  if (int16_t rc = dosfs::resolveExisting(path, e); rc != kDosOk) return rc;
  hostPath = e.hostPath;
  return kDosOk;
}

int bootDos() {
  resetDos();
  if (int rc = dosfs::mapDrivesFromEnvironment(); rc != 0) return rc;
  char buf[PATH_MAX];
  std::string here = getcwd(buf, sizeof buf) != nullptr ? dosfs::canonical(buf) : std::string();
  const std::string& root = drive(2).root;
  bool ok = dosfs::inside(root, here);
  std::string dosDir = "\\";
  // Rewrites the part below C's root as a DOS path: with root /srv/c, /srv/c/work/new becomes
  // \WORK\NEW. A component that dosNameOf() rejects makes the boot fail.
  if (ok && here.size() > root.size()) {
    std::string rest = here.substr(root == "/" ? 1 : root.size() + 1);
    size_t i = 0;
    while (ok && i <= rest.size()) {
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      std::string name = dosfs::dosNameOf(std::string_view(rest).substr(i, j - i));
      ok = !name.empty();
      if (dosDir.size() > 1) dosDir += '\\';
      dosDir += name;
      i = j + 1;
    }
  }
  std::string seen;
  // Resolves the DOS path back to the host and compares: where folders work and WORK stand side by
  // side, the lookup may pick the one the process is not in.
  ok = ok && changeDir(std::string("C:") + dosDir) == kDosOk &&
       hostPathOf(std::string("C:") + dosDir, seen) == kDosOk && dosfs::canonical(seen) == here;
  if (!ok) {
    std::fprintf(stderr,
                 "Machine: the current directory %s is not a DOS directory of drive C (%s)\n",
                 here.c_str(), root.c_str());
    return 2;
  }
  dosfs::current() = 2;
  dosfs::defaultComspec();
  return 0;
}

// QB_CWD is a list split at semicolons, which nameChar() allows in no DOS name. D:\DATA;C:\WORK
// sets the directories of both drives and makes D current, because it comes first.
int bootDosInherited() {
  std::string list = getEnv("QB_CWD");
  if (list.empty()) return bootDos();
  resetDos();
  if (int rc = dosfs::mapDrivesFromEnvironment(); rc != 0) return rc;
  bool first = true;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(';', i);
    if (j == std::string::npos) j = list.size();
    std::string entry = list.substr(i, j - i);
    if (!entry.empty()) {
      if (entry.size() < 2 || entry[1] != ':' || changeDir(entry) != kDosOk ||
          (first && setCurrentDrive(static_cast<uint8_t>(dosfs::upper(entry[0]) - 'A')) != 0)) {
        std::fprintf(stderr, "Machine: QB_CWD names a directory that does not exist: %s\n",
                     entry.c_str());
        return 2;
      }
      first = false;
    }
    i = j + 1;
  }
  dosfs::defaultComspec();
  return 0;
}

}  // namespace pc
