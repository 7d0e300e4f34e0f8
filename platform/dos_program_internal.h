// The version and program path that the test hooks set; private to
// platform/.
#ifndef QUILLBANK_PLATFORM_DOS_PROGRAM_INTERNAL_H_
#define QUILLBANK_PLATFORM_DOS_PROGRAM_INTERNAL_H_

#include <cstdint>
#include <string>

namespace pc::internal {

extern uint8_t dosMajor;  // 5.0 at boot
extern uint8_t dosMinor;
extern std::string programOverride;  // empty: the real program file

}  // namespace pc::internal

#endif  // QUILLBANK_PLATFORM_DOS_PROGRAM_INTERNAL_H_
