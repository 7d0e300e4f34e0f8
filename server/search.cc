#include "server/search.h"

ProgramList programList;

void loadProgramList() {}

String255 programPart(const String255& selector) { return selector; }

void splitPath(const String255& path, ShortString<67>& dir, ShortString<8>& name,
               ShortString<4>& ext) {
  dir = path;
  name.clear();
  ext.clear();
}

bool isAllowedProgram(const ShortString<8>&) { return false; }

void setMemoryTop(pc::FarPtr) {}

ShortString<kMaxCommandLine> searchCommandLine(const String255&, const String255&) {
  return ShortString<kMaxCommandLine>("/C ");
}

void runSearch() {}
