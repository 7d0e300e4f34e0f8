#include "tools/qbsite/retarget.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "tools/qbsite/menu_line.h"

namespace qbsite {
namespace {

// The lines of a file with their line ends kept, so that joining them
// gives the file back.
std::vector<std::string> rawLines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find('\n', i);
    end = end == std::string::npos ? bytes.size() : end + 1;
    out.push_back(bytes.substr(i, end - i));
    i = end;
  }
  return out;
}

// A line without its end, and the end.
std::pair<std::string, std::string> cutEnd(const std::string& raw) {
  size_t body = raw.size();
  while (body > 0 && (raw[body - 1] == '\n' || raw[body - 1] == '\r')) --body;
  return {raw.substr(0, body), raw.substr(body)};
}

std::string readHost(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int retargetSite(const Address& to, bool quiet) {
  std::vector<MenuFile> menus = listMenus();
  std::map<std::pair<std::string, std::string>, int> votes;
  std::vector<std::pair<std::string, std::string>> order;
  for (const MenuFile& menu : menus) {
    for (const std::string& raw : rawLines(readHost(menu.hostPath))) {
      MenuLine m = splitMenuLine(cutEnd(raw).first);
      char type = m.type();
      if ((type != '0' && type != '1') || !m.hasAddress()) continue;
      const std::string& sel = m.selector();
      if (sel.empty() || sel[0] != type || !leadsIntoSite(type, sel.substr(1))) continue;
      auto key = std::make_pair(m.host(), m.port());
      if (votes[key]++ == 0) order.push_back(key);
    }
  }
  if (order.empty()) {
    std::fprintf(stderr,
                 "qbsite: no menu line leads into the site, so its own address is unknown\n");
    return 1;
  }
  std::pair<std::string, std::string> from = order.front();
  for (const auto& key : order) {
    if (votes[key] > votes[from]) from = key;
  }

  int lines = 0, files = 0;
  for (const MenuFile& menu : menus) {
    std::string out;
    int changed = 0;
    for (const std::string& raw : rawLines(readHost(menu.hostPath))) {
      auto [body, end] = cutEnd(raw);
      MenuLine m = splitMenuLine(body);
      if (!isTextOnly(m.type()) && m.hasAddress() && m.host() == from.first &&
          m.port() == from.second && (m.host() != to.host || m.port() != to.port)) {
        m.fields[2] = to.host;
        m.fields[3] = to.port;
        out += m.joined() + end;
        ++changed;
      } else {
        out += raw;
      }
    }
    if (changed == 0) continue;
    std::ofstream f(menu.hostPath, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "qbsite: cannot write %s\n", menu.path.c_str());
      return 1;
    }
    lines += changed;
    ++files;
  }
  if (!quiet) {
    std::printf("%d lines in %d menu files now point at %s port %s instead of %s port %s\n", lines,
                files, to.host.c_str(), to.port.c_str(), from.first.c_str(), from.second.c_str());
  }
  return 0;
}

}  // namespace qbsite
