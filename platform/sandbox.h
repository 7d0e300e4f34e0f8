// The confinement the machine puts on itself once the program has started:
// a Landlock domain of the host kernel. From then on the process reads
// beneath the drives' folders, runs programs only from the command
// interpreter's folder and the folders of the search programs it may run,
// writes only its log and those search folders, reads and runs what the
// host's program folders (/usr, /bin, /lib, /lib64) hold, and touches
// nothing else of the file system; with a kernel that can,
// it binds TCP only on its own port and connects nowhere. A program it runs
// inherits all of that and is narrowed once more before it starts.
//
// QB_SANDBOX=off leaves the process as it is. A kernel without Landlock, or
// with an older one, is said once on standard error; the program serves on
// with what the kernel has.
#ifndef QUILLBANK_PLATFORM_SANDBOX_H_
#define QUILLBANK_PLATFORM_SANDBOX_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// What the program still needs once it serves.
struct SandboxNeeds {
  // The names a search may run (8 characters at most, as DOS names are).
  // Every folder of the drives that holds a file of one of these names,
  // with any extension, is a search folder: programs in it may be run, and
  // it may be written. One made later is none until the next start. A
  // listed program of the server's own (QBFIND) makes Q: its search folder,
  // lets programs run from the server's folder, and the folder of the
  // search index (QB_INDEX) be written.
  std::vector<std::string> programNames;
  // The DOS path of the log, which stays writable; empty: none.
  std::string logFile;
  // The TCP port that passive opens bind; 0: none.
  uint16_t port = 0;
};

enum class SandboxLevel {
  kOff,    // QB_SANDBOX=off
  kNone,   // the kernel offers no Landlock (or refused it): nothing confined
  kFiles,  // the file system is confined, the network is not
  kFull,   // the file system and TCP
};

// Confines this process for the rest of its life, as the top of this file
// says. Returns how far it got; anything short of kFull but kOff has been
// said on standard error, once.
[[nodiscard]] SandboxLevel enterSandbox(const SandboxNeeds& needs);

// The level enterSandbox reached; kOff before it ran.
SandboxLevel sandboxLevel();

// In the child of a fork, before it starts a program in the folder `folderFd`:
// when this process is confined, adds a layer under which the program binds
// and connects nothing, writes only beneath that folder (and /dev/null), and
// cannot signal the server. Makes system calls only; a failure leaves the
// inherited domain as it is.
void narrowSandboxForRun(int folderFd);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_SANDBOX_H_
