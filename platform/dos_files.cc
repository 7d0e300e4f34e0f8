// Byte files, text files and erase.
#include "platform/dos_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_names.h"
#include "platform/dos_program.h"

namespace pc {
namespace {

// Stored as given by setFileMode, without a range check; openFile is where a value above 2 is
// turned down, with kDosInvalidAccess.
uint8_t mode = 2;
// Set by writeAll and commitReplacement and cleared by resetFiles alone, so writeErrorText still
// names an old failure after later writes have succeeded.
int lastWriteError = 0;  // errno of the last failed write

// Reads errno, so it has to run before another host call can change it; beginReplacement takes the
// code before it closes its folder for this reason. EEXIST counts as denied because it comes from
// an exclusive create that met an entry already there.
int16_t fromErrno(int16_t fallback) {
  switch (errno) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EROFS:
    case EEXIST:
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyFiles;
    default:
      return fallback;
  }
}

// An existing ordinary file, opened with `flags`. One open for writing also
// needs the owner's write permission (the read-only attribute).
int16_t openOrdinary(std::string_view path, int flags, bool needsWrite, int& fd) {
  struct stat st;
  if (int16_t rc = dosfs::openExisting(path, flags, fd, st); rc != kDosOk) return rc;
  if (!S_ISREG(st.st_mode) || (needsWrite && (dosfs::attributesOf(st) & kAttrReadOnly) != 0)) {
    // The refusal comes after the open, so the descriptor has to be given back. Setting fd to -1
    // matters to openFile, which passes file.fd itself: the ByteFile must not keep the number of a
    // closed descriptor.
    close(fd);
    fd = -1;
    return kDosAccessDenied;
  }
  return kDosOk;
}

// The host may take fewer bytes than asked: of 128 bytes with 100 taken, the next round sends the
// remaining 28. A result of 0 is treated as EIO, since it sets no errno and would otherwise keep
// the loop going for ever.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastWriteError = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int16_t writeOut(TextFile& file) {
  if (file.used == 0) return kDosOk;
  bool ok = writeAll(file.fd, file.buffer, file.used);
  // Emptied after a failure too. Part of the bytes may already be in the file, and a later
  // flushText or closeText would write them a second time.
  file.used = 0;
  return ok ? kDosOk : kDosWriteFault;
}

// The disk cache beneath the text buffers: a text file open for reading
// has a block of its own that is read from the host in one call and fills
// its 128-byte buffer, so a document costs a host read per block, not per
// 128 bytes. A file that finds every block taken reads the host directly.
constexpr size_t kReadAheadBytes = 16 * 1024;
constexpr int kReadAheadBlocks = 4;

// A block is free when fd is -1. Otherwise bytes[pos] up to bytes[used] have been read from the
// host but not yet copied to the file's own buffer, so the descriptor's host offset runs ahead of
// what the text reader has seen.
struct ReadAhead {
  int fd = -1;
  size_t pos = 0;
  size_t used = 0;
  uint8_t bytes[kReadAheadBytes];
};
ReadAhead readAhead[kReadAheadBlocks];

// Called with -1 it finds a free block, because free blocks carry that number.
ReadAhead* readAheadOf(int fd) {
  for (ReadAhead& b : readAhead) {
    if (b.fd == fd) return &b;
  }
  return nullptr;
}

void claimReadAhead(int fd) {
  // A block still bound to this descriptor belongs to a file that was never
  // closed; its bytes are not this file's.
  ReadAhead* b = readAheadOf(fd);
  if (b == nullptr) b = readAheadOf(-1);
  if (b == nullptr) return;
  // With pos equal to used the block counts as drained, so the first fillText goes to the host.
  b->fd = fd;
  b->pos = 0;
  b->used = 0;
}

void releaseReadAhead(int fd) {
  if (ReadAhead* b = readAheadOf(fd)) b->fd = -1;
}

