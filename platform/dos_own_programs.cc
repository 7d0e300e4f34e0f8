// The server's own drive and programs: mapped at boot, asked by the
// command lookup of dos_exec.
#include "platform/dos_own_programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/diagnostic.h"
#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_program.h"
#include "platform/system.h"

namespace pc {
namespace {

// DOS name, host name beside the executable.
struct OwnProgram {
  const char* dosName;
  const char* hostName;
};
constexpr OwnProgram kOwnPrograms[] = {{"QBFIND", "qbfind"}};

std::string privateFolder;

// Only what a search leaves there: files, no folders.
void removePrivateFolder() {
  if (privateFolder.empty()) return;
  int dir = open(privateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    if (DIR* list = fdopendir(dir)) {
      std::vector<std::string> names;
      while (dirent* e = readdir(list)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      for (const std::string& name : names) unlinkat(dirfd(list), name.c_str(), 0);
      closedir(list);
    } else {
      close(dir);
    }
  }
  rmdir(privateFolder.c_str());
  privateFolder.clear();
}

}  // namespace

int mapOwnDrive() {
  if (!driveFolder(static_cast<uint8_t>(kOwnDrive - 'A')).empty()) return 0;
  std::string base = getEnv("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  std::string pattern = base + "/quillbank-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    diagnostic("machine", "no results folder for drive Q can be made in " + base);
    return 2;
  }
  privateFolder = name.data();
  static const bool removeAtExit = std::atexit(removePrivateFolder) == 0;
  static_cast<void>(removeAtExit);
  if (!mapDrive(kOwnDrive, privateFolder)) {
    removePrivateFolder();
    diagnostic("machine", "the results folder for drive Q cannot be mapped");
    return 2;
  }
  return 0;
}

bool ownProgramPath(std::string_view path, std::string& hostPath) {
  dosfs::Path parsed;
  if (dosfs::parse(path, parsed) != kDosOk || parsed.drive != kOwnDrive - 'A' ||
      parsed.parts.size() != 1) {
    return false;
  }
  std::string self = programPath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return false;
  for (const OwnProgram& p : kOwnPrograms) {
    if (parsed.parts[0] == p.dosName) {
      hostPath = self.substr(0, slash + 1) + p.hostName;
      return true;
    }
  }
  return false;
}

}  // namespace pc
