#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/diagnostic.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/net/net.h"
#include "platform/testing.h"

namespace pc {

ExitProcedure exitProc = nullptr;
int exitCode = 0;

namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> args{"QUILLBANK"};
  return args;
}

HaltHandler haltHandler = nullptr;
int rootAnswer = -1;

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

void keepDescriptorsFromChildren() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // An older kernel: each open descriptor by its number.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != dirfd(dir)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(dir);
}

std::string getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

void setEnv(std::string_view name, std::string_view value) {
  std::string n(name);
  if (value.empty()) {
    unsetenv(n.c_str());
  } else {
    setenv(n.c_str(), std::string(value).c_str(), 1);
  }
}

int paramCount() { return static_cast<int>(arguments().size()) - 1; }

std::string paramStr(int index) {
  if (index < 0 || index >= static_cast<int>(arguments().size())) return {};
  return arguments()[static_cast<size_t>(index)];
}

void setCommandLine(int argc, const char* const* argv) {
  std::vector<std::string>& args = arguments();
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  if (args.empty()) args.emplace_back("QUILLBANK");
}

void halt(int code) {
  exitCode = code;
  while (exitProc != nullptr) {
    ExitProcedure next = exitProc;
    exitProc = nullptr;
    next();
  }
  std::fflush(stdout);
  if (haltHandler != nullptr) {
    haltHandler(exitCode);
  }
  std::exit(exitCode);
}

void setHaltHandler(HaltHandler handler) { haltHandler = handler; }

bool runningAsRoot() { return rootAnswer >= 0 ? rootAnswer == 1 : geteuid() == 0; }
void setRunningAsRoot(int answer) { rootAnswer = answer; }

void resetMachine() {
  resetMemory();
  resetCpu();
  resetHeap();
  resetConsole();
  exitProc = nullptr;
  exitCode = 0;
  rootAnswer = -1;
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
  if (int rc = bootNetwork(); rc != 0) return rc;
  return 0;
}

}  // namespace pc
