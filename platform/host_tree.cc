// Host trees walked beneath open folders.
#include "platform/host_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pc {
namespace {

// Kept apart from errno, which later calls may change before hostErrorText is asked. A success
// does not clear it.
int lastError = 0;

// Saves errno as it stands and always gives false, so a failing step can end in a plain return or
// an "or" expression.
bool fail() {
  lastError = errno;
  return false;
}

HostKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::kFile;
  if (S_ISDIR(mode)) return HostKind::kFolder;
  if (S_ISLNK(mode)) return HostKind::kLink;
  return HostKind::kOther;
}

bool describe(int fd, HostInfo& info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail();
  info.kind = kindOf(st.st_mode);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.sizeBytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // The mask keeps the set-id and sticky bits along with the nine permission bits.
  info.mode = st.st_mode & 07777;
  return true;
}

// A name of one component: no "/", not "." or "..".
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

HostHandle& HostHandle::operator=(HostHandle&& other) noexcept {
  // Assigning a handle to itself must not close its descriptor. Otherwise the old descriptor is
  // closed and the source is left at -1, so that just one handle closes the new one.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

HostHandle::~HostHandle() {
  if (fd_ >= 0) close(fd_);
}

bool openHostFolder(std::string_view path, HostHandle& folder, HostInfo& info) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  folder = HostHandle(fd);
  return describe(fd, info) && info.kind == HostKind::kFolder;
}

bool listHostFolder(const HostHandle& folder, std::vector<HostName>& names) {
  names.clear();
  // A descriptor of its own, so that the folder's stays where it is.
  int fd = openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  // From here the directory stream owns the descriptor, and closedir closes both; only when
  // fdopendir fails does it have to be closed by hand.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return fail();
  }
  // readdir gives null both at the end and on an error, and only errno tells them apart. It is
  // therefore cleared here and again after fstatat, which may have set it.
  errno = 0;
  while (dirent* de = readdir(dir)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    HostName n;
    n.name = name;
    struct stat st;
    // An entry that vanishes between readdir and this look stays in the list as kOther.
    n.kind = fstatat(folder.fd(), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOf(st.st_mode)
                                                                             : HostKind::kOther;
    names.push_back(std::move(n));
    errno = 0;
  }
  bool ok = errno == 0;
  if (!ok) lastError = errno;
  closedir(dir);
  std::sort(names.begin(), names.end(),
            [](const HostName& a, const HostName& b) { return a.name < b.name; });
  // After a read error the names found so far are still there, sorted, so a caller must go by the
  // result and not by an empty list.
  return ok;
}

