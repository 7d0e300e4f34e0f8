// The resolver of DOS paths to host entries beneath a drive's folder, for
// the other DOS units; private to platform/ (see dos_drives.h for the rules).
#ifndef QUILLBANK_PLATFORM_DOS_DRIVES_INTERNAL_H_
#define QUILLBANK_PLATFORM_DOS_DRIVES_INTERNAL_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_drives.h"

// The resolver, for the other DOS units.
namespace pc::dosfs {

struct Drive {
  bool mapped = false;
  std::string root;              // canonical host folder
  int rootFd = -1;               // that folder, opened once when mapped
  std::vector<std::string> cwd;  // DOS names from the root
};

constexpr int kDriveCount = 26;
Drive& drive(int index);  // 0 = A; REQUIRES: 0 <= index < kDriveCount

struct Path {
  int drive = 0;
  std::vector<std::string> parts;  // normalized DOS names from the root
};
// Splits drive and components; ".." stops at the root. kDosInvalidDrive
// when the drive is not mapped.
[[nodiscard]] int16_t parse(std::string_view path, Path& out);

// Entries are named by their host path below the drive's folder: host names
// joined by "/", "" for the folder itself.
std::string joinHost(const std::string& relDir, const std::string& hostName);
// The full host path of an entry, for the host's messages and a child's
// environment; never opened by name again.
std::string fullHostPath(const Drive& d, const std::string& rel);

// Opens `rel` beneath the drive's folder with `flags` (O_CLOEXEC, O_NOCTTY
// and O_NONBLOCK added), refusing any link on the way (ELOOP): `rel` is a
// path the resolver walked. The descriptor, or -1 with errno set.
int openBeneath(const Drive& d, const std::string& rel, int flags, unsigned mode = 0);
// Whether an open descriptor is something DOS sees (a regular file or a
// directory the server can read); fills `st`.
bool usable(int fd, struct stat& st);

// The host directory of the first `count` parts, links replaced by their
// targets. kDosPathNotFound when a component is missing or not a directory.
[[nodiscard]] int16_t walkDirectory(const Drive& d, const std::vector<std::string>& parts,
                                    size_t count, std::string& relDir);

// One entry of a host directory as DOS sees it.
struct Entry {
  std::string dosName;
  std::string rel;  // the entry itself (a link, not its target)
  struct stat st;   // of the link's target for a link
};
// The entries of a host directory that DOS sees and that match a normalized
// pattern, in the order of their DOS names. Only the entries that match are
// opened.
std::vector<Entry> listDirectory(const Drive& d, const std::string& relDir,
                                 std::string_view pattern = "*.*");

uint8_t attributesOf(const struct stat& st);

// Where a DOS path of an existing or a new entry lies.
struct Place {
  int drive = 0;
  std::string relDir;
  std::string dosName;   // the last component; "" for a drive's root
  std::string hostName;  // "" when no entry of that name exists
  bool link = false;     // hostName is a link
};
// kDosPathNotFound when a directory on the way is missing,
// kDosInvalidDrive when the drive is not mapped.
[[nodiscard]] int16_t locate(std::string_view path, Place& out);
// The host path below the drive's folder of what a located path names, its
// link followed; false when there is no entry or its link leads to nothing
// DOS sees.
[[nodiscard]] bool targetOf(const Place& place, std::string& rel);

// An existing file or directory named by a DOS path, opened with `flags`
// (O_PATH to examine it only); `fd` is the caller's to close.
// kDosFileNotFound when there is none (nothing DOS sees, see above),
// kDosAccessDenied when it exists but the host refuses this open.
[[nodiscard]] int16_t openExisting(std::string_view path, int flags, int& fd, struct stat& st);

// Removes the host entry of a located file. 0, or -1 with errno set.
int removeEntry(const Place& place);

// Maps every QB_DRIVE_x, C defaulting to the host current directory. 0, or
// an exit code after a message on standard error.
[[nodiscard]] int mapDrivesFromEnvironment();
// Makes the host current directory, seen on drive C, current. 0, or an exit
// code after a message on standard error when it does not lie inside C's
// folder or has a component that does not fit 8.3.
[[nodiscard]] int enterHostCurrentDirectory();

}  // namespace pc::dosfs

#endif  // QUILLBANK_PLATFORM_DOS_DRIVES_INTERNAL_H_
