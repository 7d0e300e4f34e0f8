// The drives of the stand-in DOS: which host folder each letter maps, the
// current drive and each drive's current directory, and the resolver that
// turns a DOS path into a host entry. This is the unit that builds host
// paths and asks the host about directories and entries; nothing it returns
// lies outside a drive's folder.
//
// Drive letters map to host folders (QB_DRIVE_C ... QB_DRIVE_Z; C defaults
// to the host current directory). Paths use DOS rules: "\" separates ("/"
// does not, and no name holds one), an optional "X:" names the drive, a path
// without a leading separator starts at that drive's own current directory,
// and names are matched case-insensitively (see dos_names.h). When two host
// names differ only in case, the first one in the directory's order is the
// one DOS sees.
//
// Nothing can be reached outside a drive's folder: ".." stops at the root,
// a host path is only ever built from names read out of the mapped folders,
// and a link whose target lies outside its drive's folder does not exist.
//
// Attributes of host files: directory for a host directory; read-only when
// the owner has no write permission (an open for writing also fails when the
// process cannot write the file); hidden when the owner has no read
// permission; system when the sticky bit is set (chmod +t); archive for
// every ordinary file.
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

// Host path of a directory given by DOS names. kDosPathNotFound when a
// component is missing or not a directory.
[[nodiscard]] int16_t walkDirectory(const Drive& d, const std::vector<std::string>& parts,
                                    size_t count, std::string& host);

// One entry of a host directory as DOS sees it.
struct Entry {
  std::string dosName;
  std::string hostPath;
  struct stat st;  // of the link's target for a link
};
// Entries of a host directory in its own order, without names that do not
// fit, duplicates by case, dangling links and links leading outside `root`.
std::vector<Entry> listDirectory(const std::string& root, const std::string& hostDir);
bool findEntry(const std::string& root, const std::string& hostDir, std::string_view dosName,
               Entry& out);

uint8_t attributesOf(const struct stat& st);

// An existing file or directory named by a DOS path.
[[nodiscard]] int16_t resolveExisting(std::string_view path, Entry& out);

// The status of a host entry that the resolver returned; false when it has
// gone since.
bool statusOf(const std::string& hostPath, struct stat& st);

// Maps every QB_DRIVE_x, C defaulting to the host current directory. 0, or
// an exit code after a message on standard error.
[[nodiscard]] int mapDrivesFromEnvironment();
// Makes the host current directory, seen on drive C, current. 0, or an exit
// code after a message on standard error when it does not lie inside C's
// folder or has a component that does not fit 8.3.
[[nodiscard]] int enterHostCurrentDirectory();

}  // namespace pc::dosfs

#endif  // QUILLBANK_PLATFORM_DOS_DRIVES_H_
