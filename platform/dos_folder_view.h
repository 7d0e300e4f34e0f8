// How DOS sees a host folder, entry by entry: the questions a tool asks
// before a tree is served ("which DOS name does this host entry get, does
// the server see it, and why not"), answered by the DOS services themselves
// so that the answers follow every rule the server is held to.
#ifndef QUILLBANK_PLATFORM_DOS_FOLDER_VIEW_H_
#define QUILLBANK_PLATFORM_DOS_FOLDER_VIEW_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Why a host entry is, or is not, part of the DOS view.
enum class Sight {
  kSeen,          // listed and found by its DOS name
  kHidden,        // the server's user cannot read it: not listed for the server
  kNotDosName,    // the host name does not fit 8.3
  kShadowed,      // another host name holds the same DOS name
  kBadLink,       // a link that leads outside the drive or nowhere
  kLinkToUnseen,  // a link inside the drive to what DOS shows by no name of its own
  kNotFile,       // neither an ordinary file nor a folder (a FIFO, a socket, ...)
  kUnseen,        // not seen, for a reason none of the above names
};

struct HostEntry {
  std::string hostName;
  std::string dosName;  // the DOS name it has or would have; "" when none
  bool directory = false;
  uint8_t attr = 0;  // DOS attributes when seen
  Sight sight = Sight::kUnseen;
  std::string seenInstead;  // kShadowed: the host name DOS sees for dosName
  std::string linkTarget;   // kLinkToUnseen: where it leads, relative to the drive's folder
};

// The DOS name (in capitals) that a host name has; "" when it has none.
std::string dosNameOf(std::string_view hostName);

// Every host entry of the directory that the DOS path names, in the order
// of the host names. 3 when the directory does not exist for DOS.
int16_t viewHostFolder(std::string_view dosDirectory, std::vector<HostEntry>& entries);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_FOLDER_VIEW_H_
