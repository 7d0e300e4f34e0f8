// Drives, current directories and the DOS-to-host path resolver.
#include "platform/dos_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "platform/diagnostic.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_folders_internal.h"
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

// Closes its descriptor when the scope ends.
struct Descriptor {
  explicit Descriptor(int f = -1) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// A folder beneath a drive, open for reading, and its DOS view once asked.
struct Folder {
  Descriptor fd;
  std::shared_ptr<const FolderView> view;

  // REQUIRES: fd open
  bool readView() {
    if (view == nullptr) view = folderView(fd.fd);
    return view != nullptr;
  }
  // The name that holds `dosName`. Where the folder's view is not kept, a
  // host name written in the DOS name's own capitals holds it by the rule
  // of capitals, so asking the host for that one name spares reading the
  // folder; only when there is none is the folder read.
  bool find(const std::string& dosName, FolderName& out) {
    if (view == nullptr) view = keptFolderView(fd.fd);
    if (view == nullptr && !dosName.empty() && dosNameOf(dosName) == dosName) {
      struct stat st {};
      if (fstatat(fd.fd, dosName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        out.dosName = out.hostName = dosName;
        out.link = S_ISLNK(st.st_mode);
        return true;
      }
    }
    if (!readView()) return false;
    const FolderName* n = view->find(dosName);
    if (n == nullptr) return false;
    out = *n;
    return true;
  }
};

// `rel` names a host path without links in it (see Walk).
bool openFolder(const Drive& d, const std::string& rel, Folder& out) {
  out.fd.fd = openBeneath(d, rel, O_RDONLY | O_DIRECTORY);
  return out.fd.fd >= 0;
}

std::vector<std::string> splitHost(std::string_view rel) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    if (j > i) parts.emplace_back(rel.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Links followed on one walk at most, as the host allows.
constexpr int kMaxLinks = 40;

// A walk from a drive's folder: the host names of the folders reached, with
// every link on the way replaced by its target, so the path it gives holds
// no link and is opened as it was checked (openBeneath refuses links).
struct Walk {
  const Drive* d = nullptr;
  std::vector<std::string> at;
  int links = 0;

  std::string rel() const {
    std::string out;
    for (const std::string& part : at) out = joinHost(out, part);
    return out;
  }
};

bool followTarget(Walk& w, std::string_view target);

// Steps into an entry of the folder reached: by its DOS name, or (`exact`)
// by a host name out of a link's target, which must then be the very name
// the DOS view shows for its DOS name. A link is followed, its target held
// to the same rules, component by component.
bool enter(Walk& w, std::string_view name, bool exact) {
  Folder f;
  if (!openFolder(*w.d, w.rel(), f)) return false;
  FolderName n;
  if (!f.find(exact ? dosNameOf(name) : std::string(name), n)) return false;
  if (exact && n.hostName != name) return false;
  if (!n.link) {
    w.at.push_back(n.hostName);
    return true;
  }
  if (++w.links > kMaxLinks) return false;
  std::string target(PATH_MAX, '\0');  // on the heap: links nest
  ssize_t len = readlinkat(f.fd.fd, n.hostName.c_str(), target.data(), target.size());
  if (len <= 0 || static_cast<size_t>(len) >= target.size()) return false;
  target.resize(static_cast<size_t>(len));
  return followTarget(w, target);
}

// Where an absolute link's target enters the drive: the number of its
// leading components that name the drive's folder itself (the fewest that
// do); false when no prefix does, so the target lies outside.
bool driveEntry(const Drive& d, const std::vector<std::string>& parts, size_t& count) {
  struct stat root {};
  if (fstat(d.rootFd, &root) != 0) return false;
  std::string prefix = "/";
  for (count = 0; count <= parts.size(); ++count) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) != 0) return false;
    if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return true;
    if (count < parts.size()) prefix += (prefix.size() > 1 ? "/" : "") + parts[count];
  }
  return false;
}

bool followTarget(Walk& w, std::string_view target) {
  std::vector<std::string> parts = splitHost(target);
  size_t i = 0;
  if (target.front() == '/') {
    if (!driveEntry(*w.d, parts, i)) {
#ifdef QB_RESOLVER_FAULT
      // A build for the sandbox's tests: the containment check left out,
      // so a link that leads out of the drive is followed.
      w.at.assign(static_cast<size_t>(std::count(w.d->root.begin(), w.d->root.end(), '/')), "..");
      w.at.insert(w.at.end(), parts.begin(), parts.end());
      return true;
#else
      return false;
#endif
    }
    w.at.clear();
  }
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part != "..") {
      if (!enter(w, part, true)) return false;
      continue;
    }
    if (!w.at.empty()) {
      w.at.pop_back();
      continue;
    }
    if (w.d->root == "/") continue;
    // Up out of the drive's folder: the rest may still lead back in, as
    // an absolute target would.
    if (++w.links > kMaxLinks) return false;
    std::string again = w.d->root.substr(0, w.d->root.rfind('/'));
    for (size_t j = i + 1; j < parts.size(); ++j) again += "/" + parts[j];
    return followTarget(w, again.empty() ? "/" : again);
  }
  return true;
}