HostOpen openHostEntry(const HostHandle& folder, std::string_view name, bool wantFolder,
                       HostHandle& entry, HostInfo& info) {
  // The entry is closed before the folder is used, so the two must be different handle objects.
  entry = HostHandle();
  if (!plainName(name)) {
    errno = ENOENT;
    fail();
    return HostOpen::kGone;
  }
  open_how how{};
  // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal. O_NONBLOCK
  // is needed only for files, since opening a FIFO to read would otherwise wait for a writer.
  how.flags = static_cast<uint64_t>(O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW |
                                    (wantFolder ? O_DIRECTORY : O_NONBLOCK));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  std::string n(name);
  long fd;
  do {
    fd = syscall(SYS_openat2, folder.fd(), n.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The fstatat below may overwrite errno, and the choices after it still need the error of the
    // open.
    int err = errno;
    fail();
    if (err == ENOENT) return HostOpen::kGone;
    // A link opened as a folder fails as no folder: what stands there says.
    struct stat st;
    if (err == ELOOP ||
        (fstatat(folder.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      return HostOpen::kLink;
    }
    // ENOTDIR comes from a file where a folder was wanted, ENXIO from a socket, which cannot be
    // opened this way.
    if (err == ENOTDIR || err == ENXIO) return HostOpen::kOtherKind;
    return HostOpen::kRefused;
  }
  // Held in a local handle until the checks have passed, so an early return closes the descriptor
  // and leaves the caller's entry closed.
  HostHandle opened(static_cast<int>(fd));
  if (!describe(opened.fd(), info)) return HostOpen::kRefused;
  // A successful open does not prove the kind: a folder or a FIFO also opens for reading when a
  // file is wanted.
  if (info.kind != (wantFolder ? HostKind::kFolder : HostKind::kFile)) return HostOpen::kOtherKind;
  if (!wantFolder) {
    // O_NONBLOCK was only for the open (a FIFO swapped in must not hang it).
    int flags = fcntl(opened.fd(), F_GETFL);
    if (flags >= 0) static_cast<void>(fcntl(opened.fd(), F_SETFL, flags & ~O_NONBLOCK));
  }
  entry = std::move(opened);
  return HostOpen::kOpened;
}

// One read only, so the result may be less than count before the end of the file; a caller that
// needs a full buffer must loop until 0.
int64_t readHost(const HostHandle& file, void* dst, size_t count) {
  ssize_t n;
  do {
    n = read(file.fd(), dst, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) lastError = errno;
  return n;
}

bool rewindHost(const HostHandle& file) {
  return lseek(file.fd(), 0, SEEK_SET) == 0 ? true : fail();
}

bool makeHostFolder(const HostHandle& folder, std::string_view name, HostHandle& made) {
  if (!plainName(name)) {
    errno = EINVAL;
    return fail();
  }
  std::string n(name);
  // mkdirat fails on a name already taken, so a folder that was there before is not taken for a
  // new one. The process's umask cuts the 0777.
  if (mkdirat(folder.fd(), n.c_str(), 0777) != 0) return fail();
  HostInfo info;
  return openHostEntry(folder, name, true, made, info) == HostOpen::kOpened;
}

bool removeHostFile(const HostHandle& folder, std::string_view name) {
  if (!plainName(name)) {
    errno = EINVAL;
    return fail();
  }
  // Without AT_REMOVEDIR the call refuses folders.
  return unlinkat(folder.fd(), std::string(name).c_str(), 0) == 0 || fail();
}

bool beginHostFile(const HostHandle& folder, std::string_view name, uint32_t mode, HostWriter& w) {
  // A writer still in use must be committed or abandoned first: clearing it closes its descriptor
  // but leaves its new file in the folder.
  w = HostWriter{};
  if (!plainName(name)) {
    errno = EINVAL;
    return fail();
  }
  // A leading dot keeps the half-written file out of any DOS view.
  std::string newName = "." + std::string(name) + "." + std::to_string(getpid()) + ".new";
  int fd = openat(folder.fd(), newName.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode & 07777);
  if (fd < 0) return fail();
  w.file = HostHandle(fd);
  w.folderFd = folder.fd();
  w.newName = newName;
  w.targetName = std::string(name);
  return true;
}

bool writeHost(HostWriter& w, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // write may take only part of the bytes, so the loop goes on from where it stopped; an
  // interrupted call is simply repeated.
  while (count > 0) {
    ssize_t n = write(w.file.fd(), bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO is supplied for the error text.
      if (n == 0) errno = EIO;
      return fail();
    }
    bytes += n;
    count -= static_cast<size_t>(n);
    w.position += static_cast<uint64_t>(n);
  }
  return true;
}

bool skipHost(HostWriter& w, uint64_t count) {
  // Seeking past the end does not lengthen the file: after 100 bytes written and 4096 skipped,
  // position is 4196 but the file still has 100 bytes until more is written or placeFile sets its
  // size.
  if (lseek(w.file.fd(), static_cast<off_t>(count), SEEK_CUR) < 0) return fail();
  w.position += count;
  return true;
}

bool restartHostFile(HostWriter& w) {
  // Both steps are needed: truncating leaves the offset where it was, and the next write would
  // then leave a hole in front of it.
  if (ftruncate(w.file.fd(), 0) != 0 || lseek(w.file.fd(), 0, SEEK_SET) != 0) return fail();
  w.position = 0;
  return true;
}

namespace {

bool placeFile(HostWriter& w, bool sync) {
  // A hole at the end has no bytes yet to give the file its size.
  bool ok = ftruncate(w.file.fd(), static_cast<off_t>(w.position)) == 0 || fail();
  // The bytes are synced before the rename, so the target name is not given to contents that have
  // yet to reach the disk. Once a step has failed the later ones are skipped, and the old target
  // stays.
  ok = ok && (!sync || fsync(w.file.fd()) == 0 || fail());
  w.file = HostHandle();
  ok = ok &&
       (renameat(w.folderFd, w.newName.c_str(), w.folderFd, w.targetName.c_str()) == 0 || fail());
  if (!ok) unlinkat(w.folderFd, w.newName.c_str(), 0);
  // The writer is emptied on success and on failure alike, so calling abandonHostFile afterwards
  // does nothing.
  w = HostWriter{};
  return ok;
}

}  // namespace

bool commitHostFile(HostWriter& w) { return placeFile(w, true); }

bool placeHostFile(HostWriter& w) { return placeFile(w, false); }

void abandonHostFile(HostWriter& w) {
  // A folder descriptor of -1 marks a writer that was never begun or is already finished, with no
  // new file to remove.
  if (w.folderFd < 0) return;
  w.file = HostHandle();
  unlinkat(w.folderFd, w.newName.c_str(), 0);
  w = HostWriter{};
}

bool syncHostFiles(const HostHandle& folder) { return syncfs(folder.fd()) == 0 || fail(); }

std::string hostErrorText() { return lastError != 0 ? std::strerror(lastError) : "unknown error"; }

}  // namespace pc
