// qbsite: checks a Gopher tree as Quillbank will serve it, imports an
// ordinary Gopher tree, and points a tree's menus at a new host and port.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/qbsite/caps.h"
#include "tools/qbsite/check.h"
#include "tools/qbsite/import.h"
#include "tools/qbsite/retarget.h"

namespace {

constexpr char kUsage[] =
    "usage: qbsite check [--host H] [--port P] [--quiet] DIR\n"
    "       qbsite import [--host H] [--port P] [--quiet] SRC DEST\n"
    "       qbsite retarget --host H --port P [--quiet] DIR\n"
    "\n"
    "check     looks at DIR as Quillbank serves it (drive C, start directory DIR)\n"
    "          and prints one line per problem, PATH:LINE: problem (LINE 0 for a\n"
    "          whole file): text the server misreads, names it cannot see, menu\n"
    "          lines that lead nowhere or elsewhere, searches that cannot run, the\n"
    "          log inside the tree. --host and --port: the address every menu\n"
    "          line of the site must carry.\n"
    "import    copies the ordinary Gopher tree SRC (long names, LF text,\n"
    "          gophermap files) into the new or empty folder DEST as a DOS tree:\n"
    "          8.3 names, CR LF text, an INDEX.GOP per folder, IMPORT.MAP with the\n"
    "          new path of every old one; then checks DEST. SRC is only read.\n"
    "          --host and --port fill the menu lines that name none (default\n"
    "          127.0.0.1 and 70).\n"
    "retarget  rewrites the host and port of the menu lines of DIR that point at\n"
    "          the site itself; lines that point at other servers stay as they are.\n"
    "--quiet   check and import print only the number of problems.\n"
    "\n"
    "Exit status: 0 nothing found, 1 problems found (or a failed import or\n"
    "retarget), 2 a usage error.\n";

int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "qbsite: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

bool validPort(const std::string& p) {
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  long n = std::strtol(p.c_str(), nullptr, 10);
  return n >= 1 && n <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.empty()) return usage(nullptr);
  std::string command = args[0];
  if (command == "caps") return qbsite::capsCommand(args);
  qbsite::Address address;
  bool quiet = false;
  std::vector<std::string> operands;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--host" || a == "--port") {
      if (i + 1 >= args.size()) return usage((a + " needs a value").c_str());
      std::string v = args[++i];
      if (a == "--host") {
        if (v.empty() || v.find_first_of("\t\r\n") != std::string::npos) {
          return usage("--host needs a host name");
        }
        address.host = v;
      } else {
        if (!validPort(v)) return usage("--port needs a port from 1 to 65535");
        address.port = v;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      operands.push_back(a);
    }
  }

  if (command == "check" || command == "retarget") {
    if (operands.size() != 1) return usage((command + " needs one DIR").c_str());
    if (command == "retarget" && (address.host.empty() || address.port.empty())) {
      return usage("retarget needs --host and --port");
    }
    if (!qbsite::openSite(operands[0])) {
      return usage((operands[0] + " is not a folder").c_str());
    }
    if (command == "retarget") return qbsite::retargetSite(address, quiet);
    std::vector<qbsite::Finding> found = qbsite::checkSite(address);
    qbsite::printFindings(found, quiet);
    return found.empty() ? 0 : 1;
  }
  if (command == "import") {
    if (operands.size() != 2) return usage("import needs SRC and DEST");
    if (address.host.empty()) address.host = "127.0.0.1";
    if (address.port.empty()) address.port = "70";
    return qbsite::importSite(operands[0], operands[1], address, quiet);
  }
  return usage(("unknown command " + command).c_str());
}
