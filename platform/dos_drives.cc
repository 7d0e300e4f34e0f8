// Drives, current directories and the DOS-to-host path resolver.
#include "platform/dos_drives.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <set>

#include "platform/dos_names.h"
#include "platform/system.h"

namespace pc::dosfs {
namespace {

std::array<Drive, kDriveCount> drives;
int currentIndex = 2;

// Only the backslash: a "/" inside a name would let a path mean one thing
// to a caller that splits at backslashes and another here.
bool isSeparator(char c) { return c == '\\'; }

std::string canonical(const std::string& hostPath) {
  char buf[PATH_MAX];
  if (realpath(hostPath.c_str(), buf) == nullptr) return {};
  return buf;
}

bool inside(const std::string& root, const std::string& canonicalPath) {
  if (canonicalPath.empty()) return false;
  if (root == "/") return true;
  if (canonicalPath.size() < root.size() || canonicalPath.compare(0, root.size(), root) != 0) {
    return false;
  }
  return canonicalPath.size() == root.size() || canonicalPath[root.size()] == '/';
}

// One pass over a host directory. With `wanted`, only entries of that DOS
// name are looked at and the first that DOS sees ends the pass, so a lookup
// costs no call on the host for the other names.
void scanDirectory(const std::string& root, const std::string& hostDir,
                   const std::string_view* wanted, std::vector<Entry>& entries) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return;
  std::set<std::string> seen;
  while (dirent* de = readdir(dir)) {
    std::string dosName = dosNameOf(de->d_name);
    if (dosName.empty() || (wanted != nullptr && dosName != *wanted) || seen.count(dosName) != 0) {
      continue;
    }
    Entry e;
    e.hostPath = hostDir == "/" ? "/" + std::string(de->d_name) : hostDir + "/" + de->d_name;
    if (lstat(e.hostPath.c_str(), &e.st) != 0) continue;
    if (S_ISLNK(e.st.st_mode)) {
      if (!inside(root, canonical(e.hostPath)) || stat(e.hostPath.c_str(), &e.st) != 0) continue;
    }
    if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) continue;
    e.dosName = dosName;
    seen.insert(dosName);
    entries.push_back(std::move(e));
    if (wanted != nullptr) break;
  }
  closedir(dir);
}

}  // namespace

Drive& drive(int index) { return drives[static_cast<size_t>(index)]; }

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
  if (p.parts.empty()) {
    out.dosName.clear();
    out.hostPath = d.root;
    return stat(d.root.c_str(), &out.st) == 0 ? kDosOk : kDosPathNotFound;
  }
  std::string dir;
  if (int16_t rc = walkDirectory(d, p.parts, p.parts.size() - 1, dir); rc != kDosOk) return rc;
  return findEntry(d.root, dir, p.parts.back(), out) ? kDosOk : kDosFileNotFound;
}

bool statusOf(const std::string& hostPath, struct stat& st) {
  return stat(hostPath.c_str(), &st) == 0;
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

int enterHostCurrentDirectory() {
  char buf[PATH_MAX];
  std::string here = getcwd(buf, sizeof buf) != nullptr ? canonical(buf) : std::string();
  const std::string& root = drive(2).root;
  bool ok = inside(root, here);
  std::string dosDir = "\\";
  if (ok && here.size() > root.size()) {
    std::string rest = here.substr(root == "/" ? 1 : root.size() + 1);
    size_t i = 0;
    while (ok && i <= rest.size()) {
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      std::string name = dosNameOf(std::string_view(rest).substr(i, j - i));
      ok = !name.empty();
      if (dosDir.size() > 1) dosDir += '\\';
      dosDir += name;
      i = j + 1;
    }
  }
  std::string seen;
  ok = ok && changeDir(std::string("C:") + dosDir) == kDosOk &&
       hostPathOf(std::string("C:") + dosDir, seen) == kDosOk && canonical(seen) == here;
  if (!ok) {
    std::fprintf(stderr,
                 "Machine: the current directory %s is not a DOS directory of drive C (%s)\n",
                 here.c_str(), root.c_str());
    return 2;
  }
  currentIndex = 2;
  return 0;
}

}  // namespace pc::dosfs

namespace pc {

using dosfs::drive;

void resetDrives() {
  for (int i = 0; i < dosfs::kDriveCount; ++i) drive(i) = dosfs::Drive{};
  dosfs::currentIndex = 2;
}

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

uint8_t currentDrive() { return static_cast<uint8_t>(dosfs::currentIndex); }

int16_t setCurrentDrive(uint8_t index) {
  if (index >= dosfs::kDriveCount || !drive(index).mapped) return kDosInvalidDrive;
  dosfs::currentIndex = index;
  return kDosOk;
}

int16_t getCurrentDirectory(uint8_t which, std::string& directory) {
  int index = which == 0 ? dosfs::currentIndex : which - 1;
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
  if (path.size() == 2 && path[1] == ':') return kDosOk;
  dosfs::Drive& d = drive(p.drive);
  std::string host;
  if (int16_t rc = dosfs::walkDirectory(d, p.parts, p.parts.size(), host); rc != kDosOk) {
    return kDosPathNotFound;
  }
  d.cwd = p.parts;
  return kDosOk;
}

int16_t hostPathOf(std::string_view path, std::string& hostPath) {
  dosfs::Entry e;
  if (int16_t rc = dosfs::resolveExisting(path, e); rc != kDosOk) return rc;
  hostPath = e.hostPath;
  return kDosOk;
}

}  // namespace pc
