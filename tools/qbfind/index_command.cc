/*
 * Handles the index command: it reads the arguments, puts drive C on the one folder named, settles
 * which index file is meant, and then either compares that index with the tree or builds it anew.
 * The order is fixed, since the default file name and both kinds of work depend on drive C being
 * mapped. Errors go to stderr even with --quiet, which drops only the summary on stdout.
 */
#include "tools/qbfind/index_command.h"

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/system.h"
#include "tools/qbfind/index.h"

namespace qbfind {
namespace {

constexpr char kUsage[] =
    "usage: qbsite index [--check] [--index FILE] [--quiet] DIR\n"
    "\n"
    "index     builds the search index of the tree DIR for qbfind, from what the\n"
    "          server serves (drive C on DIR): a new file renamed over FILE, so a\n"
    "          running search is never disturbed. FILE: --index, else QB_INDEX,\n"
    "          else DIR.qbindex beside DIR. --check only tells whether the index\n"
    "          is current (exit status 0) or not (1).\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "qbsite: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Monotonic time, so setting the system clock during a build cannot distort the duration printed.
double seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int indexCommand(const std::vector<std::string>& args) {
  bool check = false, quiet = false;
  std::string file, dir;
  // Starts at 1: args[0] is never looked at, so the first option or DIR must be args[1].
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--check") {
      check = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--index") {
      // An empty FILE is refused because an empty `file` later means that --index was not given.
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage("--index needs a file");
      file = args[++i];
    } else if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (dir.empty()) {
      // A lone "-" also lands here and is taken as a folder name.
      dir = a;
    } else {
      return usage("index needs one DIR");
    }
  }
  if (dir.empty()) return usage("index needs one DIR");
  pc::resetDos();
  // Drives count from 0 for A, so 2 is C.
  if (!pc::mapDrive('C', dir) || pc::setCurrentDrive(2) != pc::kDosOk ||
      pc::changeDir("C:\\") != pc::kDosOk) {
    return usage(dir + " is not a folder");
  }
  if (file.empty()) file = pc::getEnv("QB_INDEX");
  if (file.empty()) file = defaultIndexFile();

  std::string why;
  Changes changes;
  if (check) {
    Index index;
    // checkIndex runs only on an index that opened; one that cannot be opened gives the same
    // status 1 as an outdated one.
    if (!openIndex(index, file, why) || !checkIndex(index, changes, why)) {
      std::fprintf(stderr, "qbsite: %s\n", why.c_str());
      return 1;
    }
    if (!quiet) {
      if (changes.current()) {
        std::printf("%s: current, %lld documents\n", file.c_str(),
                    static_cast<long long>(changes.documents));
      } else {
        std::printf("%s: not current: %lld new, %lld changed, %lld gone\n", file.c_str(),
                    static_cast<long long>(changes.added), static_cast<long long>(changes.changed),
                    static_cast<long long>(changes.removed));
      }
    }
    return changes.current() ? 0 : 1;
  }
  double start = seconds();
  if (!buildIndex(file, changes, why)) {
    std::fprintf(stderr, "qbsite: %s\n", why.c_str());
    return 1;
  }
  if (!quiet) {
    std::printf("%s: %lld documents indexed in %.2f s\n", file.c_str(),
                static_cast<long long>(changes.documents), seconds() - start);
  }
  return 0;
}

}  // namespace qbfind
