// DOS services of the stand-in PC, over host folders.
//
// Drive letters map to host folders (QB_DRIVE_C ... QB_DRIVE_Z; C defaults
// to the host current directory). Paths use DOS rules: "\" separates ("/"
// does not, and no name holds one), an optional "X:" names the drive, a path
// without a leading separator starts at that drive's own current directory,
// and names are matched case-insensitively. Only host names that fit 8.3
// exist for DOS (base of 1 to 8 characters, an optional extension of 1 to 3,
// one dot at most, not leading, no blank or character DOS forbids), in upper
// case. A requested name is cut to 8 + 3 before the lookup, so WAISPLUSX finds
// WAISPLUS. When two host names differ only in case, the first one in the
// directory's order is the one DOS sees.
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
//
// Every service reports failure as a DOS error code (0 = success), never by
// an exception. Every host file is opened close-on-exec.
#ifndef QUILLBANK_PLATFORM_DOS_H_
#define QUILLBANK_PLATFORM_DOS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// DOS error codes.
constexpr int16_t kDosOk = 0;
constexpr int16_t kDosFileNotFound = 2;
constexpr int16_t kDosPathNotFound = 3;
constexpr int16_t kDosTooManyFiles = 4;
constexpr int16_t kDosAccessDenied = 5;
constexpr int16_t kDosInvalidHandle = 6;
constexpr int16_t kDosNotEnoughMemory = 8;
constexpr int16_t kDosInvalidBlock = 9;
constexpr int16_t kDosBadFormat = 11;
constexpr int16_t kDosInvalidAccess = 12;
constexpr int16_t kDosInvalidDrive = 15;
constexpr int16_t kDosNoMoreFiles = 18;
constexpr int16_t kDosSeekError = 25;
constexpr int16_t kDosWriteFault = 29;
constexpr int16_t kDosReadFault = 30;
constexpr int16_t kDosFileNotOpen = 103;

// File attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Boot: maps the drives from the environment, makes the host current
// directory (seen on drive C) current, and sets COMSPEC to qbshell next to
// the running executable when it is unset. Returns 0, or a non-zero exit
// code after a message on standard error (a QB_DRIVE_x that is not a
// folder, or a host current directory that does not lie inside C's folder
// or has a component that does not fit 8.3).
int bootDos();
// The same for a program that execProgram started: the drives come from
// QB_DRIVE_x and the current drive and directories from QB_CWD (see
// execProgram); without QB_CWD it is bootDos().
int bootDosInherited();

// Tests: forget every drive and open search, and put the file mode (2),
// the version (5.0), the program path, the memory block and the vectors of
// the run-time back to their state at boot. Then map drives one by one:
// false when the host folder is not a folder.
void resetDos();
bool mapDrive(char letter, std::string_view hostFolder);
// The host folder of a mapped drive (0 = A); empty when it is not mapped.
std::string driveFolder(uint8_t drive);

// Drives are numbered 0 = A, 1 = B, 2 = C, ...
uint8_t currentDrive();
int16_t setCurrentDrive(uint8_t drive);  // 15 when the drive is not mapped
// `drive`: 0 = the current drive, 1 = A, 2 = B, ... The directory comes
// without drive and without leading backslash, in upper case ("" = root).
// 15 when the drive is not mapped.
int16_t getCurrentDirectory(uint8_t drive, std::string& directory);
// Changes the current directory of the path's drive (the current drive when
// it names none); does not change which drive is current. "X:" alone
// changes nothing. 3 when the directory does not exist (an empty path
// included), 15 when the drive is not mapped.
int16_t changeDir(std::string_view path);

// The host path of a DOS path that names an existing file or directory
// (links inside the drive followed). 2/3/15 as for opening it.
int16_t hostPathOf(std::string_view path, std::string& hostPath);

// Directory search.
struct SearchRec {
  std::string name;  // 8.3, upper case
  uint8_t attr = 0;
  int32_t size = 0;
  // The search's own state: host paths of the entries still to report.
  std::vector<std::string> pending;
  size_t next = 0;
  uint8_t wanted = 0;
};
// The pattern's last component may hold "*" and "?" (DOS rules: "*" fills
// the rest of the base or extension). Ordinary files (read-only and archive
// included) always match; hidden, system and directory entries only when
// `attributes` asks for them. Entries come in the host directory's order.
// 18 when there is no (further) entry, 3 when the directory does not exist.
int16_t findFirst(std::string_view pattern, uint8_t attributes, SearchRec& rec);
int16_t findNext(SearchRec& rec);

// The default access mode for opening existing byte files: 0 read-only,
// 1 write-only, 2 read/write (the default at boot). A read-only file (see
// the attributes above) opened with 1 or 2 gives 5.
uint8_t fileMode();
void setFileMode(uint8_t mode);

