// The program's memory block, the vectors of the run-time, and exec.
#include "platform/dos_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_exec_internal.h"
#include "platform/dos_names.h"
#include "platform/dos_own_programs.h"
#include "platform/memory.h"
#include "platform/sandbox.h"

extern char** environ;

namespace pc {
namespace internal {

bool systemVectorsIn = false;
bool lastExecHadSystem = false;

}  // namespace internal

namespace {

constexpr uint16_t kConventionalEndSegment = 0xA000;
constexpr std::array<uint8_t, 18> kTakenVectors = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24,
                                                   0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
                                                   0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
constexpr size_t kMaxCommandLine = 126;

uint16_t blockParagraphs = 0;
// An alias of the variable in the internal namespace, which has external linkage; code here and
// code outside this unit therefore see one flag.
bool& systemVectorsIn = internal::systemVectorsIn;
// The vector set that is not in the table now; entry i belongs to interrupt kTakenVectors[i].
std::array<FarPtr, kTakenVectors.size()> setAside{};
uint16_t lastCode = 0;
bool& lastHadSystem = internal::lastExecHadSystem;
ExecLimits execLimits;
ExecEnd lastEnd = ExecEnd::kExited;
uint32_t lastSeconds = 0;

// Closes its descriptor when the scope ends.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor twice, the second time perhaps after its number had
  // been reused.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// Milliseconds on the monotonic clock, so that setting the host's time neither shortens nor
// stretches a limit.
int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the child to end. Past the time limit, or when a stop is asked
// for, it and its whole group are killed; a signal to the server ends the
// poll at once, so a stop is seen without delay.
int waitForChild(pid_t pid) {
  int64_t start = nowMs();
  int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    int64_t ran = nowMs() - start;
    // A limit of 0 seconds means no limit. When the limit and a stop fall in the same pass, the
    // run counts as timed out.
    bool late = execLimits.seconds != 0 && ran >= int64_t{execLimits.seconds} * 1000;
    bool stop = execLimits.stopRequested != nullptr && execLimits.stopRequested();
    if (late || stop) {
      kill(-pid, SIGKILL);
      // The child itself is killed as well, in case the group kill did not reach it.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      lastEnd = late ? ExecEnd::kTimedOut : ExecEnd::kStopped;
      lastSeconds = late ? execLimits.seconds : static_cast<uint32_t>(ran / 1000);
      break;
    }
    // The pidfd wakes the poll as soon as the child ends. Without one, the poll is a plain sleep
    // and the loop looks again after at most 200 ms. Close to the limit the sleep shrinks: with 5
    // seconds allowed and 4900 ms gone, it lasts 100 ms.
    int wait = 200;
    if (execLimits.seconds != 0) {
      int64_t left = int64_t{execLimits.seconds} * 1000 - ran;
      if (left < wait) wait = static_cast<int>(left < 1 ? 1 : left);
    }
    pollfd pfd{watch, POLLIN, 0};
    poll(&pfd, watch >= 0 ? 1 : 0, wait);
  }
  if (watch >= 0) close(watch);
  return status;
}

// This process's children, from the process table.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    // Process entries in /proc are named by their number; everything else there is skipped. A
    // process that ends before its stat file is opened is skipped too.
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::string path = std::string("/proc/") + e->d_name + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) continue;
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at
    // the last parenthesis.
    const char* close = std::strrchr(line, ')');
    char state = 0;
    int parent = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 &&
        parent == self) {
      found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
  }
  closedir(proc);
  return found;
}

