// qbsite retarget: every menu opened once and kept open; the first pass
// counts the addresses of the lines that lead into the tree, the second
// reads the same descriptors again from their start and writes each menu
// that changes as a replacement.
#include "tools/qbsite/retarget.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "tools/qbsite/menu_line.h"
#include "tools/qbsite/raw_lines.h"

namespace qbsite {
namespace {

using HostPort = std::pair<std::string, std::string>;

// A line without its end, and the end.
std::pair<std::string, std::string> cutEnd(const std::string& raw) {
  size_t body = raw.size();
  while (body > 0 && (raw[body - 1] == '\n' || raw[body - 1] == '\r')) --body;
  return {raw.substr(0, body), raw.substr(body)};
}

bool followable(const MenuLine& m) { return !isTextOnly(m.type()) && m.hasAddress(); }

struct OpenMenu {
  MenuFile file;
  pc::ByteFile bytes;
  std::map<HostPort, int> addresses;  // of its followable lines
};

// Closes every menu whatever happens.
struct OpenMenus {
  std::vector<OpenMenu> list;
  ~OpenMenus() {
    for (OpenMenu& m : list) static_cast<void>(pc::closeFile(m.bytes));
  }
};

// Counts the addresses of `menu` and, into `votes`, those of its lines that
// lead into the tree. False when a read fails.
bool count(OpenMenu& menu, std::map<HostPort, int>& votes, std::vector<HostPort>& order) {
  RawLines lines(menu.bytes);
  std::string raw;
  bool whole = false;
  while (lines.next(raw, whole)) {
    if (!whole) continue;  // longer than any line the server sends whole
    MenuLine m = splitMenuLine(cutEnd(raw).first);
    if (!followable(m)) continue;
    HostPort key{m.host(), m.port()};
    ++menu.addresses[key];
    char type = m.type();
    if (type != '0' && type != '1') continue;
    const std::string& sel = m.selector();
    if (sel.empty() || sel[0] != type || !leadsIntoSite(type, sel.substr(1))) continue;
    if (votes[key]++ == 0) order.push_back(key);
  }
  return !lines.failed();
}

// Writes the new version of `menu`, its lines at `from` pointed at `to`.
// The number of lines changed, or -1 when it cannot be read or written.
int rewrite(OpenMenu& menu, const HostPort& from, const Address& to) {
  if (pc::seekFile(menu.bytes, 0) != pc::kDosOk) return -1;
  pc::FileReplacement r;
  if (pc::beginReplacement(r, menu.file.dosPath, menu.bytes) != pc::kDosOk) return -1;
  RawLines lines(menu.bytes);
  std::string raw, out;
  bool whole = false;
  bool ok = true;
  int changed = 0;
  while (ok && lines.next(raw, whole)) {
    MenuLine m = whole ? splitMenuLine(cutEnd(raw).first) : MenuLine{};
    if (whole && followable(m) && m.host() == from.first && m.port() == from.second) {
      m.fields[2] = to.host;
      m.fields[3] = to.port;
      out += m.joined() + cutEnd(raw).second;
      ++changed;
    } else {
      out += raw;
    }
    if (out.size() >= RawLines::kMaxPiece) {
      ok = pc::writeText(r.file, out) == pc::kDosOk;
      out.clear();
    }
  }
  ok = ok && !lines.failed() && pc::writeText(r.file, out) == pc::kDosOk;
  if (!ok) {
    pc::abandonReplacement(r);
    return -1;
  }
  return pc::commitReplacement(r) == pc::kDosOk ? changed : -1;
}

}  // namespace

int retargetSite(const Address& to, bool quiet) {
  OpenMenus menus;
  std::map<HostPort, int> votes;
  std::vector<HostPort> order;
  pc::setFileMode(0);
  for (MenuFile& file : listMenus()) {
    OpenMenu menu;
    menu.file = std::move(file);
    int16_t rc = pc::openFile(menu.bytes, menu.file.dosPath);
    if (rc == pc::kDosTooManyFiles) {
      std::fprintf(stderr, "qbsite: too many menu files to hold open at once: nothing written\n");
      return 1;
    }
    if (rc != pc::kDosOk) continue;  // gone since the listing
    menus.list.push_back(std::move(menu));
    if (!count(menus.list.back(), votes, order)) {
      std::fprintf(stderr, "qbsite: cannot read %s: nothing written\n",
                   menus.list.back().file.path.c_str());
      return 1;
    }
  }
  if (order.empty()) {
    std::fprintf(stderr,
                 "qbsite: no menu line leads into the site, so its own address is unknown\n");
    return 1;
  }
  HostPort from = order.front();
  for (const auto& key : order) {
    if (votes[key] > votes[from]) from = key;
  }
  atWindow("retarget: menus read", "");

  int lines = 0, files = 0;
  bool same = from.first == to.host && from.second == to.port;
  for (OpenMenu& menu : menus.list) {
    if (same || menu.addresses.count(from) == 0) continue;
    int changed = rewrite(menu, from, to);
    if (changed < 0) {
      std::fprintf(stderr, "qbsite: cannot write %s\n", menu.file.path.c_str());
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
