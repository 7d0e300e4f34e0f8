// How DOS sees a host folder, entry by entry: the questions a tool asks
// before a tree is served ("which DOS name does this host entry get, does
// the server see it, and why not"), answered by the DOS services themselves
// so that the answers follow every rule the server is held to.
//
// Also the lookup of a program by the default command interpreter, so a
// tool can tell whether a search program would be found.
#ifndef QUILLBANK_PLATFORM_DOS_INSPECT_H_
#define QUILLBANK_PLATFORM_DOS_INSPECT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Why a host entry is, or is not, part of the DOS view.
enum class Sight {
  kSeen,        // listed and found by its DOS name
  kHidden,      // the server's user cannot read it: not listed for the server
  kNotDosName,  // the host name does not fit 8.3
  kShadowed,    // another host name holds the same DOS name
  kBadLink,     // a link that leads outside the drive or nowhere
  kNotFile,     // neither an ordinary file nor a folder (a FIFO, a socket, ...)
  kUnseen,      // not seen, for a reason none of the above names
};

struct HostEntry {
  std::string hostName;
  std::string dosName;  // the DOS name it has or would have; "" when none
  bool directory = false;
  uint8_t attr = 0;  // DOS attributes when seen
  Sight sight = Sight::kUnseen;
  std::string seenInstead;  // kShadowed: the host name DOS sees for dosName
};

// The DOS name (in capitals) that a host name has; "" when it has none.
std::string dosNameOf(std::string_view hostName);

// Every host entry of the directory that the DOS path names, in the order
// of the host names. 3 when the directory does not exist for DOS.
int16_t inspectDirectory(std::string_view dosDirectory, std::vector<HostEntry>& entries);

// The DOS paths the default command interpreter tries, in order, for the
// first word of a command: the word (relative to the current directories)
// with .COM, .EXE and .BAT and then as it stands when its last component has
// no extension, else the word alone. None for a word longer than a DOS path:
// a caller that checked its first 67 characters checked a different program.
std::vector<std::string> commandCandidates(std::string_view word);
// The first of them that is an ordinary file DOS sees. 2 when none is.
int16_t findCommandProgram(std::string_view word, std::string& hostPath);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_INSPECT_H_
