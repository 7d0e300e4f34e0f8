// Called by the request cycle's dispatch before the plain handlers:
// serveOneRequest -> serveExtension -> the extension's own unit.
#include "server/extensions.h"

#include <string>

#include "platform/system.h"
#include "server/gopher_plus.h"
#include "server/raw_reply.h"
#include "server/robots.h"
#include "server/server_globals.h"
#include "server/stop.h"
#include "server/url_page.h"

// Decides which requests are answered ahead of the plain dispatch. loadExtensions has
// parseExtensions turn the configured list into the bits kept here; for each request
// serveExtension tests those bits against the parsed request in the server's globals and hands it
// to the unit that answers. While no bit is set, only the Gopher+ menu is served from here.
uint8_t enabledExtensions = 0;

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool namesNoFile(char type) {
  return std::string_view("017238Ti+").find(type) != std::string_view::npos;
}

bool parseExtensions(std::string_view list, uint8_t* set, String255* unknown) {
  // Gathered apart from *set, so an unknown name late in the list leaves the caller's set as it
  // was.
  uint8_t found = 0;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view name = trimmed(list.substr(0, comma));
    // Without a comma the rest becomes empty and ends the loop. "files,,url" gives 1, skips the
    // empty name, then adds 2, making 3.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name == "files") {
      found |= kExtensionFiles;
    } else if (name == "url") {
      found |= kExtensionUrl;
    } else if (name == "robots") {
      found |= kExtensionRobots;
    } else if (name == "all") {
      found |= kExtensionsAll;
    } else if (!name.empty()) {
      *unknown = name;
      return false;
    }
  }
  *set = found;
  return true;
}

void loadExtensions() {
  enabledExtensions = 0;
  std::string list = pc::getEnv("QB_EXTENSIONS");
  String255 unknown;
  if (!parseExtensions(list, &enabledExtensions, &unknown)) {
    String255 reason = "QB_EXTENSIONS: no extension \"";
    reason.append(unknown);
    reason.append("\" (there are files, url, robots and all)");
    stopOnFailure(kExitConfiguration, reason);
  }
}

bool serveExtension() {
  if (gopherPlusMenuRequest()) {
    serveGopherPlusMenu();
    return true;
  }
  if (robotsOrCapsRequest()) {
    // Never a file's name, whatever else is on: without its file, the
    // plain dispatch logs it.
    return (enabledExtensions & kExtensionRobots) != 0 && serveRobotsOrCaps();
  }
  std::string address;
  // Asked before the files extension, which would otherwise take a URL selector for a file's path
  // whenever its type is not in namesNoFile.
  if ((enabledExtensions & kExtensionUrl) != 0 && urlRequest(&address)) {
    serveUrlPage(address);
    return true;
  }
  if ((enabledExtensions & kExtensionFiles) != 0 && !namesNoFile(itemType)) {
    serveRawFile(selector);
    return true;
  }
  return false;
}
