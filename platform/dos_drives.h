// Internal to the DOS layer: the drive table and the resolver that turns a
// DOS path into a host path inside a drive's folder.
#ifndef QUILLBANK_PLATFORM_DOS_DRIVES_H_
#define QUILLBANK_PLATFORM_DOS_DRIVES_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dosfs {

struct Drive {
  bool mapped = false;
  std::string root;              // canonical host folder
  std::vector<std::string> cwd;  // DOS names from the root
};

constexpr int kDriveCount = 26;
Drive& drive(int index);  // 0 = A; REQUIRES: 0 <= index < kDriveCount
int& current();

// The DOS name (upper case) of a host name, or "" when it does not fit 8.3.
std::string dosNameOf(std::string_view hostName);
// A requested component: upper case, cut to 8 + 3.
std::string normalize(std::string_view component);
// Whether `name` (normalized) can be created: a valid 8.3 name.
bool creatable(std::string_view name);
// DOS wildcard match of a normalized name against a normalized pattern.
bool matches(std::string_view pattern, std::string_view name);

struct Path {
  int drive = 0;
  std::vector<std::string> parts;  // normalized DOS names from the root
};
// Splits drive and components; ".." stops at the root. 15 when the drive is
// not mapped.
int16_t parse(std::string_view path, Path& out);

// Host path of a directory given by DOS names. 3 when a component is
// missing or not a directory.
int16_t walkDirectory(const Drive& d, const std::vector<std::string>& parts, size_t count,
                      std::string& host);

// One entry of a host directory as DOS sees it.
struct Entry {
  std::string dosName;
  std::string hostPath;
  struct stat st;  // of the link's target for a link
};
// Entries of a host directory in its own order, without names that do not
// fit, duplicates by case, dangling links and links leading outside `root`.
std::vector<Entry> listDirectory(const std::string& root, const std::string& hostDir);
bool findEntry(const std::string& root, const std::string& hostDir, std::string_view dosName,
               Entry& out);

uint8_t attributesOf(const struct stat& st);

// An existing file or directory named by a DOS path.
int16_t resolveExisting(std::string_view path, Entry& out);

// The parts of resetDos() that live in the other units.
void resetFiles();
void resetExec();

// Maps every QB_DRIVE_x, C defaulting to the host current directory. 0, or
// an exit code after a message on standard error.
int mapDrivesFromEnvironment();
void defaultComspec();

}  // namespace pc::dosfs

#endif  // QUILLBANK_PLATFORM_DOS_DRIVES_H_
