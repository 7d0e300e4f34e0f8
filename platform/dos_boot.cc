// DOS brought up for a program, and put back for a test.
#include "platform/dos_boot.h"

#include <string>

#include "platform/diagnostic.h"
#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_exec.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/dos_program.h"
#include "platform/system.h"

namespace pc {
namespace {

// With the program at /opt/qb/server this sets /opt/qb/qbshell; a program path without a slash
// leaves COMSPEC unset.
void defaultComspec() {
  if (!getEnv("COMSPEC").empty()) return;
  std::string self = programPath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return;
  setEnv("COMSPEC", self.substr(0, slash + 1) + "qbshell");
}

}  // namespace

void resetDos() {
  resetDrives();
  resetFiles();
  resetProgram();
  resetExec();
}

// Drives come first because the host directory is looked up on drive C. COMSPEC comes last, so a
// boot that fails does not set it.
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
    // Doubled or trailing semicolons give empty entries, which are skipped.
    if (!entry.empty()) {
      // The order matters: changeDir() proves that the letter lies from A to Z before it is turned
      // into an index, 3 for D. Only the first entry also selects the current drive.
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
