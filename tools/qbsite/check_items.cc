// qbsite check, items of other types.
#include "tools/qbsite/check_items.h"

#include <string_view>

#include "platform/system.h"

namespace qbsite {
namespace {

// Types of items that name no file of the server, which no extension
// answers with one.
bool namesNoFile(char type) {
  return std::string_view("017238Ti+").find(type) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool loadServedExtensions(ServedExtensions* on, std::string* unknown) {
  std::string list = pc::getEnv("QB_EXTENSIONS");
  ServedExtensions found;
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view name = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name == "files") {
      found.files = true;
    } else if (name == "url") {
      found.url = true;
    } else if (name == "all") {
      found.files = found.url = true;
    } else if (name != "robots" && !name.empty()) {
      *unknown = name;
      return false;
    }
  }
  *on = found;
  return true;
}

void checkOtherItem(const std::string& path, int n, char type, const std::string& sel,
                    bool fileFound, const ServedExtensions& on, Findings& out) {
  std::string t = "type " + std::string(1, type) + ": ";
  if (namesNoFile(type)) {
    out.add(path, n,
            t + "the server answers such a request with nothing: the client receives "
                "an empty reply");
  } else if (!on.files) {
    out.add(path, n,
            t + "served only with QB_EXTENSIONS=files; without it the client receives "
                "nothing");
  } else if (!fileFound) {
    out.add(path, n,
            "selector \"" + sel +
                "\": no such file from the start directory: the client receives "
                "nothing");
  }
}

void checkUrlItem(const std::string& path, int n, const ServedExtensions& on, Findings& out) {
  if (on.url) return;
  out.add(path, n,
          "URL: link: a client that asks the server for it (rather than opening it itself) gets "
          "the page only with QB_EXTENSIONS=url");
}

}  // namespace qbsite
