// The Landlock domain of the running program, and the narrower one of the
// programs it runs. Start-up -> enterSandbox (once, before the first
// client); exec -> fork -> narrowSandboxForRun -> the program.
#include "platform/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <string>
#include <utility>

#include "platform/diagnostic.h"
#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_own_programs.h"
#include "platform/system.h"

namespace pc {
namespace {

// The kernel's interface beyond the oldest headers: what later versions of
// it added to the ruleset and the rules, by the numbers the kernel fixed.
struct RulesetAttr {
  uint64_t handledFs = 0;
  uint64_t handledNet = 0;  // version 4
  uint64_t scoped = 0;      // version 6
};
struct NetPortAttr {
  uint64_t allowed = 0;
  uint64_t port = 0;
};
constexpr int kRuleNetPort = 2;

constexpr uint64_t kFsExecute = 1ULL << 0;
constexpr uint64_t kFsWriteFile = 1ULL << 1;
constexpr uint64_t kFsReadFile = 1ULL << 2;
constexpr uint64_t kFsReadDir = 1ULL << 3;
constexpr uint64_t kFsRemoveDir = 1ULL << 4;
constexpr uint64_t kFsRemoveFile = 1ULL << 5;
constexpr uint64_t kFsMakeDir = 1ULL << 7;
constexpr uint64_t kFsMakeReg = 1ULL << 8;
constexpr uint64_t kFsRefer = 1ULL << 13;     // version 2
constexpr uint64_t kFsTruncate = 1ULL << 14;  // version 3
constexpr uint64_t kFsAllV1 = (1ULL << 13) - 1;
constexpr uint64_t kFsIoctlDev = 1ULL << 15;  // version 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;
constexpr uint64_t kScopeSignal = 1ULL << 1;

constexpr uint64_t kRead = kFsReadFile | kFsReadDir;
constexpr uint64_t kRun = kRead | kFsExecute;
// What a search program does in its folder: files made, written, cut,
// renamed and removed, and folders of its own. No links, devices, pipes or
// sockets.
constexpr uint64_t kWrite =
    kFsWriteFile | kFsTruncate | kFsMakeReg | kFsRemoveFile | kFsMakeDir | kFsRemoveDir | kFsRefer;
// A DOS path is at most this long: no search program lies deeper.
constexpr size_t kMaxProgramPath = 67;
// Folders looked through for search programs, in all drives.
constexpr size_t kMaxFolders = 100000;

SandboxLevel level = SandboxLevel::kOff;
int abiVersion = 0;
// The folder of the search index, which a search program writes besides
// its own folder; -1 when there is none.
int indexFolderFd = -1;

long createRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

// The rights this kernel knows: asking for more is refused.
uint64_t fsRights(int abi) {
  uint64_t all = kFsAllV1;
  if (abi >= 2) all |= kFsRefer;
  if (abi >= 3) all |= kFsTruncate;
  if (abi >= 5) all |= kFsIoctlDev;
  return all;
}

// A ruleset being built. Rules whose place is missing are left out: a
// folder that does not exist needs no rights.
class Ruleset {
 public:
  Ruleset(int abi, uint64_t handledFs, bool net, uint64_t scoped) : abi_(abi) {
    RulesetAttr attr;
    attr.handledFs = handledFs & fsRights(abi);
    size_t size = sizeof attr.handledFs;
    if (net && abi >= 4) {
      attr.handledNet = kNetBindTcp | kNetConnectTcp;
      size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
      attr.scoped = scoped;
      size = sizeof attr;
    }
    handled_ = attr.handledFs;
    fd_ = static_cast<int>(createRuleset(&attr, size, 0));
  }
  ~Ruleset() {
    if (fd_ >= 0) close(fd_);
  }
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;

  bool ok() const { return fd_ >= 0; }

  void allow(int placeFd, uint64_t rights, bool file) {
    if (placeFd < 0 || fd_ < 0) return;
    landlock_path_beneath_attr rule{};
    // A file takes only the rights that apply to one.
    uint64_t fileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;
    rule.allowed_access = rights & handled_ & (file ? fileRights : ~0ULL);
    rule.parent_fd = placeFd;
    if (rule.allowed_access != 0) {
      static_cast<void>(syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0));
    }
  }
  void allowHost(const char* path, uint64_t rights) {
    int place = open(path, O_PATH | O_CLOEXEC);
    if (place < 0) return;
    struct stat st {};
    bool file = fstat(place, &st) == 0 && !S_ISDIR(st.st_mode);
    allow(place, rights, file);
    close(place);
  }
  void allowBind(uint16_t port) {
    if (fd_ < 0 || abi_ < 4 || port == 0) return;
    NetPortAttr rule;
    rule.allowed = kNetBindTcp;
    rule.port = port;
    static_cast<void>(syscall(SYS_landlock_add_rule, fd_, kRuleNetPort, &rule, 0));
  }
  // 0, or the errno of the refusal.
  int enforce() {
    if (fd_ < 0) return EBADF;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    return syscall(SYS_landlock_restrict_self, fd_, 0) == 0 ? 0 : errno;
  }

