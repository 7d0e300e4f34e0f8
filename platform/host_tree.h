// A host folder tree walked only beneath folders already opened: for tools
// that read an ordinary host tree (not a DOS drive) or write a new one.
// Every entry is opened relative to its folder's descriptor and never
// through a link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), is
// checked with fstat on the new descriptor, and is then read from that
// descriptor, never by name again. A file is written as a new file beside
// its name, created exclusively, then renamed over the name, so a link
// planted there is replaced, never followed.
#ifndef QUILLBANK_PLATFORM_HOST_TREE_H_
#define QUILLBANK_PLATFORM_HOST_TREE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// One open descriptor, closed with the handle.
class HostHandle {
 public:
  HostHandle() = default;
  explicit HostHandle(int fd) : fd_(fd) {}
  HostHandle(HostHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HostHandle& operator=(HostHandle&& other) noexcept;
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;
  ~HostHandle();

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class HostKind { kFile, kFolder, kLink, kOther };

// What fstat says of an open entry.
struct HostInfo {
  HostKind kind = HostKind::kOther;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t sizeBytes = 0;
  uint32_t mode = 0;  // permission bits
};

struct HostName {
  std::string name;
  HostKind kind = HostKind::kOther;  // as the folder holds it: a link is kLink
};

// Opens the folder at host path `path` (the one open by a whole path: the
// root a user names). False when it is no folder or cannot be opened.
[[nodiscard]] bool openHostFolder(std::string_view path, HostHandle& folder, HostInfo& info);

// The entries of an open folder but "." and "..", in byte order of their
// names. False when the folder cannot be read.
[[nodiscard]] bool listHostFolder(const HostHandle& folder, std::vector<HostName>& names);

enum class HostOpen {
  kOpened,
  kGone,       // nothing has that name (any more)
  kLink,       // it is a link: never followed
  kOtherKind,  // not the kind asked for (a folder for a file, a FIFO, ...)
  kRefused,    // the host refuses to open it (permissions, no descriptors)
};
// Opens the entry `name` of `folder` beneath it, never through a link: a
// folder when `wantFolder`, else an ordinary file for reading. `info` is
// from the new descriptor; `entry` stays closed unless kOpened.
[[nodiscard]] HostOpen openHostEntry(const HostHandle& folder, std::string_view name,
                                     bool wantFolder, HostHandle& entry, HostInfo& info);

// Reads up to `count` bytes of an open file: the number read, 0 at its end,
// -1 when the host refuses.
int64_t readHost(const HostHandle& file, void* dst, size_t count);
// Back to the first byte. False when the host refuses.
[[nodiscard]] bool rewindHost(const HostHandle& file);

// Makes the new folder `name` in `folder` and opens it. False when anything
// already has that name, or the host refuses.
[[nodiscard]] bool makeHostFolder(const HostHandle& folder, std::string_view name,
                                  HostHandle& made);

// Removes the file `name` of `folder` (a link: the link itself). False when
// there is none or the host refuses.
[[nodiscard]] bool removeHostFile(const HostHandle& folder, std::string_view name);

// A file being written: the new file beside its name, put in place by
// commitHostFile.
struct HostWriter {
  HostHandle file;
  int folderFd = -1;  // the folder's, borrowed: it outlives the writer
  std::string newName;
  std::string targetName;
  uint64_t position = 0;
};
// Starts writing the file `name` of `folder` with permission bits `mode`.
// False when the new file cannot be made.
[[nodiscard]] bool beginHostFile(const HostHandle& folder, std::string_view name, uint32_t mode,
                                 HostWriter& w);
[[nodiscard]] bool writeHost(HostWriter& w, const void* data, size_t count);
// Moves on by `count` bytes without writing them: a hole that reads as NULs.
[[nodiscard]] bool skipHost(HostWriter& w, uint64_t count);
// Empties the new file, to write it again from the start.
[[nodiscard]] bool restartHostFile(HostWriter& w);
// Puts the new file in place of `name`, whatever stands there. False (the
// new file removed) when the host refuses.
[[nodiscard]] bool commitHostFile(HostWriter& w);
// Puts the new file in place as commitHostFile does, without waiting for
// its bytes to reach the disk: for many files written at once, which
// syncHostFiles then makes durable together.
[[nodiscard]] bool placeHostFile(HostWriter& w);
// Removes the new file; `name` stays as it was.
void abandonHostFile(HostWriter& w);
// Waits until everything written on the file system that holds `folder`
// (its files, names and folders) is on the disk. False when the host refuses.
[[nodiscard]] bool syncHostFiles(const HostHandle& folder);

// The host's words for the last failure of a call above.
std::string hostErrorText();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_HOST_TREE_H_
