// The 8.3 rules.
#include "platform/dos_names.h"

namespace pc::dosfs {
namespace {

// Characters DOS allows in a name besides letters and digits.
bool nameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (char ok : std::string_view("!#$%&'()-@^_`{}~")) {
    if (c == ok) return true;
  }
  return false;
}

}  // namespace

std::string fcbForm(std::string_view name) {
  std::string out(11, ' ');
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto fill = [&out](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      // What follows a "*" in the same part is ignored: "A*B" fills like "A*".
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string dosNameOf(std::string_view hostName) {
  size_t dot = hostName.find('.');
  std::string_view base = hostName.substr(0, dot);
  std::string_view ext;
  if (dot != std::string_view::npos) {
    ext = hostName.substr(dot + 1);
    // A trailing dot is refused here. A second dot lands in the extension, where nameChar()
    // rejects it.
    if (ext.empty() || ext.size() > 3) return {};
  }
  if (base.empty() || base.size() > 8) return {};
  for (char c : base) {
    if (!nameChar(c)) return {};
  }
  for (char c : ext) {
    if (!nameChar(c)) return {};
  }
  std::string out;
  for (char c : hostName) out += upper(c);
  return out;
}

std::string normalize(std::string_view component) {
  size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  std::string out;
  for (char c : base.substr(0, 8)) out += upper(c);
  // "ABC." becomes "ABC", so a request with a trailing dot can still find the name without one.
  if (!ext.empty()) {
    out += '.';
    for (char c : ext.substr(0, 3)) out += upper(c);
  }
  return out;
}

bool holdsControl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 128 up are negative and would count as controls without the
    // cast.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  }
  return false;
}

// An empty name needs its own test, since dosNameOf() answers "" for it and the two would compare
// equal. Lower case and wildcards fail the comparison.
bool creatable(std::string_view name) { return !name.empty() && dosNameOf(name) == name; }

bool fcbMatches(std::string_view patternFcb, std::string_view nameFcb) {
  for (size_t i = 0; i < 11; ++i) {
    if (patternFcb[i] != '?' && patternFcb[i] != nameFcb[i]) return false;
  }
  return true;
}

// A pattern without an extension matches only names without one: "*" leaves three blanks there, so
// it misses "A.TXT".
bool matches(std::string_view pattern, std::string_view name) {
  return fcbMatches(fcbForm(pattern), fcbForm(name));
}

}  // namespace pc::dosfs
