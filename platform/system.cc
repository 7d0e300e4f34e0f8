/*
 * Wraps the process environment, the command line and orderly program exit. halt runs the exit
 * procedures, flushes standard output, then calls the halt handler if one is set; should that
 * return, the process exits.
 */
#include "platform/system.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system_internal.h"

namespace pc {

ExitProcedure exitProc = nullptr;
int exitCode = 0;

namespace internal {

void (*haltHandler)(int code) = nullptr;
// Negative asks for the effective user id; 1 answers root, other values from 0 up answer not root.
int rootAnswer = -1;

}  // namespace internal

namespace {

using internal::haltHandler;
using internal::rootAnswer;

std::vector<std::string>& arguments() {
  static std::vector<std::string> args{"QUILLBANK"};
  return args;
}

}  // namespace

std::string getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

void setEnv(std::string_view name, std::string_view value) {
  std::string n(name);
  // An empty value removes the variable; getEnv returns the same empty text for an unset one.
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
    // Cleared before the call so that a procedure can install the next one; the loop ends when
    // none does.
    exitProc = nullptr;
    next();
  }
  std::fflush(stdout);
  if (haltHandler != nullptr) {
    // Read again here, so a change made by an exit procedure counts.
    haltHandler(exitCode);
  }
  std::exit(exitCode);
}

bool runningAsRoot() { return rootAnswer >= 0 ? rootAnswer == 1 : geteuid() == 0; }

}  // namespace pc
