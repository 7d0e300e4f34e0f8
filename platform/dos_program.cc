// Version and own path.
#include "platform/dos_program.h"

#include <limits.h>
#include <unistd.h>

#include "platform/dos_program_internal.h"

namespace pc {
namespace internal {

uint8_t dosMajor = 5;
uint8_t dosMinor = 0;
std::string programOverride;

}  // namespace internal

namespace {

uint8_t& major = internal::dosMajor;
uint8_t& minor = internal::dosMinor;
std::string& programOverride = internal::programOverride;

}  // namespace

void resetProgram() {
  major = 5;
  minor = 0;
  programOverride.clear();
}

uint8_t dosMajorVersion() { return major; }
uint8_t dosMinorVersion() { return minor; }

std::string programPath() {
  if (!programOverride.empty()) return programOverride;
  // Asked several times at each start; the answer does not change in a run.
  static const std::string own = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return own;
}

}  // namespace pc
