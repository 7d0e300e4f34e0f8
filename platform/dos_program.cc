// Version, own path and boot.
#include "platform/dos_program.h"

#include <limits.h>
#include <unistd.h>

#include "platform/diagnostic.h"
#include "platform/dos_drives.h"
#include "platform/dos_exec.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/system.h"
#include "platform/testing.h"

namespace pc {
namespace {

uint8_t major = 5;
uint8_t minor = 0;
std::string programOverride;

void defaultComspec() {
  if (!getEnv("COMSPEC").empty()) return;
  std::string self = programPath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return;
  setEnv("COMSPEC", self.substr(0, slash + 1) + "qbshell");
}

}  // namespace

void resetProgram() {
  major = 5;
  minor = 0;
  programOverride.clear();
}

void resetDos() {
  resetDrives();
  resetFiles();
  resetProgram();
  resetExec();
}

uint8_t dosMajorVersion() { return major; }
uint8_t dosMinorVersion() { return minor; }
void setDosVersion(uint8_t maj, uint8_t min) {
  major = maj;
  minor = min;
}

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

void setProgramPath(std::string_view hostPath) { programOverride = hostPath; }

int bootDos() {
  resetDos();
  if (int rc = dosfs::mapDrivesFromEnvironment(); rc != 0) return rc;
  if (int rc = dosfs::enterHostCurrentDirectory(); rc != 0) return rc;
  defaultComspec();
  return 0;
}

int bootDosInherited() {
  std::string list = getEnv("QB_CWD");
  if (list.empty()) return bootDos();
  resetDos();
  if (int rc = dosfs::mapDrivesFromEnvironment(); rc != 0) return rc;
  bool first = true;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(';', i);
    if (j == std::string::npos) j = list.size();
    std::string entry = list.substr(i, j - i);
    if (!entry.empty()) {
      if (entry.size() < 2 || entry[1] != ':' || changeDir(entry) != kDosOk ||
          (first &&
           setCurrentDrive(static_cast<uint8_t>(dosfs::upper(entry[0]) - 'A')) != kDosOk)) {
        diagnostic("machine", "QB_CWD names a directory that does not exist: " + entry);
        return 2;
      }
      first = false;
    }
    i = j + 1;
  }
  defaultComspec();
  return 0;
}

}  // namespace pc
