// Files no client reads, told by what they are, not by the path asked for.
#include "server/held_back.h"

#include <vector>

#include "server/server_globals.h"

namespace {

constexpr const char* kResultFileName = "RESULTS.PDX";

// Identities of the result files that searches have met, the newest last.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
constexpr size_t kKeptResultFiles = 256;
std::vector<FileIdentity> resultFiles;

template <typename File>
bool heldBackFile(const File& file) {
  if (logFileOpen && pc::sameFile(file, logFile)) return true;
  if (pc::openedFileNamed(file, kResultFileName)) return true;
  pc::FileStamp stamp;
  if (pc::openedStamp(file, stamp) != pc::kDosOk) return true;
  // A file of one name only is no other name of a result: the identity of
  // a result file that is gone may be given to a new file.
  if (stamp.links < 2) return false;
  FileIdentity id{stamp.device, stamp.inode};
  for (const FileIdentity& known : resultFiles) {
    if (known == id) return true;
  }
  return false;
}

}  // namespace

bool heldBack(const pc::TextFile& file) { return heldBackFile(file); }
bool heldBack(const pc::ByteFile& file) { return heldBackFile(file); }

void noteResultFile(const pc::FileStamp& stamp) {
  FileIdentity id{stamp.device, stamp.inode};
  std::erase(resultFiles, id);
  if (resultFiles.size() >= kKeptResultFiles) resultFiles.erase(resultFiles.begin());
  resultFiles.push_back(id);
}
