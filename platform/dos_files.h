// Byte files, text files and erase of the stand-in DOS, and the default
// open mode for byte files. A file is opened on what the resolver of
// dos_drives.h found; every host file is opened close-on-exec. resetFiles
// puts the open mode back to its value at boot.
#ifndef QUILLBANK_PLATFORM_DOS_FILES_H_
#define QUILLBANK_PLATFORM_DOS_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace pc {

// Tests: the open mode back to 2.
void resetFiles();

// The default access mode for opening existing byte files: 0 read-only,
// 1 write-only, 2 read/write (the default at boot). A read-only file (see
// dos_drives.h) opened with 1 or 2 gives kDosAccessDenied.
uint8_t fileMode();
void setFileMode(uint8_t mode);

// A byte file. Open uses fileMode() (kDosInvalidAccess for a mode that does
// not exist); opening a directory gives kDosAccessDenied, a missing file
// kDosFileNotFound, a missing directory on the way kDosPathNotFound.
// Operations on a file that is not open give kDosFileNotOpen.
struct ByteFile {
  int fd = -1;
};
// Also accepts programPath() itself, the running executable.
[[nodiscard]] int16_t openFile(ByteFile& file, std::string_view path);
// Reads up to `count` bytes; fewer at the end of the file, which is no
// error (`bytesRead` tells). kDosReadFault when the host refuses.
[[nodiscard]] int16_t readFile(ByteFile& file, void* dst, uint32_t count, uint32_t& bytesRead);
// kDosSeekError when `position` is negative.
[[nodiscard]] int16_t seekFile(ByteFile& file, int32_t position);
[[nodiscard]] int16_t fileSize(ByteFile& file, int32_t& size);
[[nodiscard]] int16_t closeFile(ByteFile& file);

// A text file, read through a 128-byte buffer (filled from a read-ahead block
// of the DOS while one is free), or written through a 128-byte buffer that
// reaches the disk when full, at flushText and at close. A text that does
// not fit in the buffer's room goes out after what is buffered; one as long
// as the buffer or longer goes to the disk at once, in one write.
struct TextFile {
  int fd = -1;
  bool writing = false;
  uint8_t buffer[128] = {};
  uint16_t used = 0;  // bytes in buffer
  uint16_t pos = 0;   // next byte to read
  int16_t error = 0;  // a read failure, reported by the next read
  // Opened for appending: the file is not empty and its last byte is not a
  // line feed, so that its last line is unfinished.
  bool endsMidLine = false;
};
// For reading. A text file is opened read-only whatever fileMode() says:
// reading needs no write permission, so a read-only file can be read.
[[nodiscard]] int16_t openText(TextFile& file, std::string_view path);
// Creates or truncates, for writing. kDosAccessDenied for a directory or a
// read-only file; kDosPathNotFound when the directory is missing or the name
// cannot be a DOS name.
[[nodiscard]] int16_t rewriteText(TextFile& file, std::string_view path);
// For appending to an existing file (kDosFileNotFound when there is none);
// when a byte 26 stands within the last 128 bytes, the file is cut at the
// first such byte first. Every write then goes to the file's end as it is
// at that moment, whoever else cut or appended to the file.
[[nodiscard]] int16_t appendText(TextFile& file, std::string_view path);
// True at the end of the file and in front of a byte 26. A read error gives
// true and is reported by the next read.
bool textEof(TextFile& file);
// The next byte; 26 at the end of the file. A byte 26 in the file is
// returned without moving on, so nothing after it is ever read.
// kDosAccessDenied on a file open for writing.
[[nodiscard]] int16_t readTextChar(TextFile& file, char& c);
[[nodiscard]] int16_t peekTextChar(TextFile& file, char& c);
// The bytes that follow, as far as the buffer holds them and up to a byte
// 26: a run to scan at once. Empty where textEof is true; a read failure is
// left for the next readTextChar or peekTextChar to report.
std::string_view peekTextRun(TextFile& file);
// Moves on by `count` bytes of the last run.
void skipText(TextFile& file, size_t count);
// kDosWriteFault when the host refuses the buffer; kDosAccessDenied on a
// file open for reading.
[[nodiscard]] int16_t writeText(TextFile& file, std::string_view text);
[[nodiscard]] int16_t writeTextLine(TextFile& file, std::string_view text);  // text, CR, LF
// Writes out what is buffered, in one write; kDosWriteFault when the host
// refuses it (the buffer is empty afterwards in any case).
[[nodiscard]] int16_t flushText(TextFile& file);
// Writes out what is buffered and closes; the first write failure is the
// result, and the file is closed in any case.
[[nodiscard]] int16_t closeText(TextFile& file);

