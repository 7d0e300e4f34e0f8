// The bytes of a DOS text file read line by line, as menus, documents and
// the program list are, compared with a plain reading of the line rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/system.h"
#include "server/text_lines.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// CR ends a line and an LF right after it is skipped; a lone LF is text;
// 26 ends the file; a line keeps its first 255 characters.
std::vector<std::string> referenceLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find('\r', i);
    if (end == std::string_view::npos) end = bytes.size();
    lines.emplace_back(bytes.substr(i, std::min<size_t>(end - i, 255)));
    i = end + 1;
    if (i < bytes.size() && bytes[i] == '\n') ++i;
  }
  return lines;
}

void fail(const char* what, size_t line) {
  std::fprintf(stderr, "text_line_fuzz: %s (line %zu)\n", what, line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string folder = fuzz::scratchFolder() + "/text";
  fuzz::writeFile(folder + "/LINES.TXT", bytes);
  pc::resetMachine();
  pc::resetDos();
  fuzz::unwindOnHalt();
  if (!pc::mapDrive('C', folder)) fail("drive C", 0);

  std::vector<std::string> want = referenceLines(bytes);
  pc::TextFile file;
  if (pc::openText(file, "C:\\LINES.TXT") != pc::kDosOk) fail("open", 0);
  size_t n = 0;
  try {
    while (!pc::textEof(file)) {
      String255 line = readTextLine(file);
      if (n >= want.size()) fail("more lines than the file holds", n);
      if (line.view() != want[n]) fail("line differs", n);
      ++n;
    }
  } catch (const fuzz::Halted&) {
    fail("the read stopped the server", n);
  }
  if (n != want.size()) fail("lines missing", n);
  static_cast<void>(pc::closeText(file));  // read-only: nothing to lose
  return 0;
}
