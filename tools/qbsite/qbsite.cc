// qbsite: checks a Gopher tree as Quillbank will serve it, imports an
// ordinary Gopher tree, and points a tree's menus at a new host and port.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/qbfind/index_command.h"
#include "tools/qbsite/caps.h"
#include "tools/qbsite/check.h"
#include "tools/qbsite/check_items.h"
#include "tools/qbsite/formats/source_menu.h"
#include "tools/qbsite/import.h"
#include "tools/qbsite/retarget.h"

namespace {

// Goes to stdout with status 0 when help is asked for, and through usage() to stderr with status
// 2.
constexpr char kUsage[] =
    "usage: qbsite check [--host H] [--port P] [--quiet] DIR\n"
    "       qbsite import [--host H] [--port P] [--from HOST[:PORT]] [--map FILE] [--quiet]\n"
    "                     SRC DEST\n"
    "       qbsite retarget --host H --port P [--quiet] DIR\n"
    "       qbsite index [--check] [--index FILE] [--quiet] DIR\n"
    "       qbsite caps [--force] [--quiet] DIR\n"
    "\n"
    "check     looks at DIR as Quillbank serves it (drive C, start directory DIR)\n"
    "          and prints one line per problem, PATH:LINE: problem (LINE 0 for a\n"
    "          whole file): text the server misreads, names it cannot see, menu\n"
    "          lines that lead nowhere or elsewhere, searches that cannot run, the\n"
    "          log inside the tree, items only an extension serves (for the\n"
    "          QB_EXTENSIONS of qbsite's environment, read as the server reads it).\n"
    "          --host and --port: the site's address (default: the one most lines\n"
    "          that lead into the tree carry); links to other servers are checked\n"
    "          for their four fields only.\n"
    "import    copies the Gopher tree SRC of another server (long names, LF text,\n"
    "          menus as gophermap, index.gph or .Links/.names/.cap files) into the new\n"
    "          or empty folder DEST as a DOS tree: 8.3 names, CR LF text, binaries\n"
    "          unchanged, item types by content, an INDEX.GOP per folder; then checks\n"
    "          DEST. SRC is only read and none of its programs is run; what cannot be\n"
    "          carried over is printed as SRC/PATH:LINE: why. --host and --port: the\n"
    "          new address (default 127.0.0.1 and 70). --from: the old one; links\n"
    "          that name it, localhost or no host at all lead into the new site,\n"
    "          links to other servers stay. --map: where IMPORT.MAP, the old and new\n"
    "          path of every file, goes (default DEST.IMPORT.MAP beside DEST).\n"
    "retarget  rewrites the host and port of the menu lines of DIR that point at\n"
    "          the site itself; lines that point at other servers stay as they are.\n"
    "index     builds the search index of DIR for qbfind (--check: is it current?).\n"
    "caps      writes DIR/CAPS.TXT, which tells clients how this server names paths\n"
    "          (--force: replace one that says something else).\n"
    "--quiet   check and import print only the number of problems.\n"
    "\n"
    "Exit status: 0 nothing found, 1 problems found (or a failed import or\n"
    "retarget), 2 a usage error.\n";

// Its result is the exit status, so main can print and leave in one return. A null why prints the
// text alone, as when no command is given.
int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "qbsite: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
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
  // caps and index leave before the option loop, which would refuse their --force, --check and
  // --index as unknown. They get the whole list, the command name still at args[0].
  if (command == "caps") return qbsite::capsCommand(args);
  if (command == "index") return qbfind::indexCommand(args);
  // Empty host and port mean not given: retarget refuses them, import fills in its defaults, and
  // check passes them on as they are.
  qbsite::Address address;
  bool quiet = false;
  qbsite::OldAddress from;
  std::string map;
  std::vector<std::string> operands;
  // Options and operands may come in any order. A value is taken by a second step of i, whatever
  // it looks like: after --map, --quiet becomes the file name.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--from" || a == "--map") {
      // Comes before the test for a value, so check --map is told that the option belongs to
      // import, whether a value follows or not.
      if (command != "import") return usage((a + " is an option of import").c_str());
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage((a + " needs a value").c_str());
      std::string v = args[++i];
      if (a == "--map") {
        map = v;
      } else if (!qbsite::parseOldAddress(v, &from)) {
        return usage("--from needs HOST or HOST:PORT");
      }
    } else if (a == "--host" || a == "--port") {
      if (i + 1 >= args.size()) return usage((a + " needs a value").c_str());
      std::string v = args[++i];
      if (a == "--host") {
        // The host ends up as one TAB-separated field of a menu line. A TAB in it would add a
        // field, so a, TAB, b would put b where clients read the port; a CR or LF would cut the
        // line in two.
        if (v.empty() || v.find_first_of("\t\r\n") != std::string::npos) {
          return usage("--host needs a host name");
        }
        address.host = v;
      } else {
        if (!qbsite::isPort(v)) return usage("--port needs a port from 1 to 65535");
        address.port = v;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone - is an operand because of the length test; a folder named -old has to be given as
      // ./-old.
      return usage(("unknown option " + a).c_str());
    } else {
      operands.push_back(a);
    }
  }

  if (command == "check" || command == "import") {
    // check judges the site for the server's own setting.
    qbsite::ServedExtensions on;
    std::string unknown;
    // Asked for import too, because it ends with a check of DEST: a wrong setting is refused
    // before anything is copied.
    if (!qbsite::loadServedExtensions(&on, &unknown)) {
      return usage(
          ("QB_EXTENSIONS: no extension \"" + unknown + "\" (there are files, url, robots and all)")
              .c_str());
    }
  }
  if (command == "check" || command == "retarget") {
    if (operands.size() != 1) return usage((command + " needs one DIR").c_str());
    if (command == "retarget" && (address.host.empty() || address.port.empty())) {
      return usage("retarget needs --host and --port");
    }
    // checkSite and retargetSite are given no folder, so they depend on this call having succeeded
    // first.
    if (!qbsite::openSite(operands[0])) {
      return usage((operands[0] + " is not a folder").c_str());
    }
    if (command == "retarget") return qbsite::retargetSite(address, quiet);
    std::vector<qbsite::Finding> found = qbsite::checkSite(address);
    qbsite::printFindings(found, quiet);
    // --quiet shortens the output only; the status still tells a script that something was found.
    return found.empty() ? 0 : 1;
  }
  if (command == "import") {
    if (operands.size() != 2) return usage("import needs SRC and DEST");
    // Filled in here rather than at the top, where a default would look to check and retarget like
    // a given address.
    if (address.host.empty()) address.host = "127.0.0.1";
    if (address.port.empty()) address.port = "70";
    qbsite::ImportOptions options;
    options.to = address;
    options.from = from;
    options.mapPath = map;
    options.quiet = quiet;
    return qbsite::importSite(operands[0], operands[1], options);
  }
  // Reached only after the options were read, so a wrong option is reported before a wrong command
  // name.
  return usage(("unknown command " + command).c_str());
}
