/*
 * Turns dotted text into four bytes, with a number parser that also takes leading spaces, a sign
 * and $ for hexadecimal. parseDottedQuad cuts at the first three dots and passes each part through
 * parseOctet to parseNumber; the fourth part is all that remains, so a further dot makes it fail.
 * One bad part sets all four bytes to 0.
 */
#include "platform/net/dotted_quad.h"

namespace pc {
namespace {

// Text beyond the sixteenth character is ignored, not refused.
constexpr size_t kSignificantCharacters = 16;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part of a dotted quad, stored into `byte` when it converts to 0..255.
bool parseOctet(std::string_view part, uint8_t& byte) {
  int32_t value = 0;
  if (!parseNumber(part, value) || value < 0 || value > 255) return false;
  byte = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

bool parseNumber(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // Nothing after the spaces, sign or $ is no number: "", "-" and "$" all fail.
  if (i == text.size()) return false;

  const uint32_t base = hex ? 16 : 10;
  // Hexadecimal may fill all 32 bits, so $FFFFFFFF gives -1. Decimal stops at 2147483647 before
  // the sign is applied, so -2147483648 is refused.
  const uint64_t limit = hex ? 0xFFFFFFFFull : 0x7FFFFFFFull;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + static_cast<uint32_t>(digit);
    if (magnitude > limit) return false;
  }
  // Unsigned arithmetic gives the 32-bit pattern without overflow.
  uint32_t pattern = static_cast<uint32_t>(magnitude);
  if (negative) pattern = 0u - pattern;
  value = static_cast<int32_t>(pattern);
  return true;
}

bool parseDottedQuad(std::string_view text, std::array<uint8_t, 4>& address) {
  std::string_view rest = text.substr(0, kSignificantCharacters);
  std::array<uint8_t, 4> parts{};
  bool valid = true;
  for (size_t n = 0; n < 3; ++n) {
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) {
      valid = false;
      continue;
    }
    if (!parseOctet(rest.substr(0, dot), parts[n])) valid = false;
    rest.remove_prefix(dot + 1);
  }
  if (valid && !parseOctet(rest, parts[3])) valid = false;
  address = valid ? parts : std::array<uint8_t, 4>{};
  return valid;
}

}  // namespace pc
