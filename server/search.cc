// Search requests. runSearch is reached from the request cycle for item
// type "7": it checks the program against the list read at start-up, runs
// it through the command interpreter in the program's own directory with
// the memory above the heap's top lent to it, then serves the result file
// the program left behind.
#include "server/search.h"

#include "platform/dos.h"

ProgramList programList;

namespace {

bool isRedirection(char c) { return c == '<' || c == '>' || c == '|'; }

template <size_t N>
void appendWithoutRedirection(ShortString<N>& out, std::string_view text) {
  for (char c : text) {
    if (!isRedirection(c)) out.append(c);
  }
}

}  // namespace

void loadProgramList() {}

String255 programPart(const String255& selector) {
  String255 part;
  for (size_t i = 0; i < selector.length(); ++i) {
    if (selector[i] == ' ' || selector[i] == '\t') break;
    part.append(selector[i]);
  }
  return part;
}

void splitPath(const String255& path, ShortString<67>& dir, ShortString<8>& name,
               ShortString<4>& ext) {
  std::string_view p = path.view();
  size_t nameStart = p.find_last_of("\\:");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  std::string_view rest = p.substr(nameStart);
  size_t dot = rest.find('.');
  dir = p.substr(0, nameStart);
  name = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    ext.clear();
  } else {
    ext = rest.substr(dot);
  }
}

bool isAllowedProgram(const ShortString<8>& name) {
  if (name.empty()) return false;
  for (int16_t i = 0; i < programList.count; ++i) {
    if (programList.entries[i] == name) return true;
  }
  return false;
}

void setMemoryTop(pc::FarPtr address) {
  (void)address;
}

ShortString<kMaxCommandLine> searchCommandLine(const String255& selector,
                                              const String255& words) {
  ShortString<kMaxCommandLine> text("/C ");
  appendWithoutRedirection(text, selector.view());
  text.append(' ');
  appendWithoutRedirection(text, words.view());
  return text;
}

void runSearch() {}
