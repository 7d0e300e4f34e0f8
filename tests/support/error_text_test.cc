/*
 * Checks that tcpErrorText gives a fixed text for the codes it knows and "tcpError = " with the
 * signed number for others, up to both ends of int16_t.
 */
#include "support/error_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorText, KnownCodesAndFallback) {
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {
      {-50, "Open failed"},
      {-902, "RARP failed"},
      {-102, "ERROR: The conflicting machine is using the same IP number"},
      {-806, "?? Missing IP number, requires domain lookup"},
      {50, "tcpError = 50"},
      {0, "tcpError = 0"},
      {-402, "tcpError = -402"},
      {-32768, "tcpError = -32768"},
      {32767, "tcpError = 32767"},
      {1, "tcpError = 1"},
      {-1, "tcpError = -1"},
      {-9999, "tcpError = -9999"},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that the text is replaced, not added to.
    String255 text = "stale";
    tcpErrorText(c.code, text);
    EXPECT_EQ(text.view(), c.text) << c.code;
  }
}

}  // namespace
