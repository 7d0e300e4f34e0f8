// Where a DOS path leads on the host: the resolver opens it as it opens
// anything (a link followed where its target obeys the rules of a name,
// every other link refused), and the host tells where that descriptor lies.
// For tools that report on links the way the server follows them.
#ifndef QUILLBANK_PLATFORM_DOS_LINKS_H_
#define QUILLBANK_PLATFORM_DOS_LINKS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The host path of what the DOS path opens, every link on the way followed.
// kDosFileNotFound, kDosPathNotFound or kDosInvalidDrive as for opening it.
[[nodiscard]] int16_t leadsTo(std::string_view path, std::string& hostPath);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_LINKS_H_
