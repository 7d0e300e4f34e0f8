// Search requests. runSearch is reached from the request cycle for item
// type "7": it checks the program against the list read at start-up, runs
// it through the command interpreter in the program's own directory with
// the memory above the heap's top lent to it, then serves the result file
// the program left behind.
#include "server/search.h"

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/system.h"
#include "server/documents.h"
#include "server/dos_paths.h"
#include "server/event_log.h"
#include "server/held_back.h"
#include "server/reply.h"
#include "server/server_globals.h"
#include "server/text_lines.h"
#include "tcp/tcp.h"

ProgramList programList;

namespace {

bool isRedirection(char c) { return c == '<' || c == '>' || c == '|'; }

template <size_t N>
void appendWithoutRedirection(ShortString<N>& out, std::string_view text) {
  for (char c : text) {
    if (!isRedirection(c)) out.append(c);
  }
}

// The interpreter starts the program that the selector's first word names,
// so the name checked must be that program's. What would let them differ:
// the path being cut to 67 characters (C:\...\WAIS of a longer
// C:\...\WAISEVIL); a colon other than the drive's, after which splitPath
// finds the name while the DOS layer reads one name across it
// (EVIL.EXE:WAIS starts EVIL.EXE); "/", which the DOS layer may also take as
// a separator (C:\WAIS.X/EVIL); and the characters taken out of the command
// line, which can turn a name into ".." (C:\EVIL\X\WAIS\.|.\.. is
// checked as WAIS but starts C:\EVIL); and a control character, NUL above
// all, where the host's command line ends while the check reads on
// (EVIL<NUL>\WAIS starts EVIL). None of them has a place in a DOS path.
bool checkedNameIsWhatRuns(const String255& part, const String255& expanded) {
  if (part.length() > kMaxProgramPath || expanded.length() > kMaxProgramPath) return false;
  for (size_t i = 0; i < part.length(); ++i) {
    char c = part[i];
    if (c == '/' || isRedirection(c) || (c == ':' && i != 1) || static_cast<uint8_t>(c) < 32) {
      return false;
    }
  }
  return true;
}

// A NUL in the words cannot reach the program, which would get a command
// line cut short; such a search is refused like a program not listed.
bool passable(const String255& text) { return text.view().find('\0') == std::string_view::npos; }

// A stop signal ends a run at once; a key waits, as no key is tested
// during a run.
bool stopSignalled() { return pc::stopRequests() > 0; }

// Runs the command interpreter with `commandLine`, lending it the memory
// above the heap's top and the vectors the run-time took. 0 when it ran,
// otherwise the DOS error code of the failed start. A program still running
// after searchSeconds(), or when a stop signal arrives, is ended with
// everything it started.
int16_t runInterpreter(const ShortString<kMaxCommandLine>& commandLine) {
  setMemoryTop(pc::farFromLinear(pc::heapTop()));
  pc::swapVectors();
  pc::setExecLimits(pc::ExecLimits{searchSeconds(), stopSignalled});
  int16_t code = pc::execProgram(pc::getEnv("COMSPEC"), commandLine.view());
  pc::setExecLimits(pc::ExecLimits{});
  pc::swapVectors();
  setMemoryTop(pc::farFromLinear(pc::heapEnd()));
  if (code == pc::kDosOk && pc::lastExecEnd() != pc::ExecEnd::kExited) {
    String255 text = "Search program stopped after ";
    text.append(std::to_string(pc::lastExecSeconds()));
    text.append(" s");
    logEvent(ownAddress, text);
  }
  return code;
}

// The result file's state, or that there is none.
struct ResultState {
  bool present = false;
  pc::FileStamp stamp;
};
ResultState resultState(const String255& path) {
  ResultState state;
  state.present = pc::fileStamp(path.view(), state.stamp) == pc::kDosOk;
  return state;
}

}  // namespace

uint32_t searchSeconds() {
  std::string text = pc::getEnv("QB_SEARCH_SECONDS");
  if (text.empty() || text.size() > 5) return kDefaultSearchSeconds;
  uint32_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultSearchSeconds;
    seconds = seconds * 10 + static_cast<uint32_t>(c - '0');
  }
  return seconds >= 1 && seconds <= 86400 ? seconds : kDefaultSearchSeconds;
}

