// The robots extension: robots.txt and caps.txt from the start directory.
#include "server/robots.h"

#include <string_view>

#include "platform/dos.h"
#include "server/documents.h"
#include "server/server_globals.h"

bool serveRobotsOrCaps() {
  std::string_view line = requestLine;
  line = line.substr(0, line.find('\t'));
  const char* file = nullptr;
  if (line == "robots.txt") file = "ROBOTS.TXT";
  if (line == "caps.txt") file = "CAPS.TXT";
  if (file == nullptr) return false;
  String255 path = startDirectory;
  if (path.empty() || path.back() != '\\') path.append('\\');
  path.append(file);
  pc::FileStamp stamp;
  if (pc::fileStamp(path, stamp) != pc::kDosOk) return false;
  serveDocument(path);
  return true;
}