// Ends whatever a run left behind. The machine is the subreaper of what it
// starts, so a process whose parent ended (a program's background child,
// one that left with setsid) becomes this process's child: each round kills
// the children and reaps them, which hands their own children here for
// the next round.
void sweepLeftovers() {
  // Bounds the work when processes keep appearing; whatever is left after the last round stays.
  // The sweep takes every child of this process, not just those of the run, so no child that must
  // survive may exist when it is called.
  constexpr int kMaxRounds = 64;
  for (int round = 0; round < kMaxRounds; ++round) {
    std::vector<pid_t> left = children();
    if (left.empty()) return;
    for (pid_t p : left) kill(p, SIGKILL);
    for (pid_t p : left) {
      while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

void writeControlBlock() {
  // The control block lies one paragraph below the program's segment: 'Z' marks the last block of
  // the chain, the word at 1 names the owner and the word at 3 holds the size in paragraphs. It
  // must be rewritten whenever blockParagraphs changes.
  uint32_t mcb = (uint32_t{kProgramPrefixSegment} - 1) << 4;
  pokeByte(mcb, 'Z');
  pokeWord(mcb + 1, kProgramPrefixSegment);
  pokeWord(mcb + 3, blockParagraphs);
}

// Turns the errno of a failed start into a DOS code. Errors not listed, such as ENOMEM or E2BIG,
// count as a lack of resources.
int16_t startError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kDosFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case ENOEXEC:
      return kDosBadFormat;
    default:
      return kDosNotEnoughMemory;
  }
}

// Lists the current directory of each mapped drive, the current drive first and the others by
// letter. With D current in SRC and C at its root, the result is "D:\SRC;C:\".
std::string directoryList() {
  auto entry = [](int index) {
    std::string directory;
    // Only mapped drives come here, and a mapped drive always has one.
    static_cast<void>(getCurrentDirectory(static_cast<uint8_t>(index + 1), directory));
    return std::string(1, static_cast<char>('A' + index)) + ":\\" + directory;
  };
  std::string list = entry(currentDrive());
  for (int i = 0; i < dosfs::kDriveCount; ++i) {
    if (i != currentDrive() && dosfs::drive(i).mapped) list += ";" + entry(i);
  }
  return list;
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view v(*e);
    // Inherited settings are dropped because the present ones are added below; otherwise a name
    // could occur twice, or a drive no longer mapped could come back in the child.
    if (v.starts_with("QB_DRIVE_") || v.starts_with("QB_CWD=")) continue;
    env.emplace_back(v);
  }
  for (int i = 0; i < dosfs::kDriveCount; ++i) {
    if (dosfs::drive(i).mapped) {
      env.push_back(std::string("QB_DRIVE_") + static_cast<char>('A' + i) + "=" +
                    dosfs::drive(i).root);
    }
  }
  env.push_back("QB_CWD=" + directoryList());
  return env;
}

}  // namespace

void resetExec() {
  // The block starts out with all memory up to the conventional end, so execProgram finds no room
  // behind it until resizeMemoryBlock has made it smaller.
  blockParagraphs = kConventionalEndSegment - kProgramPrefixSegment;
  writeControlBlock();
  for (size_t i = 0; i < kTakenVectors.size(); ++i) {
    // Each vector gets an offset of its own, 0x0100 plus four times its number: 0x21 gives 0x0184.
    // Both sets use the same offsets and differ in the segment, and the program's set is the one
    // put in the table.
    uint16_t offset = static_cast<uint16_t>(0x0100 + kTakenVectors[i] * 4);
    setAside[i] = FarPtr{0xF000, offset};
    writeVector(kTakenVectors[i],
                FarPtr{static_cast<uint16_t>(kProgramPrefixSegment + 0x10), offset});
  }
  systemVectorsIn = false;
  lastCode = 0;
  lastHadSystem = false;
  execLimits = ExecLimits{};
  lastEnd = ExecEnd::kExited;
  lastSeconds = 0;
}

uint16_t prefixSegment() { return kProgramPrefixSegment; }

int16_t resizeMemoryBlock(uint16_t segment, uint16_t paragraphs) {
  if (segment != kProgramPrefixSegment) return kDosInvalidBlock;
  // The sum is taken in 32 bits, so a large request cannot wrap round and pass. A refused request
  // leaves the block and its control block as they were.
  if (uint32_t{segment} + paragraphs > kConventionalEndSegment) return kDosNotEnoughMemory;
  blockParagraphs = paragraphs;
  writeControlBlock();
  return kDosOk;
}

uint16_t memoryBlockParagraphs() { return blockParagraphs; }

// Exchanges the table with the set kept aside, so a second call undoes the first. Calls around a
// run must therefore come in pairs.
void swapVectors() {
  for (size_t i = 0; i < kTakenVectors.size(); ++i) {
    FarPtr inTable = readVector(kTakenVectors[i]);
    writeVector(kTakenVectors[i], setAside[i]);
    setAside[i] = inTable;
  }
  systemVectorsIn = !systemVectorsIn;
}

