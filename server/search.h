// Search requests (item type "7"): the allow-list of programs read at
// start-up, and the run of an allowed program through the command
// interpreter, whose result file is then served as a document.
//
// Called by start-up (loadProgramList) and by the request cycle (runSearch);
// one thread, no state besides programList.
#ifndef QUILLBANK_SERVER_SEARCH_H_
#define QUILLBANK_SERVER_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "support/dos_name.h"
#include "support/short_string.h"

constexpr int16_t kMaxPrograms = 32;
constexpr size_t kMaxCommandLine = 126;
constexpr size_t kMaxProgramPath = kDosDirectoryCapacity;
constexpr uint32_t kDefaultSearchSeconds = 30;

// The names that search requests may run. Empty in secure server mode.
struct ProgramList {
  ShortString<8> entries[kMaxPrograms];
  int16_t count = 0;
};
extern ProgramList programList;

// Fills programList from "GOPHPROG.DAT" in the current directory: the first
// 8 characters of each of its first 32 lines, exactly as written. When the
// file does not open, logs "GOPHPROG.DAT not found, secure server mode!" and
// leaves the list empty. A read failure stops the server.
void loadProgramList();

// The text (a selector) up to, not including, its first blank or TAB.
String255 programPart(const String255& text);

// True when `name` is not empty and equals an entry of programList exactly.
bool isAllowedProgram(const ShortString<8>& name);

// Which program a search selector (`request`) runs and whether the server
// lets it: the selector's first word (`part`), that word as a full DOS path, its
// directory (ending in a backslash; the program runs there) and its name.
// `allowed` is true only when the name is in programList and is the name of
// the program the interpreter starts, and neither selector nor words hold
// bytes that cannot reach it. The one rule for runSearch and for tools that
// check a site.
struct SearchProgram {
  String255 part;
  ShortString<kMaxProgramPath> path;
  ShortString<kMaxProgramPath> dir;
  ShortString<8> name;
  ShortString<4> ext;
  bool allowed = false;
};
SearchProgram searchProgramOf(const String255& request, const String255& words);

// Resizes the program's own DOS memory block to end at `address`.
void setMemoryTop(pc::FarPtr address);

// The command interpreter's text: "/C " + program + " " + words, with the
// redirection and pipe characters (< > |) taken out of both, cut to 126.
ShortString<kMaxCommandLine> searchCommandLine(const String255& program, const String255& words);

// How long a search program may run: QB_SEARCH_SECONDS, a whole number of
// seconds from 1 to 86400 (a day); kDefaultSearchSeconds when it is unset or
// anything else.
uint32_t searchSeconds();

// Serves the current request (selector, searchWords) as a search. The
// program runs at most QB_SEARCH_SECONDS (default 30) seconds and is ended
// at once by a stop signal; its result file is served only when the run
// wrote it (the reply of a missing file otherwise).
void runSearch();

#endif  // QUILLBANK_SERVER_SEARCH_H_
