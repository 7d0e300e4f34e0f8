// qbsite caps: one file in the start directory, written whole or not at all.
#include "tools/qbsite/caps.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/dos.h"
#include "tools/qbsite/check.h"

namespace qbsite {

namespace {

constexpr char kUsage[] =
    "usage: qbsite caps [--force] [--quiet] DIR\n"
    "\n"
    "Writes DIR\\CAPS.TXT, which says how the server names its paths: \"\\\" between\n"
    "names, each selector behind its item type. Quillbank serves it as caps.txt\n"
    "with QB_EXTENSIONS=robots (or all). An existing CAPS.TXT of other content is\n"
    "kept unless --force.\n";

int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "qbsite: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

constexpr const char* kLines[] = {
    "CAPS",
    "",
    "# Selectors are DOS paths behind their item type: 1DOCS is the menu of",
    "# the folder DOCS, 0DOCS\\ABOUT.TXT a document in it. Names are 8.3 and",
    "# case does not count.",
    "CapsVersion=1",
    "ExpireCapsAfter=86400",
    "",
    "PathDelimeter=\\",
    "PathIdentity=.",
    "PathParent=..",
    "PathParentDouble=FALSE",
    "PathKeepPreDelimeter=FALSE",
    "",
    "ServerSoftware=Quillbank",
};

bool readWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

std::string capsText() {
  std::string text;
  for (const char* line : kLines) text += std::string(line) + "\r\n";
  return text;
}

int capsCommand(const std::vector<std::string>& args) {
  bool force = false;
  bool quiet = false;
  std::vector<std::string> operands;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--quiet") {
      quiet = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return usage(("unknown option " + args[i]).c_str());
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 1) return usage("caps needs one DIR");
  if (!openSite(operands[0])) return usage((operands[0] + " is not a folder").c_str());

  std::string root;
  if (pc::hostPathOf("C:\\", root) != pc::kDosOk) return usage("DIR cannot be read");
  // The name the server reads, whatever its case on the host.
  std::string target = root + "/CAPS.TXT";
  std::string existing;
  bool present = pc::hostPathOf("C:\\CAPS.TXT", existing) == pc::kDosOk;
  if (present) target = existing;
  std::string text = capsText();
  std::string old;
  if (present && readWhole(target, &old)) {
    if (old == text) {
      if (!quiet) std::printf("%s: as it should be\n", target.c_str());
      return 0;
    }
    if (!force) {
      std::fprintf(stderr, "qbsite: %s exists: kept (--force replaces it)\n", target.c_str());
      return 1;
    }
  }
  // Not an 8.3 name: the server never sees the file half written.
  std::string fresh = target + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out || std::rename(fresh.c_str(), target.c_str()) != 0) {
      std::remove(fresh.c_str());
      std::fprintf(stderr, "qbsite: %s cannot be written\n", target.c_str());
      return 1;
    }
  }
  if (!quiet) std::printf("%s: written\n", target.c_str());
  return 0;
}

}  // namespace qbsite
