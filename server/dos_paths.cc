// DOS paths: made absolute, and made current.
#include "server/dos_paths.h"

#include <string>
#include <vector>

#include "platform/dos.h"

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

String255 expandPath(std::string_view path) {
  char drive;
  std::string_view rest;
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
    drive = toUpper(path[0]);
    rest = path.substr(2);
  } else {
    drive = static_cast<char>('A' + pc::currentDrive());
    rest = path;
  }

  std::string absolute;
  if (rest.empty() || rest[0] != '\\') {
    std::string dir;
    // An unmapped drive leaves the directory empty; the lookup then fails.
    static_cast<void>(pc::getCurrentDirectory(static_cast<uint8_t>(drive - 'A' + 1), dir));
    absolute = "\\" + dir;
    if (!dir.empty()) absolute += '\\';
  }
  absolute.append(rest);

  // Components after the root's backslash; the last one may be empty, which
  // keeps a trailing backslash.
  std::vector<std::string> parts;
  size_t start = 1;
  for (;;) {
    size_t end = absolute.find('\\', start);
    std::string part = absolute.substr(start, end == std::string::npos ? end : end - start);
    for (char& c : part) c = toUpper(c);
    if (part == ".") {
      // dropped with its backslash
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }

  std::string full(1, drive);
  full += ':';
  for (const std::string& part : parts) {
    full += '\\';
    full += part;
  }
  if (full.size() == 2) full += '\\';
  return String255(full);
}

bool changeDirectory(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    if (!isLetter(path[0])) return false;
    uint8_t drive = static_cast<uint8_t>(toUpper(path[0]) - 'A');
    static_cast<void>(pc::setCurrentDrive(drive));  // the check below tells
    if (pc::currentDrive() != drive) return false;
    if (path.size() == 2) return true;
  }
  return pc::changeDir(path) == pc::kDosOk;
}
