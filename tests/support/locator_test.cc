#include "support/locator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ProgramTrailer, BytesLieAtTheirOffsets) {
  ProgramTrailer trailer;
  std::memset(&trailer, 0xEE, sizeof trailer);
  buildProgramTrailer(trailerEntry("DODERI.DVR", 20000, 9000),
                      trailerEntry("A-NAME-TOO-LONG", -1, 0x01020304), trailer);

  std::string expected;
  expected += '\x0a';
  expected += "Z.Q.V.N..W";
  expected += '\x0a';
  expected += std::string("DODERI.DVR\0\0", 12);
  expected += std::string("\x20\x4e\0\0", 4);  // 20000
  expected += std::string("\x28\x23\0\0", 4);  // 9000
  expected += '\x0c';
  expected += "A-NAME-TOO-L";
  expected += "\xff\xff\xff\xff";
  expected += "\x04\x03\x02\x01";
  ASSERT_EQ(expected.size(), kTrailerSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&trailer), sizeof trailer), expected);

  EXPECT_EQ(trailerNumber(trailer.entries[0].offset), 20000);
  EXPECT_EQ(trailerNumber(trailer.entries[1].offset), -1);
  EXPECT_EQ(trailerNumber(trailer.entries[1].length), 0x01020304);
}

}  // namespace
