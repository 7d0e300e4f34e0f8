// The drives of the stand-in DOS: which host folder each letter maps, the
// current drive and each drive's current directory, and the resolver that
// turns a DOS path into a host entry. This is the unit that builds host
// paths and asks the host about directories and entries; nothing it opens,
// lists or returns lies outside a drive's folder. (The resolver itself is
// private to platform/: dos_drives_internal.h.)
//
// Drive letters map to host folders (QB_DRIVE_C ... QB_DRIVE_Z; C defaults
// to the host current directory). Paths use DOS rules: "\" separates ("/"
// does not, and no name holds one), an optional "X:" names the drive, a path
// without a leading separator starts at that drive's own current directory,
// and names are matched case-insensitively (see dos_names.h). A name or path
// that holds a character below 32 or DEL names nothing. Where one host folder holds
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

#include <cstdint>
#include <string>
#include <string_view>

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

#endif  // QUILLBANK_PLATFORM_DOS_DRIVES_H_
