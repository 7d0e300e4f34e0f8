/*
 * Checks that ShortString drops what exceeds its capacity when built, appended to or copied from a
 * longer type, and that truncate shortens it.
 */
#include "support/short_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShortString, CutsToItsCapacity) {
  ShortString<8> name = "WAISPLUSX";
  EXPECT_EQ(name.view(), "WAISPLUS");
  name.append("Z");
  EXPECT_EQ(name.length(), 8u);

  String255 line(std::string(300, 'a'));
  EXPECT_EQ(line.length(), 255u);
  ShortString<4> ext = line;
  EXPECT_EQ(ext.view(), "aaaa");
  ext.truncate(1);
  EXPECT_EQ(ext.view(), "a");
}

}  // namespace