int16_t execProgram(std::string_view program, std::string_view commandLine) {
  lastEnd = ExecEnd::kExited;
  lastSeconds = 0;
  std::string host;
  if (program.empty()) return kDosFileNotFound;
  // A leading "/" marks a host path, used as it stands; "/" is no separator in DOS paths, so the
  // two kinds cannot be confused.
  if (program.front() == '/') {
    if (dosfs::holdsControl(program)) return kDosFileNotFound;
    host = program;
  } else if (hostPathOf(program, host) != kDosOk) {
    return kDosFileNotFound;
  }
  // The length is given because the set begins with a NUL; without it the literal would read as an
  // empty set.
  if (commandLine.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return kDosInvalidData;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return kDosFileNotFound;
  if (!S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) return kDosAccessDenied;
  // The child needs kExecMinParagraphs free between the end of the block and the conventional end,
  // as under DOS.
  uint32_t blockEnd = uint32_t{kProgramPrefixSegment} + blockParagraphs;
  if (blockEnd + kExecMinParagraphs > kConventionalEndSegment) return kDosNotEnoughMemory;
  std::string rel;
  const dosfs::Drive& d = dosfs::drive(currentDrive());
  if (!d.mapped || dosfs::walkDirectory(d, d.cwd, d.cwd.size(), rel) != kDosOk) {
    return kDosPathNotFound;
  }
  Descriptor folder(dosfs::openBeneath(d, rel, O_RDONLY | O_DIRECTORY));
  if (folder.fd < 0) return kDosPathNotFound;
  Descriptor nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (nothing.fd < 0) return kDosNotEnoughMemory;

  // Everything the child needs is built before the fork.
  std::string text(commandLine.substr(0, kMaxCommandLine));
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The whole command line is passed as one argument, cut to 126 characters and present even when
  // empty. The pointers lead into host, text and env, which must live unchanged until the exec.
  char* argv[] = {host.data(), text.data(), nullptr};

  int report[2];
  // Close-on-exec makes the pipe tell the outcome: a successful exec closes the write end and the
  // parent reads nothing, a failed one sends its errno.
  if (pipe2(report, O_CLOEXEC) != 0) return kDosNotEnoughMemory;
  // Output still buffered here must reach the host before anything the child writes.
  std::fflush(stdout);
  std::fflush(stderr);
  lastHadSystem = systemVectorsIn;
  // What the program leaves when it ends comes back here to be ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return kDosNotEnoughMemory;
  }
  if (pid == 0) {
    // A group of its own, so that a stop ends everything it started.
    setpgid(0, 0);
    // Ignored signals and the signal mask survive an exec, so both are put back to their defaults
    // for the new program.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGCHLD, SIGHUP, SIGXFSZ}) {
      std::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close(report[0]);
    narrowSandboxForRun(folder.fd);
    if (dup2(nothing.fd, STDIN_FILENO) >= 0 && fchdir(folder.fd) == 0) {
      execve(host.c_str(), argv, envp.data());
    }
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    // Leaves without running the parent's exit handlers or flushing its copied buffers.
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before any stop
  // While the parent held its own write end, the read below would never see the end of the pipe.
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // Also needed after a failed exec, to reap the child. The sweep must come later, since it would
  // kill a child still running.
  int status = waitForChild(pid);
  sweepLeftovers();
  if (n == static_cast<ssize_t>(sizeof err)) return startError(err);
  // A death by signal gives 128 plus its number, so SIGKILL gives 137. A run ended by a limit or a
  // stop still returns kDosOk; lastExecEnd tells the difference.
  lastCode = WIFEXITED(status) ? static_cast<uint16_t>(WEXITSTATUS(status))
                               : static_cast<uint16_t>(128 + WTERMSIG(status));
  return kDosOk;
}

int16_t replaceWithProgram(std::string_view path, char* const args[]) {
  int fd = -1;
  struct stat st;
  std::string own;
  if (ownProgramPath(path, own)) {
    fd = open(own.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      return kDosFileNotFound;
    }
  } else if (dosfs::openExisting(path, O_PATH, fd, st) != kDosOk) {
    return kDosFileNotFound;
  }
  // An O_PATH open succeeds on a directory too, so the type is checked here.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return kDosFileNotFound;
  }
  // Kept open across the exec: a script's interpreter reads it from there.
  fcntl(fd, F_SETFD, 0);
  // A successful exec discards this process's buffers, so they are written out first. The call
  // after it returns only on failure.
  std::fflush(stdout);
  fexecve(fd, args, environ);
  int err = errno;
  close(fd);
  return startError(err);
}

void setExecLimits(ExecLimits limits) { execLimits = limits; }
ExecEnd lastExecEnd() { return lastEnd; }
uint32_t lastExecSeconds() { return lastSeconds; }

uint16_t lastExitCode() { return lastCode; }

std::vector<std::string> commandCandidates(std::string_view word) {
  constexpr size_t kMaxProgramPath = 67;
  if (word.size() > kMaxProgramPath) return {};
  // Only the last component decides whether an extension was typed: "A.B\TOOL" still gets .COM,
  // .EXE, .BAT and then the bare name, while "TOOL.EXE" is tried alone.
  size_t cut = word.find_last_of("\\/:");
  std::string_view last = cut == std::string_view::npos ? word : word.substr(cut + 1);
  std::string w(word);
  if (last.find('.') != std::string_view::npos) return {w};
  return {w + ".COM", w + ".EXE", w + ".BAT", w};
}

int16_t findCommandProgram(std::string_view word, std::string& hostPath) {
  for (const std::string& c : commandCandidates(word)) {
    std::string own;
    struct stat st {};
    if (ownProgramPath(c, own)) {
      // An own program missing on the host is passed over; the same name is not then looked up as
      // a DOS path.
      if (stat(own.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      hostPath = own;
      return kDosOk;
    }
    int fd = -1;
    if (dosfs::openExisting(c, O_PATH, fd, st) != kDosOk) continue;
    // The descriptor served only to examine the entry. A directory of that name does not end the
    // search.
    close(fd);
    if (S_ISREG(st.st_mode) && hostPathOf(c, hostPath) == kDosOk) return kDosOk;
  }
  return kDosFileNotFound;
}

}  // namespace pc
