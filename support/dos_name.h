// The parts of a DOS path name, cut the way DOS cuts them.
#ifndef QUILLBANK_SUPPORT_DOS_NAME_H_
#define QUILLBANK_SUPPORT_DOS_NAME_H_

#include <cstddef>
#include <string_view>

#include "support/short_string.h"

constexpr size_t kDosDirectoryCapacity = 67;

// Splits `path` into its directory (up to and including the last backslash
// or colon; empty without one), its name (up to the first "." after that,
// cut to 8) and its extension (from that "." on, cut to 4; empty without a
// "."). Letters keep their case.
void splitPath(std::string_view path, ShortString<kDosDirectoryCapacity>& dir, ShortString<8>& name,
               ShortString<4>& ext);

#endif  // QUILLBANK_SUPPORT_DOS_NAME_H_
