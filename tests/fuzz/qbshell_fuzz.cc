// The command interpreter's reading of its command-line text, the text a
// search request builds from a client's selector and words. The program
// start is caught before it happens: it must name a file on the drive, and
// every argument must be one blank-free word of the text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
std::vector<std::string> started;
}  // namespace

namespace pc {
// Stands in for the exec that would replace the process: the interpreter
// puts the host path of the program it found in args[0].
int16_t recordProgram(std::string_view, char* const args[]) {
  struct stat st {};
  // Like the real one, it starts ordinary files only.
  if (::stat(args[0], &st) != 0 || !S_ISREG(st.st_mode)) return kDosFileNotFound;
  started.clear();
  started.emplace_back(args[0]);
  for (char* const* a = args + 1; *a != nullptr; ++a) started.emplace_back(*a);
  return kDosAccessDenied;
}
}  // namespace pc

namespace {

FILE* quiet() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

}  // namespace

#define main qbshellMain
#define replaceWithProgram recordProgram
#undef stderr
#define stderr quiet()
#include "tools/qbshell/qbshell.cc"
#undef stderr
#define stderr stderr
#undef replaceWithProgram
#undef main

namespace {

const std::string& shellDrive() {
  static const std::string drive = [] {
    std::string c = fuzz::scratchFolder() + "/shell";
    fuzz::writeFile(c + "/PROG.EXE", "not a program");
    fuzz::writeFile(c + "/BIN/TOOL.BAT", "not a program");
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("QB_DRIVE_") + letter).c_str());
    }
    ::setenv("QB_DRIVE_C", c.c_str(), 1);
    ::setenv("QB_CWD", "C:\\", 1);
    return c;
  }();
  return drive;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "qbshell_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& drive = shellDrive();
  // One argument, as the machine hands the text over; it cannot hold a NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::string name = "qbshell";
  char* argv[] = {name.data(), text.data(), nullptr};
  started.clear();
  qbshellMain(2, argv);
  if (started.empty()) return 0;

  check(started[0].compare(0, drive.size() + 1, drive + "/") == 0, "a program outside the drive");
  struct stat st {};
  check(::stat(started[0].c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a file of the drive");
  for (size_t i = 1; i < started.size(); ++i) {
    check(!started[i].empty() && started[i].find_first_of(" \t") == std::string::npos,
          "an argument is not one word");
    check(text.find(started[i]) != std::string::npos, "an argument that is not in the text");
  }
  return 0;
}