// A byte file. Open uses fileMode(); opening a directory gives 5, a missing
// file 2, a missing directory on the way 3. Operations on a file that is
// not open give 103.
struct ByteFile {
  int fd = -1;
};
// Also accepts programPath() itself, the running executable.
int16_t openFile(ByteFile& file, std::string_view path);
// Reads up to `count` bytes; fewer at the end of the file, which is no
// error (`bytesRead` tells).
int16_t readFile(ByteFile& file, void* dst, uint32_t count, uint32_t& bytesRead);
int16_t seekFile(ByteFile& file, int32_t position);  // 25 when negative
int16_t fileSize(ByteFile& file, int32_t& size);
int16_t closeFile(ByteFile& file);

// A text file, read byte by byte or written through a 128-byte buffer that
// reaches the disk when full and at close.
struct TextFile {
  int fd = -1;
  bool writing = false;
  uint8_t buffer[128] = {};
  uint16_t used = 0;  // bytes in buffer
  uint16_t pos = 0;   // next byte to read
  int16_t error = 0;  // a read failure, reported by the next read
};
// For reading. A text file is opened read-only whatever fileMode() says:
// reading needs no write permission, so a read-only file can be read.
int16_t openText(TextFile& file, std::string_view path);
// Creates or truncates, for writing. 5 for a directory or a read-only file;
// 3 when the directory is missing or the name cannot be a DOS name.
int16_t rewriteText(TextFile& file, std::string_view path);
// For appending to an existing file (2 when there is none); when a byte 26
// stands within the last 128 bytes, the file is cut at the first such byte
// first.
int16_t appendText(TextFile& file, std::string_view path);
// True at the end of the file and in front of a byte 26. A read error gives
// true and is reported by the next read.
bool textEof(TextFile& file);
// The next byte; 26 at the end of the file. A byte 26 in the file is
// returned without moving on, so nothing after it is ever read.
int16_t readTextChar(TextFile& file, char& c);
int16_t peekTextChar(TextFile& file, char& c);
int16_t writeText(TextFile& file, std::string_view text);
int16_t writeTextLine(TextFile& file, std::string_view text);  // text, CR, LF
// Writes out what is buffered and closes; the first write failure is the
// result, and the file is closed in any case.
int16_t closeText(TextFile& file);

// Deletes an ordinary file. 2 when there is none, 5 for a directory or a
// read-only file.
int16_t eraseFile(std::string_view path);

// Version (default 5.0) and the running program's own full path (a host
// path), which openFile accepts.
uint8_t dosMajorVersion();
uint8_t dosMinorVersion();
void setDosVersion(uint8_t major, uint8_t minor);
std::string programPath();
// Tests: pretend the program file is `hostPath` (empty: the real one).
void setProgramPath(std::string_view hostPath);

// Program exec.
//
// The program's DOS memory block begins at prefixSegment() and at boot
// spans all conventional memory up to A000h; it is recorded as a memory
// control block in the paragraph in front of the prefix ('Z', owner word,
// size word in paragraphs). A program can only be started when at least
// kExecMinParagraphs are free above the block.
constexpr uint16_t kExecMinParagraphs = 0x100;
uint16_t prefixSegment();
// Resizes the DOS memory block that begins at `segment` to `paragraphs`.
// 9 for any other segment; 8 when the block would pass A000h.
int16_t resizeMemoryBlock(uint16_t segment, uint16_t paragraphs);
uint16_t memoryBlockParagraphs();
// The vectors that the run-time takes over at start (00h, 02h, 1Bh, 21h,
// 23h, 24h, 34h to 3Fh) hold the run-time's entries in the vector table;
// the system's are kept aside. Each call swaps the two sets, so the first
// hands the system's back and the second takes them again.
void swapVectors();
// True while the system's vectors are in the table.
bool vectorsHandedBack();
// Runs `program` (COMSPEC's value: an absolute host path, or a DOS path)
// with `commandLine` (cut to 126 characters) as its one argument, in the
// host folder of the current DOS directory, and waits for it. Its
// environment is ours plus QB_DRIVE_x for every mapped drive and QB_CWD,
// the current drive's directory first, then every other mapped drive's,
// separated by ";" (for example "D:\DATA;C:\GOPHER"). 0 when it ran; 2 when
// it is not found; 5 when it is a directory or not executable; 8 when it
// cannot be started for lack of memory or host resources; 3 when the
// current directory has gone.
int16_t execProgram(std::string_view program, std::string_view commandLine);
// Exit code of the last program run (128 + signal when a signal ended it),
// and whether the system's vectors were in the table while it ran.
uint16_t lastExitCode();
bool lastExecHadSystemVectors();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_H_
