// qbshell: the default command interpreter that COMSPEC names.
//
//   qbshell /C PROGRAM WORD...
//
// PROGRAM is a DOS path on the drives of QB_DRIVE_x, relative to the
// directories of QB_CWD; without an extension it is tried with .COM, .EXE,
// .BAT and then as it stands (the platform's lookup, which qbsite check asks
// too); Q:\QBFIND is the server's own program beside this one. It is started directly, from the
// descriptor its lookup opened, with the words, split on blanks, as its arguments, and its exit
// code is ours. No host shell is involved, so no character of the words has a meaning here. A
// program path longer than a DOS path can be (67 characters) is not looked up: a caller that
// checked it under its first 67 characters checked a different program.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace {

// Words of a request reach the terminal only as printable characters.
std::string shown(const std::string& text) {
  std::string out;
  for (char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  if (int rc = pc::bootDosInherited(); rc != 0) return rc;

  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos || text.size() < start + 2 || text[start] != '/' ||
      (text[start + 1] != 'C' && text[start + 1] != 'c')) {
    std::fprintf(stderr, "qbshell: usage: qbshell /C program [words]\n");
    return 2;
  }
  std::vector<std::string> command = words(text.substr(start + 2));
  if (command.empty()) return 0;

  std::vector<char*> args;
  for (std::string& word : command) args.push_back(word.data());
  args.push_back(nullptr);
  for (const std::string& c : pc::commandCandidates(command[0])) {
    std::string host;
    if (!pc::ownProgramPath(c, host) && pc::hostPathOf(c, host) != pc::kDosOk) continue;
    args[0] = host.data();
    int16_t rc = pc::replaceWithProgram(c, args.data());
    if (rc == pc::kDosFileNotFound) continue;  // not an ordinary file, or gone
    std::fprintf(stderr, "qbshell: cannot start %s: %s\n", shown(command[0]).c_str(),
                 pc::dosErrorText(rc));
    return 1;
  }
  std::fprintf(stderr, "qbshell: Bad command or file name: %s\n", shown(command[0]).c_str());
  return 1;
}
