// Boot: the machine brought up from nothing, and put back as it was.
#include "platform/boot.h"

#include <fcntl.h>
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
  openStandardDescriptors();
  resetMachine();
  setCommandLine(argc, argv);
  std::string heapKb = getEnv("QB_HEAP_KB");
  if (!heapKb.empty()) {
    char* end = nullptr;
    unsigned long kb = std::strtoul(heapKb.c_str(), &end, 10);
    if (end == heapKb.c_str() || *end != '\0') {
      diagnostic("machine", "QB_HEAP_KB is not a number of KiB: " + heapKb);
      return 2;
    }
    resetHeap(kb > kMaxHeapSize / 1024 ? kMaxHeapSize : static_cast<uint32_t>(kb * 1024));
  }
  startConsole();
  if (int rc = bootDos(); rc != 0) return rc;
  if (int rc = mapOwnDrive(); rc != 0) return rc;
  if (int rc = bootNetwork(); rc != 0) return rc;
  return 0;
}

}  // namespace pc
