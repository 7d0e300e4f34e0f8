// Drives, current directories and the DOS-to-host path resolver.
#include "platform/dos_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>

#include "platform/diagnostic.h"
#include "platform/dos_drives_internal.h"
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

// The host names of a directory, one for each DOS name: the one written in
// capitals where there is one, else the first in byte order.
std::map<std::string, std::string> hostNames(const Drive& d, const std::string& relDir) {
  std::map<std::string, std::string> names;
  int fd = openBeneath(d, relDir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (dirent* de = readdir(dir)) {
    std::string dosName = dosNameOf(de->d_name);
    if (dosName.empty()) continue;
    auto [it, added] = names.emplace(dosName, de->d_name);
    if (!added && it->second != dosName && (de->d_name == dosName || de->d_name < it->second)) {
      it->second = de->d_name;
    }
  }
  closedir(dir);
  return names;
}

// The host path below the drive's folder of what a located path names.
std::string relOf(const Place& place) {
  return place.dosName.empty() ? place.relDir : joinHost(place.relDir, place.hostName);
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
      // Kept whole, uncut, so that it names nothing.
      out.parts.push_back(holdsControl(part) ? std::string(part) : normalize(part));
    }
    i = j + 1;
  }
  return kDosOk;
}

std::string joinHost(const std::string& relDir, const std::string& hostName) {
  return relDir.empty() ? hostName : relDir + "/" + hostName;
}

std::string fullHostPath(const Drive& d, const std::string& rel) {
  if (rel.empty()) return d.root;
  return d.root == "/" ? "/" + rel : d.root + "/" + rel;
}