 private:
  int abi_;
  uint64_t handled_ = 0;
  int fd_ = -1;
};

bool isProgram(const std::string& dosName, const std::vector<std::string>& names) {
  std::string stem = dosName.substr(0, dosName.find('.'));
  for (const std::string& name : names) {
    if (name == stem) return true;
  }
  return false;
}

// Every drive, read-only; every folder that holds a program a search may
// run, executable and writable. Breadth first, so that a tree too large to
// look through whole still has its upper folders looked at; a folder seen
// again through a link is not looked through twice.
void allowDrives(Ruleset& rules, const SandboxNeeds& needs) {
  std::set<std::pair<dev_t, ino_t>> seen;
  size_t folders = 0;
  for (int i = 0; i < dosfs::kDriveCount; ++i) {
    const dosfs::Drive& d = dosfs::drive(i);
    if (!d.mapped) continue;
    rules.allow(d.rootFd, kRead, false);
    struct stat root {};
    if (needs.programNames.empty() || fstat(d.rootFd, &root) != 0) continue;
    seen.insert({root.st_dev, root.st_ino});
    // Host path below the folder, and the DOS path's length.
    std::deque<std::pair<std::string, size_t>> todo{{"", 3}};
    while (!todo.empty() && folders < kMaxFolders) {
      auto [rel, length] = todo.front();
      todo.pop_front();
      ++folders;
      bool searchFolder = false;
      for (const dosfs::Entry& e : dosfs::listDirectory(d, rel)) {
        size_t below = length + (length > 3 ? 1 : 0) + e.dosName.size();
        if (S_ISDIR(e.st.st_mode)) {
          if (below + 2 <= kMaxProgramPath && seen.insert({e.st.st_dev, e.st.st_ino}).second) {
            todo.emplace_back(e.rel, below);
          }
        } else if (isProgram(e.dosName, needs.programNames)) {
          // Named without its extension, which the interpreter adds.
          size_t extension = e.dosName.size() - e.dosName.find('.');
          if (e.dosName.find('.') == std::string::npos) extension = 0;
          searchFolder = searchFolder || below - extension <= kMaxProgramPath;
        }
      }
      // The folder, not the file: a program replaced by a new file (as
      // editors and installs do) still runs, and so does one added beside.
      if (searchFolder) {
        int place = dosfs::openBeneath(d, rel, O_PATH | O_DIRECTORY);
        rules.allow(place, kRun | kWrite, false);
        if (place >= 0) close(place);
      }
    }
  }
  if (folders >= kMaxFolders) {
    diagnostic("sandbox", "the drives hold more than " + std::to_string(kMaxFolders) +
                              " folders: search programs below them cannot run");
  }
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// The server's own programs (QBFIND in Q:'s root): Q: is their search
// folder, they are started from the server's own folder, and they bring the
// search index (QB_INDEX, else beside drive C's folder) up to date.
void allowOwnPrograms(Ruleset& rules, const SandboxNeeds& needs) {
  std::string host;
  bool listed = false;
  for (const std::string& name : needs.programNames) {
    listed = listed || ownProgramPath(std::string(1, kOwnDrive) + ":\\" + name, host);
  }
  if (!listed) return;
  const dosfs::Drive& own = dosfs::drive(kOwnDrive - 'A');
  if (own.mapped) rules.allow(own.rootFd, kRun | kWrite, false);
  // A private Q: is removed as the server ends.
  if (own.mapped && getEnv("QB_DRIVE_Q").empty()) {
    rules.allowHost(parentOf(own.root).c_str(), kFsRemoveDir);
  }
  rules.allowHost(parentOf(host).c_str(), kRun);
  std::string index = getEnv("QB_INDEX");
  std::string folder = parentOf(index.empty() ? dosfs::drive(2).root : index);
  if (folder.empty()) return;
  for (int i = 0; i < dosfs::kDriveCount; ++i) {
    const std::string& root = dosfs::drive(i).root;
    if (dosfs::drive(i).mapped &&
        (root == folder || root.starts_with(folder == "/" ? folder : folder + "/"))) {
      diagnostic("sandbox", "the search index's folder " + folder + " holds drive " +
                                std::string(1, static_cast<char>('A' + i)) +
                                ", which its searches may then write: give the index a folder "
                                "of its own (QB_INDEX)");
      break;
    }
  }
  indexFolderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  rules.allow(indexFolderFd, kRead | kWrite, false);
}

void allowLog(Ruleset& rules, const std::string& logFile) {
  if (logFile.empty()) return;
  int fd = -1;
  struct stat st {};
  if (dosfs::openExisting(logFile, O_PATH, fd, st) != kDosOk) return;
  rules.allow(fd, kFsReadFile | kFsWriteFile, true);
  close(fd);
}

void allowInterpreter(Ruleset& rules) {
  std::string comspec = getEnv("COMSPEC");
  std::string host = comspec;
  if (comspec.empty() || (comspec.front() != '/' && hostPathOf(comspec, host) != kDosOk)) return;
  // Its folder, so that an upgrade that puts a new file in its place does
  // not stop the searches.
  host.erase(host.find_last_of('/') + 1);
  rules.allowHost(host.c_str(), kRun);
}

}  // namespace

SandboxLevel enterSandbox(const SandboxNeeds& needs) {
  std::string setting = getEnv("QB_SANDBOX");
  if (setting == "off") return level = SandboxLevel::kOff;
  if (!setting.empty() && setting != "on") {
    diagnostic("sandbox", "QB_SANDBOX is \"" + setting + "\", neither on nor off: it is on");
  }
  long abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    // ENOSYS: a kernel without it; EOPNOTSUPP: built in but not enabled;
    // anything else: a system-call filter in the way.
    const char* why = errno == ENOSYS       ? "the kernel offers no Landlock"
                      : errno == EOPNOTSUPP ? "Landlock is not enabled in this kernel"
                                            : "Landlock cannot be used here";
    diagnostic("sandbox", std::string(why) + " (" + std::strerror(errno) + "): serving unconfined");
    return level = SandboxLevel::kNone;
  }
  abiVersion = static_cast<int>(abi);
  // The time zone is read now, while /etc can still be read.
  tzset();
  Ruleset rules(abiVersion, fsRights(abiVersion), true, kScopeAbstractUnix | kScopeSignal);
  if (!rules.ok()) {
    diagnostic("sandbox", std::string("Landlock refused a ruleset (") + std::strerror(errno) +
                              "): serving unconfined");
    return level = SandboxLevel::kNone;
  }
  allowDrives(rules, needs);
  allowOwnPrograms(rules, needs);
  allowLog(rules, needs.logFile);
  allowInterpreter(rules);
  for (const char* system : {"/usr", "/bin", "/lib", "/lib64"}) rules.allowHost(system, kRun);
  rules.allowHost("/dev/null", kFsReadFile | kFsWriteFile | kFsTruncate);
  // The process table: the server finds there what a run left behind, and
  // programs look at themselves (the sanitizers too). Landlock keeps them
  // from the memory and environment of processes outside the sandbox.
  rules.allowHost("/proc", kRead);
  rules.allowBind(needs.port);
  if (int err = rules.enforce(); err != 0) {
    diagnostic("sandbox", std::string("Landlock refused to confine the server (") +
                              std::strerror(err) + "): serving unconfined");
    return level = SandboxLevel::kNone;
  }
  if (abiVersion < 4) {
    diagnostic("sandbox", "the kernel's Landlock is version " + std::to_string(abiVersion) +
                              ", older than 4: files are confined, the network is not");
    return level = SandboxLevel::kFiles;
  }
  return level = SandboxLevel::kFull;
}

SandboxLevel sandboxLevel() { return level; }

void narrowSandboxForRun(int folderFd) {
  if (level != SandboxLevel::kFiles && level != SandboxLevel::kFull) return;
  // Only what changes files is handled: reading stays as the server has it.
  Ruleset rules(abiVersion, fsRights(abiVersion) & ~(kRun | kFsIoctlDev), true,
                kScopeAbstractUnix | kScopeSignal);
  rules.allow(folderFd, kWrite, false);
  rules.allow(indexFolderFd, kWrite, false);
  rules.allowHost("/dev/null", kFsWriteFile | kFsTruncate);
  static_cast<void>(rules.enforce());
}

}  // namespace pc