ssize_t hostRead(int fd, void* dst, size_t count) {
  ssize_t n;
  do {
    n = read(fd, dst, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Makes a byte available for reading; false at the end or on an error.
bool fillText(TextFile& file) {
  // Unread bytes in the buffer are served before anything else. A stored error then blocks further
  // host reads until peekTextChar has reported and cleared it, so textEof and peekTextRun cannot
  // lose it.
  if (file.pos < file.used) return true;
  if (file.fd < 0 || file.writing || file.error != 0) return false;
  file.pos = 0;
  file.used = 0;
  ReadAhead* b = readAheadOf(file.fd);
  if (b == nullptr) {
    ssize_t n = hostRead(file.fd, file.buffer, sizeof file.buffer);
    if (n < 0) file.error = kDosReadFault;
    if (n > 0) file.used = static_cast<uint16_t>(n);
    return n > 0;
  }
  // The block is refilled only once drained. A 300-byte file read whole into the block fills the
  // buffer with 128, 128 and then 44 bytes; the next call gets 0 from the host and returns false.
  // As pos and used are then both 0, a later call asks the host again.
  if (b->pos == b->used) {
    ssize_t n = hostRead(file.fd, b->bytes, sizeof b->bytes);
    b->pos = 0;
    b->used = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0) file.error = kDosReadFault;
  }
  size_t n = std::min(b->used - b->pos, sizeof file.buffer);
  std::memcpy(file.buffer, b->bytes + b->pos, n);
  b->pos += n;
  file.used = static_cast<uint16_t>(n);
  return n > 0;
}

// Drops whatever the buffer holds, so pending output must be written first. An fd of -1 marks the
// file closed.
void startText(TextFile& file, int fd, bool writing) {
  file.fd = fd;
  file.writing = writing;
  file.used = 0;
  file.pos = 0;
  file.error = 0;
  file.endsMidLine = false;
}

}  // namespace

void resetFiles() {
  mode = 2;
  // The blocks are only unbound: no descriptor is closed, and bytes read ahead are forgotten.
  for (ReadAhead& b : readAhead) b.fd = -1;
  lastWriteError = 0;
}

uint8_t fileMode() { return mode; }
void setFileMode(uint8_t m) { mode = m; }

// Byte files.

int16_t openFile(ByteFile& file, std::string_view path) {
  file.fd = -1;
  int flags;
  switch (mode) {
    case 0:
      flags = O_RDONLY;
      break;
    case 1:
      flags = O_WRONLY;
      break;
    case 2:
      flags = O_RDWR;
      break;
    default:
      return kDosInvalidAccess;
  }
  std::string self = programPath();
  // The running executable is matched by its exact path and opened by it, without the DOS resolver
  // or its read-only check. In mode 1 or 2 the host normally refuses to open a running program for
  // writing (ETXTBSY), which fromErrno turns into kDosAccessDenied.
  if (!path.empty() && path == self) {
    file.fd = open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    return file.fd >= 0 ? kDosOk : fromErrno(kDosAccessDenied);
  }
  return openOrdinary(path, flags, mode != 0, file.fd);
}

int16_t readFile(ByteFile& file, void* dst, uint32_t count, uint32_t& bytesRead) {
  bytesRead = 0;
  if (file.fd < 0) return kDosFileNotOpen;
  auto* out = static_cast<uint8_t*>(dst);
  while (bytesRead < count) {
    ssize_t n = read(file.fd, out + bytesRead, count - bytesRead);
    if (n < 0 && errno == EINTR) continue;
    // EBADF on an open file means it was opened write-only (mode 1). Bytes read before a failure
    // stay counted in bytesRead.
    if (n < 0) return errno == EBADF ? kDosAccessDenied : kDosReadFault;
    if (n == 0) break;
    bytesRead += static_cast<uint32_t>(n);
  }
  return kDosOk;
}

int16_t seekFile(ByteFile& file, int32_t position) {
  if (file.fd < 0) return kDosFileNotOpen;
  // A position beyond the end is accepted; a read from there returns kDosOk with 0 bytes.
  if (position < 0 || lseek(file.fd, position, SEEK_SET) < 0) return kDosSeekError;
  return kDosOk;
}

int16_t fileSize(ByteFile& file, int32_t& size) {
  if (file.fd < 0) return kDosFileNotOpen;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return kDosReadFault;
  // Clamped to what the result can hold: a 3 GiB file reports 2147483647.
  size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  return kDosOk;
}

int16_t closeFile(ByteFile& file) {
  if (file.fd < 0) return kDosFileNotOpen;
  close(file.fd);
  file.fd = -1;
  return kDosOk;
}

// Text files.

int16_t openText(TextFile& file, std::string_view path) {
  int fd = -1;
  file.fd = -1;
  if (int16_t rc = openOrdinary(path, O_RDONLY, false, fd); rc != kDosOk) return rc;
  startText(file, fd, false);
  // Claimed for reading only; files opened for writing go without a block.
  claimReadAhead(fd);
  return kDosOk;
}

int16_t rewriteText(TextFile& file, std::string_view path) {
  file.fd = -1;
  dosfs::Place place;
  if (int16_t rc = dosfs::locate(path, place); rc != kDosOk) return rc;
  if (place.dosName.empty()) return kDosAccessDenied;
  int fd = -1;
  if (!place.hostName.empty()) {
    // Cut only once the descriptor shows an ordinary file DOS may write.
    // A host name that DOS does not see is still taken: nothing is created over it.
    if (int16_t rc = openOrdinary(path, O_WRONLY, true, fd); rc != kDosOk) {
      // The entry exists on the host, so "not found" here means that DOS does not see it. Passing
      // that code on would tell the caller that the name is free.
      return rc == kDosFileNotFound ? kDosAccessDenied : rc;
    }
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      return kDosWriteFault;
    }
  } else {
    if (!dosfs::creatable(place.dosName)) return kDosPathNotFound;
    // O_EXCL: never follow a link that DOS does not see.
    fd = dosfs::openBeneath(dosfs::drive(place.drive), dosfs::joinHost(place.relDir, place.dosName),
                            O_WRONLY | O_CREAT | O_EXCL, 0666);
    // If another process creates the name after locate looked, O_EXCL fails with EEXIST and the
    // caller gets kDosAccessDenied.
    if (fd < 0) return fromErrno(kDosAccessDenied);
  }
  startText(file, fd, true);
  return kDosOk;
}