int openBeneath(const Drive& d, const std::string& rel, int flags, unsigned mode) {
  open_how how{};
  // openat2 refuses O_PATH with any flag that only an open for I/O has.
  int extra = (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.flags = static_cast<uint64_t>(flags | extra);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  auto openAt = [&d, &how](const char* name) {
    long fd;
    do {
      fd = syscall(SYS_openat2, d.rootFd, name, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
  };
  int fd = openAt(rel.empty() ? "." : rel.c_str());
  if (fd < 0 && errno == EXDEV && !rel.empty()) {
    // An absolute link is refused even when it leads back into the drive.
    // Its target, seen from the root, is opened beneath the root once more,
    // so a link swapped in meanwhile is refused as before.
    std::string target = canonical(fullHostPath(d, rel));
    std::string prefix = d.root == "/" ? "/" : d.root + "/";
    if (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0) {
      fd = openAt(target.substr(prefix.size()).c_str());
    }
  }
  return fd;
}

bool usable(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return false;
  return faccessat(fd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

std::vector<Entry> listDirectory(const Drive& d, const std::string& relDir) {
  std::vector<Entry> entries;
  for (const auto& [dosName, hostName] : hostNames(d, relDir)) {  // in DOS-name order
    Entry e;
    e.dosName = dosName;
    e.rel = joinHost(relDir, hostName);
    int fd = openBeneath(d, e.rel, O_PATH);
    if (fd < 0) continue;
    bool seen = usable(fd, e.st);
    close(fd);
    if (seen) entries.push_back(std::move(e));
  }
  return entries;
}

bool hostNameFor(const Drive& d, const std::string& relDir, std::string_view dosName,
                 std::string& hostName) {
  if (holdsControl(dosName)) return false;
  auto names = hostNames(d, relDir);
  auto it = names.find(std::string(dosName));
  if (it == names.end()) return false;
  hostName = it->second;
  return true;
}

int16_t walkDirectory(const Drive& d, const std::vector<std::string>& parts, size_t count,
                      std::string& relDir) {
  relDir.clear();
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    std::string hostName;
    if (!hostNameFor(d, relDir, parts[i], hostName)) return kDosPathNotFound;
    relDir = joinHost(relDir, hostName);
  }
  int fd = openBeneath(d, relDir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return kDosPathNotFound;
  struct stat st;
  bool ok = usable(fd, st);
  close(fd);
  return ok ? kDosOk : kDosPathNotFound;
}

uint8_t attributesOf(const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  }
  if ((st.st_mode & S_ISVTX) != 0 && !S_ISDIR(st.st_mode)) attr |= kAttrSystem;
  return attr;
}

int16_t locate(std::string_view path, Place& out) {
  Path p;
  if (int16_t rc = parse(path, p); rc != kDosOk) return rc;
  const Drive& d = drives[static_cast<size_t>(p.drive)];
  out = Place{};
  out.drive = p.drive;
  if (p.parts.empty()) return walkDirectory(d, p.parts, 0, out.relDir);
  if (int16_t rc = walkDirectory(d, p.parts, p.parts.size() - 1, out.relDir); rc != kDosOk) {
    return rc;
  }
  out.dosName = p.parts.back();
  if (!hostNameFor(d, out.relDir, out.dosName, out.hostName)) out.hostName.clear();
  return kDosOk;
}

int16_t openExisting(std::string_view path, int flags, int& fd, struct stat& st) {
  fd = -1;
  Place place;
  if (int16_t rc = locate(path, place); rc != kDosOk) return rc;
  if (!place.dosName.empty() && place.hostName.empty()) return kDosFileNotFound;
  const Drive& d = drives[static_cast<size_t>(place.drive)];
  std::string rel = relOf(place);
  int opened = openBeneath(d, rel, flags);
  if (opened < 0) {
    int err = errno;
    if (err == EMFILE || err == ENFILE) return kDosTooManyFiles;
    if (err != EACCES && err != EPERM && err != EISDIR && err != ETXTBSY && err != EROFS) {
      return kDosFileNotFound;  // gone, outside the drive, or never a file
    }
    // Refused: a denial for what DOS sees, a missing file for what it does not.
    int probe = openBeneath(d, rel, O_PATH);
    bool seen = probe >= 0 && usable(probe, st);
    if (probe >= 0) close(probe);
    return seen ? kDosAccessDenied : kDosFileNotFound;
  }
  if (!usable(opened, st)) {
    close(opened);
    return kDosFileNotFound;
  }
  fd = opened;
  return kDosOk;
}

int removeEntry(const Place& place) {
  int dir =
      openBeneath(drives[static_cast<size_t>(place.drive)], place.relDir, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return -1;
  int rc = unlinkat(dir, place.hostName.c_str(), 0);
  int err = errno;
  close(dir);
  errno = err;
  return rc;
}

int mapDrivesFromEnvironment() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("QB_DRIVE_") + letter;
    std::string folder = getEnv(name);
    if (folder.empty() && letter == 'C') {
      char buf[PATH_MAX];
      if (getcwd(buf, sizeof buf) == nullptr) {
        diagnostic("machine", "the current directory cannot be read");
        return 2;
      }
      folder = buf;
    }
    if (folder.empty()) continue;
    if (!mapDrive(letter, folder)) {
      diagnostic("machine", name + " is not a folder: " + folder);
      return 2;
    }
  }
  return 0;
}

int enterHostCurrentDirectory() {
  char buf[PATH_MAX];
  // The kernel's current directory has no links in it: no canonical form
  // to look for.
  std::string here = getcwd(buf, sizeof buf) != nullptr && buf[0] == '/' ? buf : std::string();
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
       hostPathOf(std::string("C:") + dosDir, seen) == kDosOk &&
       (seen == here || canonical(seen) == here);
  if (!ok) {
    diagnostic("machine", "the current directory " + here + " is not a DOS directory of drive C (" +
                              root + ")");
    return 2;
  }
  currentIndex = 2;
  return 0;
}

}  // namespace pc::dosfs

namespace pc {

using dosfs::drive;

void resetDrives() {
  for (int i = 0; i < dosfs::kDriveCount; ++i) {
    if (drive(i).rootFd >= 0) close(drive(i).rootFd);
    drive(i) = dosfs::Drive{};
  }
  dosfs::currentIndex = 2;
}

bool mapDrive(char letter, std::string_view hostFolder) {
  letter = dosfs::upper(letter);
  if (letter < 'A' || letter > 'Z' || hostFolder.empty()) return false;
  std::string root = dosfs::canonical(std::string(hostFolder));
  if (root.empty()) return false;
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  dosfs::Drive& d = drive(letter - 'A');
  if (d.rootFd >= 0) close(d.rootFd);
  d.mapped = true;
  d.root = root;
  d.rootFd = fd;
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
  std::string rel;
  if (int16_t rc = dosfs::walkDirectory(d, p.parts, p.parts.size(), rel); rc != kDosOk) {
    return kDosPathNotFound;
  }
  d.cwd = p.parts;
  return kDosOk;
}

int16_t hostPathOf(std::string_view path, std::string& hostPath) {
  dosfs::Place place;
  if (int16_t rc = dosfs::locate(path, place); rc != kDosOk) return rc;
  if (!place.dosName.empty() && place.hostName.empty()) return kDosFileNotFound;
  const dosfs::Drive& d = drive(place.drive);
  std::string rel = dosfs::relOf(place);
  int fd = dosfs::openBeneath(d, rel, O_PATH);
  if (fd < 0) return kDosFileNotFound;
  struct stat st;
  bool seen = dosfs::usable(fd, st);
  close(fd);
  if (!seen) return kDosFileNotFound;
  hostPath = dosfs::fullHostPath(d, rel);
  return kDosOk;
}

}  // namespace pc