void loadProgramList() {
  programList = ProgramList{};
  pc::TextFile file;
  if (pc::openText(file, "GOPHPROG.DAT") != pc::kDosOk) {
    logEvent(ownAddress, "GOPHPROG.DAT not found, secure server mode!");
    return;
  }
  while (!textEnded(file) && programList.count < kMaxPrograms) {
    programList.entries[programList.count++] = readTextLine(file);
  }
  static_cast<void>(pc::closeText(file));  // read-only: nothing is lost at close
}

String255 programPart(const String255& text) {
  String255 part;
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] == ' ' || text[i] == '\t') break;
    part.append(text[i]);
  }
  return part;
}

bool isAllowedProgram(const ShortString<8>& name) {
  if (name.empty()) return false;
  for (int16_t i = 0; i < programList.count; ++i) {
    if (programList.entries[i] == name) return true;
  }
  return false;
}

void setMemoryTop(pc::FarPtr address) {
  uint16_t block = pc::prefixSegment();
  uint16_t paragraphs = static_cast<uint16_t>(address.segment + (address.offset + 15) / 16 - block);
  // A block that cannot shrink stays as it is; the exec then reports the lack.
  static_cast<void>(pc::resizeMemoryBlock(block, paragraphs));
}

ShortString<kMaxCommandLine> searchCommandLine(const String255& program, const String255& words) {
  ShortString<kMaxCommandLine> text("/C ");
  appendWithoutRedirection(text, program.view());
  text.append(' ');
  appendWithoutRedirection(text, words.view());
  return text;
}

SearchProgram searchProgramOf(const String255& request, const String255& words) {
  SearchProgram p;
  p.part = programPart(request);
  p.path = p.part;
  String255 expanded = expandPath(p.path.view());
  p.path = expanded;
  splitPath(p.path, p.dir, p.name, p.ext);
  p.allowed = isAllowedProgram(p.name) && checkedNameIsWhatRuns(p.part, expanded) &&
              passable(request) && passable(words);
  return p;
}

void runSearch() {
  SearchProgram program = searchProgramOf(selector, searchWords);
  if (!program.allowed) {
    String255 text = program.name;
    text.append(" not allowed to execute");
    logEvent(ownAddress, text);
    sendReplyLine("3Execute Error");
    sendReplyLine(".");
    return;
  }
  ShortString<kMaxProgramPath> dir = program.dir;
  dir.truncate(dir.length() - 1);
  if (!changeDirectory(dir.view())) logEvent(ownAddress, "ChDir when Exec");

  String255 resultFile = dir;
  resultFile.append("\\RESULTS.PDX");
  // Only what this run wrote is served: a program that writes nothing must
  // not hand out an earlier client's results, and nothing is erased for it.
  ResultState before = resultState(resultFile);
  dosErrorCode = runInterpreter(searchCommandLine(selector, searchWords));

  TcpState state = 0;
  tcpGetState(clientConnection, state);
  if (state == kTcpLastAck) {
    logEvent(ownAddress, "Client closed session");
    return;
  }
  // The program may have moved elsewhere; the result is read by its full
  // path, so a failure here does not matter.
  changeDirectory(dir.view());
  if (dosErrorCode != 0) {
    pc::consoleWriteLine();
    pc::consoleWriteLine("DOS error #" + std::to_string(dosErrorCode));
    return;
  }
  ResultState after = resultState(resultFile);
  if (before.present) noteResultFile(before.stamp);
  if (after.present) noteResultFile(after.stamp);
  // A program ended at its limit may have left half an answer. Otherwise
  // the run wrote the file when its identity or its change time moved,
  // which no program can set back (a copy that keeps the times still
  // counts).
  bool written = after.present && (!before.present || after.stamp != before.stamp);
  if (pc::lastExecEnd() != pc::ExecEnd::kExited || !written) {
    replyFileNotFound(expandPath(resultFile));
    return;
  }
  serveResultFile(resultFile, after.stamp);
}