int16_t appendText(TextFile& file, std::string_view path) {
  int fd = -1;
  file.fd = -1;
  // O_APPEND: every write lands at the end as it is then, so a file that
  // another process cut or appended to meanwhile gets no hole and no overlap.
  if (int16_t rc = openOrdinary(path, O_RDWR | O_APPEND, true, fd); rc != kDosOk) return rc;
  off_t size = lseek(fd, 0, SEEK_END);
  // With 300 bytes the tail starts at 172. A byte 26 at index 100 of it gives kept 100 and a cut
  // at 272. A file of 128 bytes or fewer is looked at whole.
  off_t tail = size > 128 ? size - 128 : 0;
  uint8_t last[128];
  ssize_t n = size > 0 ? pread(fd, last, static_cast<size_t>(size - tail), tail) : 0;
  if (size < 0 || n < 0) {
    close(fd);
    return kDosReadFault;
  }
  ssize_t kept = n;
  if (const void* mark = std::memchr(last, 26, static_cast<size_t>(n))) {
    kept = static_cast<const uint8_t*>(mark) - last;
    off_t cut = tail + kept;
    if (ftruncate(fd, cut) != 0) {
      close(fd);
      return kDosWriteFault;
    }
  }
  if (lseek(fd, 0, SEEK_END) < 0) {
    close(fd);
    return kDosSeekError;
  }
  uint8_t lastByte = kept > 0 ? last[kept - 1] : '\n';
  // When the cut falls on the first byte of the tail, the new last byte lies in front of it: for
  // 300 bytes cut at 172 it is read from offset 171. A file left empty keeps the line feed and so
  // does not count as ending mid-line.
  if (kept == 0 && tail > 0 && pread(fd, &lastByte, 1, tail - 1) != 1) lastByte = '\n';
  startText(file, fd, true);
  // Set after startText, which clears it.
  file.endsMidLine = lastByte != '\n';
  return kDosOk;
}

