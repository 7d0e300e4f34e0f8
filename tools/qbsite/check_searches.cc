// qbsite check, searches.
#include "tools/qbsite/check_searches.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/dos.h"
#include "server/dos_paths.h"
#include "server/search.h"
#include "server/text_lines.h"
#include "tools/qbsite/check_texts.h"

namespace qbsite {

// Must run before allowed() and checkSelector(), which rely on the program list and
// hasProgramList_ set here. A list that does not open leaves the program list empty and adds no
// finding; finish() decides whether that matters.
void SearchRules::loadPrograms(Findings& out) {
  programList = ProgramList{};
  pc::TextFile f;
  hasProgramList_ = pc::openText(f, "C:\\GOPHPROG.DAT") == pc::kDosOk;
  if (!hasProgramList_) return;
  std::string host;
  std::string path = "GOPHPROG.DAT";  // as the host names it
  if (pc::hostPathOf("C:\\GOPHPROG.DAT", host) == pc::kDosOk) {
    programListHost_ = host;
    path = relativeOf(host);
  }
  // The server's own reading of the list, so the entries are exactly the
  // ones it compares with; the text rules look at the whole file in the
  // same read.
  TextScan text(path);
  // The count stops at INT_MAX, since one more step would overflow a signed int.
  for (int n = 1; !textEnded(f); n += n < INT_MAX ? 1 : 0) {
    TextLineShape shape;
    String255 line = readTextLine(f, &shape);
    text.add(shape, out);
    // Lines past kMaxPrograms still pass through the text rules above, but they are not stored and
    // get no entry findings.
    if (programList.count >= kMaxPrograms) continue;
    programList.entries[programList.count++] = line;
    std::string l(line.view());
    // Small letters count only in the first eight characters: "SEARCHERx" gives the entry
    // "SEARCHER" and no finding. The blank test looks at the end of the whole line.
    std::string entry = l.substr(0, 8);
    if (!l.empty() && (l.back() == ' ' || l.back() == '\t')) {
      out.add(path, n, "trailing blanks: the entry \"" + entry + "\" allows no program");
    } else if (std::any_of(entry.begin(), entry.end(),
                           [](char c) { return c >= 'a' && c <= 'z'; })) {
      out.add(path, n,
              "small letters: the entry \"" + entry +
                  "\" allows no program (names are compared in capitals)");
    }
  }
  text.finish(f, out);
  static_cast<void>(pc::closeText(f));
}

bool SearchRules::allowed(const std::string& sel) const {
  // substr(1) drops the type character and throws on an empty string, so `sel` must hold at least
  // its type.
  return hasProgramList_ && searchProgramOf(String255(sel.substr(1)), String255()).allowed;
}

void SearchRules::checkSelector(const std::string& path, int n, const std::string& sel,
                                Findings& out) {
  // Set before the early return, so that a site without a list gets one finding from finish()
  // instead of one per selector.
  searchOffered_ = true;
  if (!hasProgramList_) return;
  SearchProgram prog = searchProgramOf(String255(sel.substr(1)), String255());
  if (!isAllowedProgram(prog.name)) {
    out.add(path, n, "search program " + std::string(prog.name.view()) + " is not in GOPHPROG.DAT");
    return;
  }
  if (!prog.allowed) {
    out.add(path, n,
            "search selector \"" + sel +
                "\": the server refuses it (its program's name is not the one that would run)");
    return;
  }
  std::string_view p = prog.part.view();
  // "\BIN\FIND" and "C:\BIN\FIND" count as absolute; "C:FIND" has no backslash after its colon and
  // is relative.
  bool absolute = (!p.empty() && p[0] == '\\') || (p.size() >= 3 && p[1] == ':' && p[2] == '\\');
  if (!absolute) {
    out.add(path, n,
            "search selector \"" + sel + "\" is relative: the program runs in its own directory; " +
                "write 7" + std::string(prog.path.view()));
    return;
  }
  // The interpreter looks the program up from the program's directory.
  prog.dir.truncate(prog.dir.length() - 1);
  changeDirectory(prog.dir.view());
  std::string host;
  // The result is kept until home() has run, so both outcomes pass through it before a finding is
  // added.
  bool found = pc::findCommandProgram(p, host) == pc::kDosOk;
  home();
  if (!found) {
    out.add(path, n,
            "search program " + std::string(p) + ": the command interpreter does not find it");
  } else if (access(host.c_str(), X_OK) != 0) {
    out.add(path, n, "search program " + std::string(p) + ": found, but it may not be executed");
  }
}

// Call after the last checkSelector(), which sets searchOffered_.
void SearchRules::finish(Findings& out) const {
  if (searchOffered_ && !hasProgramList_) {
    out.add("GOPHPROG.DAT", 0, "missing, so searches are off: the server refuses every search");
  }
}

}  // namespace qbsite
