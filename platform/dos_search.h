// The directory search of the stand-in DOS: find first and find next over
// the entries of one directory that match a pattern. A search holds its own
// state in its record, so several can run at once; there is nothing to
// reset.
#ifndef QUILLBANK_PLATFORM_DOS_SEARCH_H_
#define QUILLBANK_PLATFORM_DOS_SEARCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_files.h"

namespace pc {

struct SearchRec {
  std::string name;  // 8.3, upper case
  uint8_t attr = 0;
  int32_t size = 0;
  // The entry's identity, whole size and time as the search found them (a
  // link's target's), so that a walk of a tree needs no second look.
  FileStamp stamp;
  // The search's own state: what the directory held when the search began.
  struct Found {
    std::string name;
    uint8_t attr = 0;
    int32_t size = 0;
    FileStamp stamp;
  };
  std::vector<Found> pending;
  size_t next = 0;
  uint8_t wanted = 0;
};
// The pattern's last component may hold "*" and "?" (DOS rules: "*" fills
// the rest of the base or extension). Ordinary files (read-only and archive
// included) always match; system and directory entries only when
// `attributes` asks for them. Entries come in the order of their DOS names,
// as the directory held them when findFirst looked (an entry removed since
// is still reported, and then does not open).
// kDosNoMoreFiles when there is no (further) entry, kDosPathNotFound when
// the directory does not exist, kDosInvalidDrive when the drive is not
// mapped.
[[nodiscard]] int16_t findFirst(std::string_view pattern, uint8_t attributes, SearchRec& rec);
[[nodiscard]] int16_t findNext(SearchRec& rec);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_SEARCH_H_
