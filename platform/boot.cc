// Boot: the machine brought up from nothing, and put back as it was.
#include "platform/boot.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/diagnostic.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/net/net.h"
#include "platform/system.h"
#include "platform/system_internal.h"

namespace pc {
namespace {

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // EBADF alone proves the number is closed; an open descriptor is kept, whatever it refers to.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself: the ones below it are open.
    int got = open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

}  // namespace

void keepDescriptorsFromChildren() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // An older kernel: each open descriptor by its number.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    // Without /proc, just the numbers below 1024 are covered. On a closed number fcntl fails and
    // changes nothing.
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // atoi turns "." and ".." into 0, so the test against 2 skips them too. The listing's own
    // descriptor is left to closedir.
    if (fd > 2 && fd != dirfd(dir)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(dir);
}

void resetMachine() {
  resetMemory();
  resetCpu();
  resetHeap();
  resetConsole();
  exitProc = nullptr;
  exitCode = 0;
  internal::rootAnswer = -1;
}

int boot(int argc, const char* const* argv) {
  // Must come before anything that opens a file, or that file could take number 0, 1 or 2.
  openStandardDescriptors();
  resetMachine();
  setCommandLine(argc, argv);
  std::string heapKb = getEnv("QB_HEAP_KB");
  if (!heapKb.empty()) {
    char* end = nullptr;
    unsigned long kb = std::strtoul(heapKb.c_str(), &end, 10);
    // The first test catches text without leading digits, the second anything after them, so
    // "640K" is refused.
    if (end == heapKb.c_str() || *end != '\0') {
      diagnostic("machine", "QB_HEAP_KB is not a number of KiB: " + heapKb);
      return 2;
    }
    // The limit is tested in KiB, before multiplying, so a huge number gives the largest heap
    // instead of overflowing.
    resetHeap(kb > kMaxHeapSize / 1024 ? kMaxHeapSize : static_cast<uint32_t>(kb * 1024));
  }
  // Follows resetMachine because resetConsole clears the count of stop signals, which the handlers
  // installed here start to fill.
  startConsole();
  if (int rc = bootDos(); rc != 0) return rc;
  if (int rc = mapOwnDrive(); rc != 0) return rc;
  if (int rc = bootNetwork(); rc != 0) return rc;
  return 0;
}

}  // namespace pc
