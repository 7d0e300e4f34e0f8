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
#include "platform/dos_names.h"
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

namespace {

// The components of a path on Q: from its root, "." and ".." resolved, in
// capitals. A tool that looks at a tree (qbsite check) has no Q: mapped, and
// still asks what the server will run.
std::vector<std::string> ownDriveParts(std::string_view path) {
  dosfs::Path parsed;
  if (dosfs::parse(path, parsed) == kDosOk) {
    return parsed.drive == kOwnDrive - 'A' ? parsed.parts : std::vector<std::string>{};
  }
  if (path.size() < 2 || path[1] != ':' || (path[0] != kOwnDrive && path[0] != kOwnDrive + 32)) {
    return {};
  }
  std::vector<std::string> parts;
  size_t i = 2;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (dosfs::holdsControl(part)) return {};
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(dosfs::normalize(part));
    }
    i = j + 1;
  }
  return parts;
}

}  // namespace

bool ownProgramPath(std::string_view path, std::string& hostPath) {
  std::vector<std::string> parts = ownDriveParts(path);
  if (parts.size() != 1) return false;
  std::string self = programPath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return false;
  for (const OwnProgram& p : kOwnPrograms) {
    if (parts[0] == p.dosName) {
      hostPath = self.substr(0, slash + 1) + p.hostName;
      return true;
    }
  }
  return false;
}

}  // namespace pc