bool textEof(TextFile& file) {
  if (file.writing || !fillText(file)) return true;
  return file.buffer[file.pos] == 26;
}

int16_t peekTextChar(TextFile& file, char& c) {
  c = 26;
  if (file.fd < 0) return kDosFileNotOpen;
  if (file.writing) return kDosAccessDenied;
  // At a plain end error is 0, c stays 26 and that 0 is the result. A read failure is handed out
  // once and cleared, so the next call tries the host again.
  if (!fillText(file)) {
    int16_t rc = file.error;
    file.error = 0;
    return rc;
  }
  c = static_cast<char>(file.buffer[file.pos]);
  return kDosOk;
}

// The view points into file.buffer and does not move pos; the caller passes what it used to
// skipText. The next refill overwrites the bytes, so the view must not be kept across further
// reads.
std::string_view peekTextRun(TextFile& file) {
  if (file.fd < 0 || file.writing || !fillText(file)) return {};
  const char* run = reinterpret_cast<const char*>(file.buffer + file.pos);
  size_t size = file.used - file.pos;
  if (const void* mark = std::memchr(run, 26, size)) size = static_cast<const char*>(mark) - run;
  return std::string_view(run, size);
}

void skipText(TextFile& file, size_t count) {
  // The clamp stops at the end of the buffer and takes no notice of a byte 26, so count must not
  // exceed the length of the run.
  file.pos = static_cast<uint16_t>(std::min<size_t>(file.pos + count, file.used));
}

int16_t readTextChar(TextFile& file, char& c) {
  int16_t rc = peekTextChar(file, c);
  if (rc == kDosOk && c != 26 && file.pos < file.used) ++file.pos;
  return rc;
}

int16_t writeText(TextFile& file, std::string_view text) {
  if (file.fd < 0) return kDosFileNotOpen;
  if (!file.writing) return kDosAccessDenied;
  if (text.empty()) return kDosOk;
  // With 100 bytes buffered, a text of 50 sends the 100 out and is then buffered; a text of 200
  // follows them straight to the host. If writing the old bytes fails, the new text is not taken.
  // 78 and 50 make exactly 128, which fits and is written at once below.
  if (file.used + text.size() > sizeof file.buffer) {
    if (int16_t rc = writeOut(file); rc != kDosOk) return rc;
    if (text.size() >= sizeof file.buffer) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
      return writeAll(file.fd, bytes, text.size()) ? kDosOk : kDosWriteFault;
    }
  }
  std::memcpy(file.buffer + file.used, text.data(), text.size());
  file.used = static_cast<uint16_t>(file.used + text.size());
  if (file.used == sizeof file.buffer) return writeOut(file);
  return kDosOk;
}

int16_t flushText(TextFile& file) {
  if (file.fd < 0) return kDosFileNotOpen;
  if (!file.writing) return kDosAccessDenied;
  // Hands the bytes to the host without an fsync; commitReplacement is where a sync is made.
  return writeOut(file);
}

