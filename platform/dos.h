// DOS services of the stand-in PC, over host folders.
//
// Drive letters map to host folders (QB_DRIVE_C ... QB_DRIVE_Z; C defaults
// to the host current directory). Paths use DOS rules: "\" separates, an
// optional "X:" names the drive, names are matched case-insensitively, and
// only host names that fit 8.3 exist, in upper case. Nothing can be reached
// outside a drive's folder: ".." stops at the root, and a link that leads
// outside the folder does not exist.
//
// Every service reports failure as a DOS error code (0 = success), never by
// an exception.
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
constexpr int16_t kDosInvalidDrive = 15;
constexpr int16_t kDosNoMoreFiles = 18;
constexpr int16_t kDosReadFault = 30;
constexpr int16_t kDosWriteFault = 29;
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
// code after a message on standard error (for example when the host current
// directory does not lie inside C's folder).
int bootDos();

// Tests: forget every drive and open search, then map one.
void resetDos();
bool mapDrive(char letter, std::string_view hostFolder);

// Drives are numbered 0 = A, 1 = B, 2 = C, ...
uint8_t currentDrive();
int16_t setCurrentDrive(uint8_t drive);  // 15 when the drive is not mapped
// `drive`: 0 = the current drive, 1 = A, 2 = B, ... The directory comes
// without drive and without leading backslash, in upper case ("" = root).
int16_t getCurrentDirectory(uint8_t drive, std::string& directory);
// Changes the current directory of the path's drive (the current drive when
// it names none); does not change which drive is current. 3 when the
// directory does not exist.
int16_t changeDir(std::string_view path);

// Directory search.
struct SearchRec {
  std::string name;  // 8.3, upper case
  uint8_t attr = 0;
  int32_t size = 0;
  // The search's own state.
  std::vector<std::string> pending;
  size_t next = 0;
  uint8_t wanted = 0;
};
// Ordinary files (read-only included) always match; hidden, system and
// directory entries only when `attributes` asks for them. Entries come in
// the host directory's order. 18 when there is no (further) entry.
int16_t findFirst(std::string_view pattern, uint8_t attributes, SearchRec& rec);
int16_t findNext(SearchRec& rec);

// The default access mode for opening existing files: 0 read-only,
// 1 write-only, 2 read/write (the default at boot).
uint8_t fileMode();
void setFileMode(uint8_t mode);

// A byte file. Open uses fileMode(); opening a directory fails.
struct ByteFile {
  int fd = -1;
};
// Also accepts programPath() itself, the running executable.
int16_t openFile(ByteFile& file, std::string_view path);
int16_t readFile(ByteFile& file, void* dst, uint32_t count, uint32_t& bytesRead);
int16_t seekFile(ByteFile& file, int32_t position);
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
};
int16_t openText(TextFile& file, std::string_view path);     // for reading, fileMode() rules
int16_t rewriteText(TextFile& file, std::string_view path);  // create or truncate, for writing
// For appending; when a byte 26 stands within the last 128 bytes, the file
// is cut there first.
int16_t appendText(TextFile& file, std::string_view path);
// True at the end of the file and in front of a byte 26. A read error gives
// true and is reported by the next read.
bool textEof(TextFile& file);
// The next byte; 26 at the end of the file.
int16_t readTextChar(TextFile& file, char& c);
int16_t peekTextChar(TextFile& file, char& c);
int16_t writeText(TextFile& file, std::string_view text);
int16_t writeTextLine(TextFile& file, std::string_view text);  // text, CR, LF
int16_t closeText(TextFile& file);

// Version (default 5.0) and the running program's own full path, which
// openFile accepts.
uint8_t dosMajorVersion();
uint8_t dosMinorVersion();
void setDosVersion(uint8_t major, uint8_t minor);
std::string programPath();

// Program exec.
uint16_t prefixSegment();
// Resizes the DOS memory block that begins at `segment` to `paragraphs`.
int16_t resizeMemoryBlock(uint16_t segment, uint16_t paragraphs);
// Hands the vectors that the run-time took over at start back to the
// system, or takes them again (each call swaps).
void swapVectors();
// Runs `program` (COMSPEC's value: a host path, or a DOS path on a mapped
// drive) with `commandLine` (cut to 126 characters) as one argument, in the
// host folder of the current DOS directory, and waits for it. 0 when it ran;
// 2 when it is not found; 8 when it cannot be started for lack of resources.
int16_t execProgram(std::string_view program, std::string_view commandLine);
// Exit code of the last program run.
uint16_t lastExitCode();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_H_
