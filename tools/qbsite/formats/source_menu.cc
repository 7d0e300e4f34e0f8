/*
 * Holds the reading rules the menu parsers and the import share. parseOldAddress splits an
 * address, and isSelfLink decides whether a link's host and port lead back to it. For a link of
 * the site, withoutTypePrefix runs before sitePathOf, which resolves the selector from the root.
 * TextLines alone keeps state between calls.
 */
#include "tools/qbsite/formats/source_menu.h"

#include <cctype>

namespace qbsite {
namespace {

bool sameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseOldAddress(std::string_view text, OldAddress* out) {
  std::string_view host = text;
  std::string_view port = "70";
  // A port is split off only at a single colon: "::1" is all host, with port 70, while
  // "[::1]:7070" gives "::1" and 7070. "host:" leaves an empty port, which isPort refuses.
  size_t colon = text.rfind(':');
  bool bracketed = text.starts_with("[");
  if (bracketed) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else if (colon != std::string_view::npos && text.find(':') == colon) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("\t\r\n/ []") != std::string_view::npos || !isPort(port)) {
    return false;
  }
  out->host = host;
  out->port = port;
  return true;
}

bool isSelfLink(std::string_view host, std::string_view port, const OldAddress& from) {
  if (host.empty()) return true;
  // The same host on a different port counts as another server.
  bool oldPort = port.empty() || port == from.port;
  if (!from.host.empty() && sameHost(host, from.host)) return oldPort;
  for (std::string_view loop : {"localhost", "127.0.0.1", "::1", "[::1]"}) {
    if (sameHost(host, loop)) return oldPort;
  }
  return false;
}

bool sitePathOf(std::string_view dir, std::string_view selector, std::string* path) {
  std::vector<std::string_view> parts;
  auto push = [&parts](std::string_view s) {
    size_t i = 0;
    while (i <= s.size()) {
      size_t slash = s.find('/', i);
      if (slash == std::string_view::npos) slash = s.size();
      std::string_view part = s.substr(i, slash - i);
      i = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Climbing fails at once, even if later parts would come back down. From "docs/old",
        // "../a.txt" gives "docs/a.txt"; from the root it is refused.
        if (parts.empty()) return false;
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    }
    return true;
  };
  if (!(selector.starts_with("/") || push(dir)) || !push(selector)) return false;
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  *path = out;
  return true;
}

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // Five digits at most keep n to 99999, so it cannot overflow.
  long n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n >= 1 && n <= 65535;
}

std::string_view withoutTypePrefix(char type, std::string_view selector) {
  // The slash is required, so a file named "0a.txt" keeps its name.
  if (selector.size() >= 2 && selector[0] == type && selector[1] == '/') return selector.substr(1);
  return selector;
}

bool TextLines::next(std::string_view* line) {
  if (pos_ >= text_.size()) return false;
  size_t nl = text_.find('\n', pos_);
  if (nl == std::string_view::npos) nl = text_.size();
  std::string_view l = text_.substr(pos_, nl - pos_);
  // After a last line without an LF this lies one past the end, which is why rest() clamps it.
  pos_ = nl + 1;
  ++number_;
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  *line = l;
  return true;
}

}  // namespace qbsite