bool sameFile(const TextFile& a, const TextFile& b) {
  struct stat sa, sb;
  if (a.fd < 0 || b.fd < 0 || fstat(a.fd, &sa) != 0 || fstat(b.fd, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool sameFile(const ByteFile& a, const TextFile& b) {
  struct stat sa, sb;
  if (a.fd < 0 || b.fd < 0 || fstat(a.fd, &sa) != 0 || fstat(b.fd, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int16_t textFileSize(const TextFile& file, int64_t& size) {
  if (file.fd < 0) return kDosFileNotOpen;
  struct stat st;
  // Text still in the write buffer is not counted until it has been written out.
  if (fstat(file.fd, &st) != 0) return kDosReadFault;
  size = st.st_size;
  return kDosOk;
}

int16_t beginReplacement(FileReplacement& r, std::string_view path, const ByteFile& original) {
  // Overwrites r without closing anything, so an earlier replacement in it must have been
  // committed or abandoned.
  r = FileReplacement{};
  struct stat st;
  if (original.fd < 0) return kDosFileNotOpen;
  if (fstat(original.fd, &st) != 0) return kDosReadFault;
  if (!S_ISREG(st.st_mode) || (dosfs::attributesOf(st) & kAttrReadOnly) != 0) {
    return kDosAccessDenied;
  }
  // The entry's name as the folder holds it now, whatever it has become.
  dosfs::Place place;
  if (int16_t rc = dosfs::locate(path, place); rc != kDosOk) return rc;
  if (place.hostName.empty()) return kDosFileNotFound;
  // The folder is held open until commit or abandon, so that the create, rename and unlink all act
  // in the same folder even if its path changes meanwhile.
  int dir = dosfs::openBeneath(dosfs::drive(place.drive), place.relDir, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return kDosPathNotFound;
  // A leading dot: no DOS name, so the server never serves it half written.
  std::string name = "." + place.hostName + "." + std::to_string(getpid()) + ".new";
  // For MENU.TXT and process 1234 the name is ".MENU.TXT.1234.new". If that entry already exists,
  // O_EXCL makes the call fail with kDosAccessDenied.
  int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  st.st_mode & 07777);
  if (fd < 0) {
    int16_t rc = fromErrno(kDosAccessDenied);
    close(dir);
    return rc;
  }
  // The old file's permissions and, where we may, its owner: the umask and
  // our user must not change who can read a menu.
  static_cast<void>(fchmod(fd, st.st_mode & 07777));
  if (st.st_uid != geteuid() || st.st_gid != getegid()) {
    static_cast<void>(fchown(fd, st.st_uid, st.st_gid));
  }
  // Filled in only after every step that can fail, so after an error directoryFd is still -1 and
  // commitReplacement and abandonReplacement leave the disk alone.
  r.directoryFd = dir;
  r.newName = name;
  r.targetName = place.hostName;
  startText(r.file, fd, true);
  return kDosOk;
}

int16_t commitReplacement(FileReplacement& r) {
  if (r.directoryFd < 0) return kDosFileNotOpen;
  bool ok = writeOut(r.file) == kDosOk;
  // Synced before the rename, so that the name does not pass to contents the disk has not yet
  // taken. Here and at the close "&& ok" stands last, so both calls run even after an earlier
  // failure and the descriptor is closed.
  ok = fsync(r.file.fd) == 0 && ok;
  ok = close(r.file.fd) == 0 && ok;
  startText(r.file, -1, false);
  if (ok) ok = renameat(r.directoryFd, r.newName.c_str(), r.directoryFd, r.targetName.c_str()) == 0;
  if (!ok) {
    lastWriteError = errno != 0 ? errno : EIO;
    unlinkat(r.directoryFd, r.newName.c_str(), 0);
  }
  close(r.directoryFd);
  r = FileReplacement{};
  return ok ? kDosOk : kDosWriteFault;
}

void abandonReplacement(FileReplacement& r) {
  // Does nothing when no replacement is begun or it was already committed, as commitReplacement
  // resets r. Buffered text is dropped.
  if (r.directoryFd < 0) return;
  if (r.file.fd >= 0) close(r.file.fd);
  unlinkat(r.directoryFd, r.newName.c_str(), 0);
  close(r.directoryFd);
  r = FileReplacement{};
}

std::string writeErrorText() { return lastWriteError != 0 ? std::strerror(lastWriteError) : ""; }

int16_t writeTextLine(TextFile& file, std::string_view text) {
  if (int16_t rc = writeText(file, text); rc != kDosOk) return rc;
  // Text and line end are separate writes: 127 characters in an empty buffer leave room for one
  // byte, so they go out first and CR LF waits in the buffer.
  return writeText(file, "\r\n");
}

int16_t closeText(TextFile& file) {
  if (file.fd < 0) return kDosFileNotOpen;
  int16_t rc = file.writing ? writeOut(file) : kDosOk;
  // Done while file.fd still holds the number. The host hands closed numbers out again, and a
  // block left bound would stay taken.
  releaseReadAhead(file.fd);
  if (close(file.fd) != 0 && rc == kDosOk && file.writing) rc = kDosWriteFault;
  startText(file, -1, false);
  return rc;
}

int16_t eraseFile(std::string_view path) {
  int fd = -1;
  // O_PATH needs no read permission on the file; the open serves to refuse directories and
  // read-only files before the entry is removed.
  if (int16_t rc = openOrdinary(path, O_PATH, true, fd); rc != kDosOk) return rc;
  close(fd);
  dosfs::Place place;
  if (int16_t rc = dosfs::locate(path, place); rc != kDosOk) return rc;
  if (place.hostName.empty()) return kDosFileNotFound;
  return dosfs::removeEntry(place) == 0 ? kDosOk : fromErrno(kDosAccessDenied);
}

namespace {

FileStamp stampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  // Widened before multiplying, so the product is computed in 64 bits: 5 s and 7 ns give
  // 5000000007.
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.links = st.st_nlink;
  return stamp;
}

}  // namespace

int16_t fileStamp(std::string_view path, FileStamp& stamp) {
  stamp = FileStamp{};
  int fd = -1;
  if (int16_t rc = openOrdinary(path, O_PATH, false, fd); rc != kDosOk) return rc;
  struct stat st;
  int rc = fstat(fd, &st);
  close(fd);
  if (rc != 0) return kDosFileNotFound;
  stamp = stampOf(st);
  return kDosOk;
}

namespace {

int16_t stampOfDescriptor(int fd, FileStamp& stamp) {
  stamp = FileStamp{};
  struct stat st;
  // A failed fstat gives the same code as a closed file, and the stamp is then all zero.
  if (fd < 0 || fstat(fd, &st) != 0) return kDosFileNotOpen;
  stamp = stampOf(st);
  return kDosOk;
}

bool descriptorNamed(int fd, std::string_view dosName) {
  if (fd < 0) return false;
  // The kernel's name of what the descriptor holds: the end of every link.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target);
  // readlink cuts a long name without saying so, so a full buffer is taken as cut and refused. It
  // adds no NUL either, which is why the length is passed on.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return false;
  std::string_view path(target, static_cast<size_t>(n));
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  return dosfs::dosNameOf(name) == dosfs::normalize(dosName);
}

}  // namespace

int16_t openedStamp(const TextFile& file, FileStamp& stamp) {
  return stampOfDescriptor(file.fd, stamp);
}
int16_t openedStamp(const ByteFile& file, FileStamp& stamp) {
  return stampOfDescriptor(file.fd, stamp);
}
bool openedFileNamed(const TextFile& file, std::string_view dosName) {
  return descriptorNamed(file.fd, dosName);
}
bool openedFileNamed(const ByteFile& file, std::string_view dosName) {
  return descriptorNamed(file.fd, dosName);
}

bool openedAtOnly(const TextFile& file, std::string_view path) {
  struct stat opened;
  // A link count of 0, for a file deleted since it was opened, is refused as well as a count above
  // 1.
  if (file.fd < 0 || fstat(file.fd, &opened) != 0 || opened.st_nlink != 1) return false;
  dosfs::Place place;
  if (dosfs::locate(path, place) != kDosOk || place.hostName.empty()) return false;
  int dir = dosfs::openBeneath(dosfs::drive(place.drive), place.relDir, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  struct stat entry;
  // A link at the name is looked at itself, so it fails the ordinary-file test. A file put there
  // after the open has another inode and fails the comparison.
  int rc = fstatat(dir, place.hostName.c_str(), &entry, AT_SYMLINK_NOFOLLOW);
  close(dir);
  return rc == 0 && S_ISREG(entry.st_mode) && entry.st_dev == opened.st_dev &&
         entry.st_ino == opened.st_ino;
}

}  // namespace pc
