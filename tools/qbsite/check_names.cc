// qbsite check, names and links.
#include "tools/qbsite/check_names.h"

#include <sys/stat.h>

#include <vector>

#include "platform/dos.h"
#include "platform/dos_links.h"

namespace qbsite {
namespace {

// Whether the server names the entry at `hostPath` (inside drive C) by a
// DOS name of its own: every folder on the way and the entry have a DOS
// name, and that DOS path leads to it.
bool shownByOwnName(const std::string& hostPath) {
  std::string rel = relativeOf(hostPath);
  if (rel == ".") return true;
  std::string dos = "C:";
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    std::string name = pc::dosNameOf(rel.substr(i, j - i));
    if (name.empty()) return false;
    dos += "\\" + name;
    i = j + 1;
  }
  std::string there;
  return pc::leadsTo(dos, there) == pc::kDosOk && there == hostPath;
}

}  // namespace

std::string whyUnseen(const pc::HostEntry& e, const std::string& rel) {
  switch (e.sight) {
    case pc::Sight::kHidden:
      return "hidden: the server's user cannot read it";
    case pc::Sight::kNotDosName:
      return "not an 8.3 name: the server cannot see it";
    case pc::Sight::kShadowed:
      return "same DOS name as " + joinRel(rel, e.seenInstead) + " (" + e.dosName +
             "), which the server sees instead";
    case pc::Sight::kBadLink:
      return "a link that leaves the drive or leads nowhere: the server cannot see it";
    case pc::Sight::kLinkToUnseen:
      return "a link to " + e.linkTarget +
             ", which the server shows by no name of its own: the server cannot see it";
    case pc::Sight::kNotFile:
      return "neither a file nor a folder: the server cannot see it";
    case pc::Sight::kSeen:
    case pc::Sight::kUnseen:
      break;
  }
  return "the server cannot see it";
}

void checkNames(const std::string& dosDir, const std::string& rel,
                const std::vector<pc::HostEntry>& entries, Findings& out) {
  std::string folderAt;
  if (pc::leadsTo(dosDir, folderAt) != pc::kDosOk) return;
  for (const pc::HostEntry& e : entries) {
    if (e.hostName[0] == '.') continue;
    std::string path = joinRel(rel, e.hostName);
    if (e.sight != pc::Sight::kSeen) {
      out.add(path, 0, whyUnseen(e, rel));
      continue;
    }
    // Only a link needs the resolver's answer; asking for every entry would
    // walk the folder once per entry.
    std::string own = folderAt == "/" ? "/" + e.hostName : folderAt + "/" + e.hostName;
    struct stat st {};
    if (lstat(own.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    std::string at;
    if (pc::leadsTo(joinDos(dosDir, e.dosName), at) != pc::kDosOk || at == own) continue;
    if (!shownByOwnName(at)) {
      out.add(path, 0,
              "a link to " + relativeOf(at) +
                  ", which the server shows by no name of its own: it is served through this "
                  "link");
    }
  }
}

}  // namespace qbsite
