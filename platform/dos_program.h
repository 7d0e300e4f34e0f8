// The running program as the stand-in DOS sees it: the DOS version and the
// program's own path. (DOS's boot is dos_boot.h's.)
#ifndef QUILLBANK_PLATFORM_DOS_PROGRAM_H_
#define QUILLBANK_PLATFORM_DOS_PROGRAM_H_

#include <cstdint>
#include <string>

namespace pc {

// Tests: the version and the program path only.
void resetProgram();

// Version (default 5.0) and the running program's own full path (a host
// path), which openFile accepts.
uint8_t dosMajorVersion();
uint8_t dosMinorVersion();
std::string programPath();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_PROGRAM_H_
