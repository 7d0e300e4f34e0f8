// qbsite caps: one file in the start directory, written whole or not at all.
#include "tools/qbsite/caps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "tools/qbsite/check.h"

namespace qbsite {

namespace {

constexpr char kUsage[] =
    "usage: qbsite caps [--force] [--quiet] DIR\n"
    "\n"
    "Writes DIR\\CAPS.TXT, which says how the server names its paths: \"\\\" between\n"
    "names, each selector behind its item type. Quillbank serves it as caps.txt\n"
    "with QB_EXTENSIONS=robots (or all). An existing CAPS.TXT of other content is\n"
    "kept unless --force.\n";

// With a null `why` only the usage text is printed.
int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "qbsite: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

// The spelling "Delimeter" belongs to the key names caps.txt clients look for, so it must not be
// corrected. Changing any line here makes every CAPS.TXT written before count as other content,
// which is then replaced only with --force.
constexpr const char* kLines[] = {
    "CAPS",
    "",
    "# Selectors are DOS paths behind their item type: 1DOCS is the menu of",
    "# the folder DOCS, 0DOCS\\ABOUT.TXT a document in it. Names are 8.3 and",
    "# case does not count.",
    "CapsVersion=1",
    "ExpireCapsAfter=86400",
    "",
    "PathDelimeter=\\",
    "PathIdentity=.",
    "PathParent=..",
    "PathParentDouble=FALSE",
    "PathKeepPreDelimeter=FALSE",
    "",
    "ServerSoftware=Quillbank",
};

// The whole of an open byte file; false when a read fails.
bool readWhole(pc::ByteFile& file, std::string* text) {
  // Appends to `text`, so the caller passes an empty string. A successful read of 0 bytes is the
  // end of the file; after a failed read `text` may hold the part read so far.
  char block[4096];
  for (;;) {
    uint32_t got = 0;
    if (pc::readFile(file, block, sizeof block, got) != pc::kDosOk) return false;
    if (got == 0) return true;
    text->append(block, got);
  }
}

// A first CAPS.TXT: written under a name DOS does not see, created afresh
// (never through a link left there), then renamed into place.
bool writeNew(const std::string& folder, const std::string& text) {
  // The process number keeps two runs at the same time from sharing a name. O_EXCL makes the open
  // fail if the name is already taken.
  std::string fresh = folder + "/.CAPS.TXT." + std::to_string(getpid()) + ".new";
  std::string target = folder + "/CAPS.TXT";
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, so a cut-off text is never renamed into place.
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = close(fd) == 0 && written;
  // When the write or the rename fails, the new file is removed again and the folder is left
  // without leftovers.
  if (!written || rename(fresh.c_str(), target.c_str()) != 0) {
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Each line ends in CR LF, the last one too. capsCommand compares this text byte for byte with the
// file on disk, so a copy with bare LF line ends counts as different.
std::string capsText() {
  std::string text;
  for (const char* line : kLines) text += std::string(line) + "\r\n";
  return text;
}

int capsCommand(const std::vector<std::string>& args) {
  bool force = false;
  bool quiet = false;
  std::vector<std::string> operands;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--quiet") {
      quiet = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return usage(("unknown option " + args[i]).c_str());
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 1) return usage("caps needs one DIR");
  // Has to come before the calls below, which reach the folder as drive C.
  if (!openSite(operands[0])) return usage((operands[0] + " is not a folder").c_str());

  std::string root;
  if (pc::hostPathOf("C:\\", root) != pc::kDosOk) return usage("DIR cannot be read");
  std::string text = capsText();
  // The file the server reads, whatever its case on the host.
  std::string target = root + "/CAPS.TXT";
  // `target` serves only the messages. The result is ignored because there may be no CAPS.TXT yet.
  static_cast<void>(pc::hostPathOf("C:\\CAPS.TXT", target));
  // Mode 0 opens for reading only, which is enough for the comparison.
  pc::setFileMode(0);
  pc::ByteFile old;
  if (pc::openFile(old, "C:\\CAPS.TXT") != pc::kDosOk) {
    if (!writeNew(root, text)) {
      std::fprintf(stderr, "qbsite: %s cannot be written\n", target.c_str());
      return 1;
    }
  } else {
    std::string was;
    bool read = readWhole(old, &was);
    // A failed read never counts as equal, even if the part read happens to match; such a file is
    // treated as one of other content.
    if (read && was == text) {
      static_cast<void>(pc::closeFile(old));
      if (!quiet) std::printf("%s: as it should be\n", target.c_str());
      return 0;
    }
    if (!force) {
      static_cast<void>(pc::closeFile(old));
      std::fprintf(stderr, "qbsite: %s exists: kept (--force replaces it)\n", target.c_str());
      return 1;
    }
    // The old file stays open until beginReplacement has taken it as an argument, and is closed
    // whether or not that succeeded.
    pc::FileReplacement fresh;
    bool replaced = pc::beginReplacement(fresh, "C:\\CAPS.TXT", old) == pc::kDosOk;
    static_cast<void>(pc::closeFile(old));  // read only
    // After a failed write the replacement is abandoned, and clearing `replaced` keeps the test
    // below from committing it.
    if (replaced && pc::writeText(fresh.file, text) != pc::kDosOk) {
      pc::abandonReplacement(fresh);
      replaced = false;
    }
    if (!replaced || pc::commitReplacement(fresh) != pc::kDosOk) {
      std::fprintf(stderr, "qbsite: %s cannot be written\n", target.c_str());
      return 1;
    }
  }
  // Reached both by a first CAPS.TXT and by a forced replacement; a file already right has
  // returned earlier with its own message.
  if (!quiet) std::printf("%s: written\n", target.c_str());
  return 0;
}

}  // namespace qbsite
