// A folder of a test's own under the system's temporary folder, removed with
// everything in it (unreadable folders too) when the helper goes.
#ifndef QUILLBANK_TESTS_TESTING_TEMP_FOLDER_H_
#define QUILLBANK_TESTS_TESTING_TEMP_FOLDER_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qbtest {

inline bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class TempFolder {
 public:
  // The folder's name begins with `prefix`; path() is empty when it could
  // not be made.
  explicit TempFolder(std::string_view prefix = "qbtest") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempFolder() {
    if (path_.empty()) return;
    // A test may have taken the rights away; give them back on the way down.
    std::error_code ec;
    openUp(path_);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes `bytes` exactly (folders on the way are made).
  void write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / std::string(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void makeDir(std::string_view rel) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / std::string(rel));
  }
  // Empty when the file does not exist.
  std::string read(std::string_view rel) const {
    std::ifstream in(std::filesystem::path(path_) / std::string(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(std::string_view rel) const { return fileExists(*this / rel); }

 private:
  // Symbolic links are not followed: nothing outside the folder changes.
  static void openUp(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) return;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (const auto& entry : std::filesystem::directory_iterator(p, ec)) openUp(entry.path());
  }

  std::string path_;
};

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_TESTING_TEMP_FOLDER_H_
