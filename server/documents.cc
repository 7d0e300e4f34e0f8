// Menus and documents. Selectors are DOS paths, either absolute or relative
// to the current directory of their drive.
#include "server/documents.h"

#include <string_view>

#include "platform/dos.h"
#include "platform/system.h"
#include "server/dos_paths.h"
#include "server/event_log.h"
#include "server/held_back.h"
#include "server/reply.h"
#include "server/server_globals.h"
#include "server/text_lines.h"

namespace {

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

// A file that did not open, or opened but is not to be served, is answered
// as not found (the one refused is closed first).
void sendUnlessRefused(pc::TextFile& file, const String255& full, bool opened, bool refused) {
  if (refused) static_cast<void>(pc::closeText(file));
  if (!opened || refused) {
    replyFileNotFound(full);
    return;
  }
  sendDocumentLines(file, full);
}

}  // namespace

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
    bool opened = pc::openText(menu, entry.name) == pc::kDosOk;
    if (opened && heldBack(menu)) {
      static_cast<void>(pc::closeText(menu));
      opened = false;
    }
    if (opened) {
      while (!pc::textEof(menu)) {
        String255 line = linePrefix;
        line.append(readTextLine(menu));
        sendReplyLine(line);
      }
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
  sendUnlessRefused(document, full, opened, opened && heldBack(document));
}

void serveResultFile(const String255& path, const pc::FileStamp& written) {
  String255 full = expandPath(path);
  pc::TextFile result;
  bool opened = pc::openText(result, full) == pc::kDosOk;
  pc::FileStamp stamp;
  // Only the file the run left in its folder, under that one name: a link
  // would hand out the log or another folder's results.
  bool refused =
      opened && ((logFileOpen && pc::sameFile(result, logFile)) ||
                 !pc::openedAtOnly(result, full) || pc::openedStamp(result, stamp) != pc::kDosOk ||
                 stamp.inode != written.inode || stamp.device != written.device);
  sendUnlessRefused(result, full, opened, refused);
}
