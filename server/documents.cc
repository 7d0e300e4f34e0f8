// Menus, documents and the DOS path rules. Selectors are DOS paths, either
// absolute or relative to the current directory of their drive.
#include "server/documents.h"

#include <string>
#include <vector>

#include "platform/system.h"
#include "server/event_log.h"
#include "server/request_cycle.h"
#include "server/server_globals.h"

namespace {

constexpr const char* kResultFileName = "RESULTS.PDX";

// Identities of the result files that searches have met, the newest last:
// another name (a hard link) of one of them is that result file too.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
constexpr size_t kKeptResultFiles = 256;
std::vector<FileIdentity> resultFiles;

// What the server and its search programs write is for no client to read:
// the log holds every client's requests, a result file one client's answer.
// Whatever name or link leads there, such a file is not served.
bool heldBack(pc::TextFile& file) {
  if (logFileOpen && pc::sameFile(file, logFile)) return true;
  if (pc::openedFileNamed(file, kResultFileName)) return true;
  pc::FileStamp stamp;
  if (pc::openedStamp(file, stamp) != pc::kDosOk) return true;
  FileIdentity id{stamp.device, stamp.inode};
  for (const FileIdentity& known : resultFiles) {
    if (known == id) return true;
  }
  return false;
}

// True after a read failure, once the lines have ended; textEof turns true
// on a failure too.
bool readFailed(pc::TextFile& file) {
  char c;
  return pc::peekTextChar(file, c) != pc::kDosOk;
}

void logReadFailure(std::string_view path) {
  String255 text = "Cannot read file ";
  text.append(expandPath(path));
  logEvent(ownAddress, text);
}

// The lines of an open document, each that begins with "." behind a blank,
// then "." and the file closed. A read failure ends the reply there, without
// the ".", and is logged.
void sendDocumentLines(pc::TextFile& document, const String255& fullPath) {
  while (!pc::textEof(document)) {
    String255 line = readTextLine(document);
    if (!line.empty() && line[0] == '.') {
      String255 guarded = " ";
      guarded.append(line);
      line = guarded;
    }
    sendReplyLine(line);
  }
  bool failed = readFailed(document);
  static_cast<void>(pc::closeText(document));  // read-only: nothing is lost at close
  if (failed) {
    logReadFailure(fullPath);
    return;
  }
  sendReplyLine(".");
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool textEnded(pc::TextFile& file) {
  if (!pc::textEof(file)) return false;
  // textEof also turns true on a read failure, which is no end of the file.
  char c;
  if (pc::peekTextChar(file, c) != pc::kDosOk) pc::halt(0);
  return true;
}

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

String255 readTextLine(pc::TextFile& file) {
  String255 line;
  // A run of buffered bytes at a time, up to its carriage return.
  while (!pc::textEof(file)) {
    std::string_view run = pc::peekTextRun(file);
    size_t end = run.find('\r');
    line.append(run.substr(0, end));  // past 255 characters the rest of the line is dropped
    if (end == std::string_view::npos) {
      pc::skipText(file, run.size());
      continue;
    }
    pc::skipText(file, end + 1);
    char after;
    if (int16_t rc = pc::peekTextChar(file, after); rc != pc::kDosOk) {
      file.error = rc;  // left for the caller's end-of-file test to find
      break;
    }
    if (after == '\n') pc::skipText(file, 1);
    break;
  }
  return line;
}

void serveMenu() {
  selector = expandPath(selector);
  if (!selector.empty() && selector.back() == '\\') selector.truncate(selector.length() - 1);
  if (!changeDirectory(selector)) {
    String255 text = "Cannot change into directory ";
    text.append(selector);
    logEvent(ownAddress, text);
    sendReplyLine(".");
    return;
  }

  pc::SearchRec entry;
  dosErrorCode = pc::findFirst("*.GOP", pc::kAttrArchive, entry);
  while (dosErrorCode == 0) {
    pc::TextFile menu;
    bool opened = pc::openText(menu, entry.name) == pc::kDosOk;
    if (opened && heldBack(menu)) {
      static_cast<void>(pc::closeText(menu));
      opened = false;
    }
    if (opened) {
      while (!pc::textEof(menu)) sendReplyLine(readTextLine(menu));
      // A menu file that fails half-way: the others are still sent.
      bool failed = readFailed(menu);
      static_cast<void>(pc::closeText(menu));  // read-only: nothing is lost at close
      if (failed) logReadFailure(entry.name);
    } else {
      // Listed, then gone or shut: the other menu files are still sent.
      String255 text = "Cannot open file ";
      text.append(expandPath(entry.name));
      logEvent(ownAddress, text);
    }
    dosErrorCode = pc::findNext(entry);
  }
  dosErrorCode = 0;
  sendReplyLine(".");
}

void replyFileNotFound(const String255& fullPath) {
  String255 text = "Server: cannot find file ";
  text.append(fullPath);
  sendReplyLine(text);
  sendReplyLine(".");
}

void serveDocument(const String255& path) {
  String255 full = expandPath(path);
  pc::TextFile document;
  bool opened = pc::openText(document, full) == pc::kDosOk;
  if (opened && heldBack(document)) {
    static_cast<void>(pc::closeText(document));
    opened = false;
  }
  if (!opened) {
    replyFileNotFound(full);
    return;
  }
  sendDocumentLines(document, full);
}

void noteResultFile(const pc::FileStamp& stamp) {
  FileIdentity id{stamp.device, stamp.inode};
  std::erase(resultFiles, id);
  if (resultFiles.size() >= kKeptResultFiles) resultFiles.erase(resultFiles.begin());
  resultFiles.push_back(id);
}

void serveResultFile(const String255& path, const pc::FileStamp& written) {
  String255 full = expandPath(path);
  pc::TextFile result;
  bool opened = pc::openText(result, full) == pc::kDosOk;
  pc::FileStamp stamp;
  // Only the file the run left in its folder, under that one name: a link
  // would hand out the log or another folder's results.
  if (opened && ((logFileOpen && pc::sameFile(result, logFile)) ||
                 !pc::openedAtOnly(result, full) || pc::openedStamp(result, stamp) != pc::kDosOk ||
                 stamp.inode != written.inode || stamp.device != written.device)) {
    static_cast<void>(pc::closeText(result));
    opened = false;
  }
  if (!opened) {
    replyFileNotFound(full);
    return;
  }
  sendDocumentLines(result, full);
}
