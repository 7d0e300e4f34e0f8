// The DOS view of a host folder, taken from the resolver's listing that the
// directory search reports from; only the reasons for what is missing from
// it are worked out here, from the host's own account of each entry.
#include "platform/dos_folder_view.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/dos.h"
#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_names.h"

namespace pc {
namespace {

std::string baseName(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

std::string dosNameOf(std::string_view hostName) { return dosfs::dosNameOf(hostName); }

int16_t viewHostFolder(std::string_view dosDirectory, std::vector<HostEntry>& entries) {
  entries.clear();
  dosfs::Path p;
  if (dosfs::parse(dosDirectory, p) != kDosOk) return kDosPathNotFound;
  const dosfs::Drive& d = dosfs::drive(p.drive);
  std::string relDir;
  if (dosfs::walkDirectory(d, p.parts, p.parts.size(), relDir) != kDosOk) {
    return kDosPathNotFound;
  }
  std::string hostDir = dosfs::fullHostPath(d, relDir);

  // What DOS sees (the listing the directory search reports from), by host
  // name.
  std::map<std::string, HostEntry> seen;
  std::map<std::string, std::string> holderOf;  // DOS name -> host name
  for (const dosfs::Entry& listed : dosfs::listDirectory(d, relDir)) {
    HostEntry e;
    e.hostName = baseName(listed.rel);
    e.dosName = listed.dosName;
    e.attr = dosfs::attributesOf(listed.st);
    e.directory = (e.attr & kAttrDirectory) != 0;
    e.sight = Sight::kSeen;
    holderOf[e.dosName] = e.hostName;
    seen[e.hostName] = e;
  }

  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return kDosPathNotFound;
  while (dirent* de = readdir(dir)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    if (auto it = seen.find(name); it != seen.end()) {
      entries.push_back(it->second);
      continue;
    }
    HostEntry e;
    e.hostName = name;
    e.dosName = dosfs::dosNameOf(name);
    std::string hostPath = hostDir + "/" + name;
    struct stat ls {};
    struct stat st {};
    bool linked = lstat(hostPath.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode);
    bool there = stat(hostPath.c_str(), &st) == 0;
    e.directory = there && S_ISDIR(st.st_mode);
    if (e.dosName.empty()) {
      e.sight = Sight::kNotDosName;
    } else if (auto h = holderOf.find(e.dosName); h != holderOf.end()) {
      e.sight = Sight::kShadowed;
      e.seenInstead = h->second;
    } else if (linked) {
      // A link is followed only to names DOS shows; say where one leads
      // that the resolver refused although it stays inside the drive.
      char target[PATH_MAX];
      std::string root = d.root == "/" ? "" : d.root;
      if (realpath(hostPath.c_str(), target) != nullptr &&
          std::string_view(target).starts_with(root + "/")) {
        e.sight = Sight::kLinkToUnseen;
        e.linkTarget = target + root.size() + 1;
      } else {
        e.sight = Sight::kBadLink;
      }
    } else if (!there || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      e.sight = Sight::kNotFile;
    } else if (access(hostPath.c_str(), R_OK) != 0) {
      e.sight = Sight::kHidden;
    }
    entries.push_back(e);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.hostName < b.hostName; });
  return kDosOk;
}

}  // namespace pc