// Walks the first `count` DOS names of `parts` from the drive's folder;
// `last` is then the folder reached. False when a component is missing for
// DOS or is not a folder.
bool walkTo(const Drive& d, const std::vector<std::string>& parts, size_t count, Walk& w,
            Folder& last) {
  w = Walk{};
  w.d = &d;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (holdsControl(parts[i]) || !enter(w, parts[i], false)) return false;
  }
  return openFolder(d, w.rel(), last);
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
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
#ifdef QB_RESOLVER_FAULT
  how.resolve = RESOLVE_NO_SYMLINKS;  // lets the fault's ".." out of the drive
#endif
  auto openAt = [&d, &how](const char* name) {
    long fd;
    do {
      fd = syscall(SYS_openat2, d.rootFd, name, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
  };
  return openAt(rel.empty() ? "." : rel.c_str());
}

bool usable(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return false;
  return faccessat(fd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

std::vector<Entry> listDirectory(const Drive& d, const std::string& relDir,
                                 std::string_view pattern) {
  std::vector<Entry> entries;
  Folder f;
  if (!openFolder(d, relDir, f) || !f.readView()) return entries;
  std::vector<std::string> at = splitHost(relDir);
  for (const FolderName* n : f.view->matching(pattern)) {  // in DOS-name order
    Entry e;
    e.dosName = n->dosName;
    e.rel = joinHost(relDir, n->hostName);
    std::string target = e.rel;
    if (n->link) {
      Walk w{&d, at, 0};
      if (!enter(w, n->hostName, true)) continue;
      target = w.rel();
    }
    int fd = openBeneath(d, target, O_PATH);
    if (fd < 0) continue;
    bool seen = usable(fd, e.st);
    close(fd);
    if (seen) entries.push_back(std::move(e));
  }
  return entries;
}

int16_t walkDirectory(const Drive& d, const std::vector<std::string>& parts, size_t count,
                      std::string& relDir) {
  Walk w;
  Folder last;
  if (!walkTo(d, parts, count, w, last)) return kDosPathNotFound;
  relDir = w.rel();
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
  if ((st.st_mode & S_ISVTX) != 0 && !S_ISDIR(st.st_mode)) attr |= kAttrSystem;
  return attr;
}

int16_t locate(std::string_view path, Place& out) {
  Path p;
  if (int16_t rc = parse(path, p); rc != kDosOk) return rc;
  const Drive& d = drives[static_cast<size_t>(p.drive)];
  out = Place{};
  out.drive = p.drive;
  size_t folders = p.parts.empty() ? 0 : p.parts.size() - 1;
  Walk w;
  Folder last;
  if (!walkTo(d, p.parts, folders, w, last)) return kDosPathNotFound;
  out.relDir = w.rel();
  if (p.parts.empty()) return kDosOk;
  out.dosName = p.parts.back();
  FolderName n;
  if (!holdsControl(out.dosName) && last.find(out.dosName, n)) {
    out.hostName = n.hostName;
    out.link = n.link;
  }
  return kDosOk;
}

bool targetOf(const Place& place, std::string& rel) {
  if (place.dosName.empty()) {
    rel = place.relDir;
    return true;
  }
  if (place.hostName.empty()) return false;
  if (!place.link) {
    rel = joinHost(place.relDir, place.hostName);
    return true;
  }
  Walk w{&drives[static_cast<size_t>(place.drive)], splitHost(place.relDir), 0};
  if (!enter(w, place.hostName, true)) return false;
  rel = w.rel();
  return true;
}

int16_t openExisting(std::string_view path, int flags, int& fd, struct stat& st) {
  fd = -1;
  Place place;
  if (int16_t rc = locate(path, place); rc != kDosOk) return rc;
  std::string rel;
  if (!targetOf(place, rel)) return kDosFileNotFound;
  const Drive& d = drives[static_cast<size_t>(place.drive)];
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
  dosfs::forgetFolderViews();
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
  std::string rel;
  if (!dosfs::targetOf(place, rel)) return kDosFileNotFound;
  const dosfs::Drive& d = drive(place.drive);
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
