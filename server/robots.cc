// The robots extension: robots.txt and caps.txt from the start directory.
#include "server/robots.h"

#include <string_view>

#include "platform/dos.h"
#include "server/documents.h"
#include "server/server_globals.h"

namespace {

// The view points into requestLine, so it holds only until that line changes. Without a TAB, find
// gives npos and the whole line is returned.
std::string_view requestedName() {
  std::string_view line = requestLine;
  return line.substr(0, line.find('\t'));
}

}  // namespace

bool robotsOrCapsRequest() {
  std::string_view line = requestedName();
  return line == "robots.txt" || line == "caps.txt";
}

bool serveRobotsOrCaps() {
  std::string_view line = requestedName();
  const char* file = nullptr;
  if (line == "robots.txt") file = "ROBOTS.TXT";
  if (line == "caps.txt") file = "CAPS.TXT";
  if (file == nullptr) return false;
  // "C:\GOPHER" becomes "C:\GOPHER\ROBOTS.TXT"; the root "C:\" already ends in a backslash and
  // gets no second one.
  String255 path = startDirectory;
  if (path.empty() || path.back() != '\\') path.append('\\');
  path.append(file);
  pc::FileStamp stamp;
  if (pc::fileStamp(path, stamp) != pc::kDosOk) return false;
  serveDocument(path);
  return true;
}
