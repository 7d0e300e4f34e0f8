// The drives of the stand-in DOS: which host folder each letter maps, the
// current drive and each drive's current directory, and the resolver that
// turns a DOS path into a host entry. This is the unit that builds host
// paths and asks the host about directories and entries; nothing it opens,
// lists or returns lies outside a drive's folder.
//
// Drive letters map to host folders (QB_DRIVE_C ... QB_DRIVE_Z; C defaults
// to the host current directory). Paths use DOS rules: "\" separates ("/"
// does not, and no name holds one), an optional "X:" names the drive, a path
// without a leading separator starts at that drive's own current directory,
// and names are matched case-insensitively (see dos_names.h). A name or path
// that holds a character below 32 names nothing. Where one host folder holds
// several names of the same DOS name, the one written in capitals is the DOS
// entry (else the first in byte order); the others are not seen at all.
//
// Nothing can be reached outside a drive's folder: ".." stops at the root.
// A link is followed only where its target obeys the rules of a name: every
// component of the target, read from the link, is one the DOS view shows
// (it fits 8.3, it is the host name that holds its DOS name, and its folder
// can be read), and the target stays inside the drive (an absolute target
// too, once it enters the drive's folder). The path so checked holds no
// link, and is opened beneath the drive's folder with every link refused,
// so what was checked is what is opened. What is opened is what is then
// read, listed or examined: a descriptor, never the name again. Only regular
// files and directories exist for DOS, and only those the server's own user
// can read: anything else (a FIFO, a device, an unreadable file) is missing.
//
// Each folder's names are read once per change of the folder (see
// dos_folders.h); modes, owners and contents are checked on the opened
// entry every time.
//
// Attributes of host files: directory for a host directory; read-only when
// the owner has no write permission (an open for writing also fails when the
// process cannot write the file); system when the sticky bit is set
// (chmod +t); archive for every ordinary file. No entry is hidden: what the
// server cannot read does not exist.
#ifndef QUILLBANK_PLATFORM_DOS_DRIVES_H_
#define QUILLBANK_PLATFORM_DOS_DRIVES_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace pc {

// Tests: forget every drive; C becomes the current drive (unmapped).
void resetDrives();
// Maps a drive: false when the host folder is not a folder.
[[nodiscard]] bool mapDrive(char letter, std::string_view hostFolder);
// The host folder of a mapped drive (0 = A); empty when it is not mapped.
std::string driveFolder(uint8_t drive);

// Drives are numbered 0 = A, 1 = B, 2 = C, ...
uint8_t currentDrive();
// kDosInvalidDrive when the drive is not mapped.
[[nodiscard]] int16_t setCurrentDrive(uint8_t drive);
// `drive`: 0 = the current drive, 1 = A, 2 = B, ... The directory comes
// without drive and without leading backslash, in upper case ("" = root).
// kDosInvalidDrive when the drive is not mapped.
[[nodiscard]] int16_t getCurrentDirectory(uint8_t drive, std::string& directory);
// Changes the current directory of the path's drive (the current drive when
// it names none); does not change which drive is current. "X:" alone
// changes nothing. kDosPathNotFound when the directory does not exist (an
// empty path included), kDosInvalidDrive when the drive is not mapped.
[[nodiscard]] int16_t changeDir(std::string_view path);

// The host path of a DOS path that names an existing file or directory
// (links inside the drive followed). kDosFileNotFound, kDosPathNotFound or
// kDosInvalidDrive as for opening it.
[[nodiscard]] int16_t hostPathOf(std::string_view path, std::string& hostPath);

}  // namespace pc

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

#endif  // QUILLBANK_PLATFORM_DOS_DRIVES_H_
