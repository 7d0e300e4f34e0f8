// Menus and documents. Selectors are DOS paths, either absolute or relative
// to the current directory of their drive.
#include "server/documents.h"

#include "platform/dos.h"
#include "platform/system.h"
#include "server/dos_paths.h"
#include "server/event_log.h"
#include "server/reply.h"
#include "server/server_globals.h"
#include "server/text_lines.h"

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
