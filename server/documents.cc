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
  while (!textEnded(file)) {
    std::string_view run = pc::peekTextRun(file);
    size_t end = run.find('\r');
    line.append(run.substr(0, end));  // past 255 characters the rest of the line is dropped
    if (end == std::string_view::npos) {
      pc::skipText(file, run.size());
      continue;
    }
    pc::skipText(file, end + 1);
    char after;
    if (pc::peekTextChar(file, after) != pc::kDosOk) pc::halt(0);
    if (after == '\n') pc::skipText(file, 1);
    break;
  }
  return line;
}

void serveMenu(std::string_view linePrefix) {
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
    if (pc::openText(menu, entry.name) == pc::kDosOk) {
      while (!textEnded(menu)) {
        String255 line = linePrefix;
        line.append(readTextLine(menu));
        sendReplyLine(line);
      }
      static_cast<void>(pc::closeText(menu));  // read-only: nothing is lost at close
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
  if (opened && logFileOpen && pc::sameFile(document, logFile)) {
    // The log holds every client's requests: it is never served, whatever
    // path leads to it.
    static_cast<void>(pc::closeText(document));
    opened = false;
  }
  if (!opened) {
    replyFileNotFound(full);
    return;
  }
  while (!textEnded(document)) {
    String255 line = readTextLine(document);
    if (!line.empty() && line[0] == '.') {
      String255 guarded = " ";
      guarded.append(line);
      line = guarded;
    }
    sendReplyLine(line);
  }
  static_cast<void>(pc::closeText(document));  // read-only: nothing is lost at close
  sendReplyLine(".");
}
