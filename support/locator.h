// The locator of data files carried inside the program file.
//
// The program file may end with a 53-byte ProgramTrailer that names up to
// two embedded files and where their bytes lie. locateEmbeddedFile looks a
// name up there first and then as a separate file on disk. Only the loader
// of the TCP driver image calls it; the build step that appends the image
// writes the trailer with buildProgramTrailer, so the layout is defined here
// once.
//
// The layout is a file format: every field is a byte or an array of bytes
// (numbers little-endian), so the records have no padding and can be read
// and written as they stand.
#ifndef QUILLBANK_SUPPORT_LOCATOR_H_
#define QUILLBANK_SUPPORT_LOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"
#include "support/short_string.h"

constexpr size_t kTrailerSize = 53;
constexpr size_t kTrailerEntrySize = 21;
constexpr size_t kTrailerNameCapacity = 12;
constexpr std::string_view kTrailerSignature = "Z.Q.V.N..W";
// The program file below operating system version 3, which reports no path.
constexpr std::string_view kFixedProgramName = "MAILDESK.EXE";

struct TrailerEntry {
  uint8_t nameLength;               // 0 to 12
  char name[kTrailerNameCapacity];  // upper case, no drive or directory
  uint8_t offset[4];                // int32: where the bytes begin
  uint8_t length[4];                // int32: how many there are
};

struct ProgramTrailer {
  uint8_t signatureLength;  // 10 in a trailer
  char signature[10];
  TrailerEntry entries[2];
};

static_assert(sizeof(TrailerEntry) == kTrailerEntrySize);
static_assert(sizeof(ProgramTrailer) == kTrailerSize);
static_assert(offsetof(ProgramTrailer, entries) == 11);
static_assert(offsetof(TrailerEntry, offset) == 13 && offsetof(TrailerEntry, length) == 17);

// The last 53 bytes of the program file as read, all zero at start. Its
// signature field is also the locator's state: empty = not read yet,
// "EXTERNAL" = a separate file was found and the program file is no longer
// consulted, anything else = what the file held.
extern ProgramTrailer trailerBuffer;

inline int32_t trailerNumber(const uint8_t (&bytes)[4]) {
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

inline void setTrailerNumber(uint8_t (&bytes)[4], int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An entry for `name` (cut to 12 characters and stored as given: lookups
// compare it with an upper-case name). An unused slot is best made as
// trailerEntry("", -1, 0): a negative offset never counts as embedded.
inline TrailerEntry trailerEntry(std::string_view name, int32_t offset, int32_t length) {
  TrailerEntry entry{};
  if (name.size() > kTrailerNameCapacity) name = name.substr(0, kTrailerNameCapacity);
  entry.nameLength = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) entry.name[i] = name[i];
  setTrailerNumber(entry.offset, offset);
  setTrailerNumber(entry.length, length);
  return entry;
}

// The trailer to append, as the last 53 bytes, to a program file.
inline void buildProgramTrailer(const TrailerEntry& first, const TrailerEntry& second,
                                ProgramTrailer& trailer) {
  trailer = ProgramTrailer{};
  trailer.signatureLength = static_cast<uint8_t>(kTrailerSignature.size());
  for (size_t i = 0; i < kTrailerSignature.size(); ++i) trailer.signature[i] = kTrailerSignature[i];
  trailer.entries[0] = first;
  trailer.entries[1] = second;
}

// Finds `name` (an optional drive and directory, then a file name; letters
// a to z count as upper case, the base name is cut to 8 characters and the
// extension to 4) among the program file's embedded files, then as
// DIRECTORY\NAME and, when a directory was given, as NAME in the current
// directory. Files open with the current default file mode.
//
// On success `offset` >= 0 and `length` give the wanted bytes of `file`,
// which is left open for the caller to close: the program file for an
// embedded file, else the separate file positioned at its start (offset 0,
// its size), after which the program file is never consulted again. On
// failure `offset` is negative (the offset and length of an entry whose
// offset is negative, otherwise -1 and 0) and `file` is closed.
void locateEmbeddedFile(pc::ByteFile& file, const String255& name, int32_t& offset,
                        int32_t& length);

#endif  // QUILLBANK_SUPPORT_LOCATOR_H_