// The size of an open text file, from its descriptor. kDosFileNotOpen when
// it is not open.
[[nodiscard]] int16_t textFileSize(const TextFile& file, int64_t& size);

// A new version of an existing ordinary file: written to a new file beside
// it, created exclusively with the old one's permissions under a name DOS
// does not see, then put in its place in one step. Whatever stands at the
// name by then (a link swapped in included) is replaced, never followed or
// written through, and a reader sees the old version or the new, never half.
struct FileReplacement {
  TextFile file;  // open for writing while the replacement is begun
  int directoryFd = -1;
  std::string newName;
  std::string targetName;
};
// Begins the replacement of the file at DOS path `path`, which `original`
// was opened on and read from: the new file gets its permissions.
// kDosPathNotFound when the folder is missing, kDosFileNotFound when no
// entry has that name any more, kDosAccessDenied when `original` is
// read-only or the folder refuses the new file.
[[nodiscard]] int16_t beginReplacement(FileReplacement& r, std::string_view path,
                                       const ByteFile& original);
// Writes out what is buffered and puts the new file in the old one's place.
// On failure (kDosWriteFault) the new file is removed and the old one stays.
[[nodiscard]] int16_t commitReplacement(FileReplacement& r);
// Removes the new file; the old one stays as it was.
void abandonReplacement(FileReplacement& r);

// True when both are open on one and the same host file, whatever paths
// they were opened by.
bool sameFile(const TextFile& a, const TextFile& b);
bool sameFile(const ByteFile& a, const TextFile& b);

// True when the host entry `file` was opened at, after every link that led
// there, has `dosName` as its DOS name: a link of any name that leads to a
// RESULTS.PDX opens a file named RESULTS.PDX.
bool openedFileNamed(const TextFile& file, std::string_view dosName);
bool openedFileNamed(const ByteFile& file, std::string_view dosName);
// True when `path` names the very file `file` is open on as an ordinary file
// of its folder: not through a link, and with no other name (hard link)
// anywhere.
bool openedAtOnly(const TextFile& file, std::string_view path);

// The host's words for why the last failed write failed ("No space left on
// device"); empty when no write has failed.
std::string writeErrorText();

// Deletes an ordinary file. kDosFileNotFound when there is none,
// kDosAccessDenied for a directory or a read-only file.
[[nodiscard]] int16_t eraseFile(std::string_view path);

// What tells one state of a file from another: its identity, size, time of
// its last modification (which a program may set) and of its last change
// (which it cannot). Two stamps are equal when nothing was written between.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds; a program cannot set it
  uint64_t links = 0;    // names of the file (hard links)
  bool operator==(const FileStamp&) const = default;
};
// The state of the host file `file` is open on (kDosFileNotOpen when it is
// not open).
[[nodiscard]] int16_t openedStamp(const TextFile& file, FileStamp& stamp);
[[nodiscard]] int16_t openedStamp(const ByteFile& file, FileStamp& stamp);
// The stamp of an existing ordinary file. kDosFileNotFound (or
// kDosPathNotFound) when there is none, kDosAccessDenied for a directory.
[[nodiscard]] int16_t fileStamp(std::string_view path, FileStamp& stamp);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_FILES_H_
