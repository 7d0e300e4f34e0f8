// qbecho: a stand-in search program for tests. It writes the name it was
// started under and then each of its arguments, one per line, into
// RESULTS.PDX of its current directory, with DOS line ends.
//
// What it does depends on that name (its file name in capitals, without
// extension), so one binary copied under several names plays several parts:
//   NORES...  runs and writes no result file;
//   ...EVIL...  leaves a file EVIL.RAN, so a test sees that it was started;
//   SLOW...   creates RUNNING, then waits (at most 60 s) until a file GO
//             appears, and only then writes its result;
//   FDS...    writes, for each descriptor it has, its number, " -> " and
//             what it is open on;
//   anything else writes its result at once.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ownName() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  std::string name = full.substr(full.find_last_of('/') + 1);
  std::string upper;
  for (char c : name.substr(0, name.find('.'))) {
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

bool exists(const char* name) { return access(name, F_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string name = ownName();
  if (name.rfind("NORES", 0) == 0) return 0;
  if (name.find("EVIL") != std::string::npos) {
    if (FILE* f = std::fopen("EVIL.RAN", "wb")) std::fclose(f);
  }
  if (name.rfind("SLOW", 0) == 0) {
    if (FILE* f = std::fopen("RUNNING", "wb")) std::fclose(f);
    for (int i = 0; i < 1200 && !exists("GO"); ++i) usleep(50 * 1000);
  }
  if (name.rfind("FDS", 0) == 0) {
    std::string listing;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = fds != nullptr ? readdir(fds) : nullptr) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(fds)) continue;
      char target[4096];
      ssize_t n =
          readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
      listing += std::string(e->d_name) + " -> " +
                 std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\r\n";
    }
    if (fds != nullptr) closedir(fds);
    FILE* out = std::fopen("RESULTS.PDX", "wb");
    if (out == nullptr) return 1;
    std::fputs(listing.c_str(), out);
    std::fclose(out);
    return 0;
  }
  FILE* out = std::fopen("RESULTS.PDX", "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s\r\n", name.c_str());
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\r\n", argv[i]);
  std::fclose(out);
  return 0;
}
