/*
 * Converts text between code page 437 and UTF-8. One table serves both directions: read by index
 * it turns a DOS byte into a code point, and searched it turns a code point back. A strict decoder
 * underlies both the UTF-8 check and the conversion to DOS, so they agree on what is malformed.
 */
#include "tools/qbfind/code_page.h"

#include <cstdint>

namespace qbfind {
namespace {

// Indexed by byte minus 0x80, so the order of entries is the mapping itself.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Has no four-byte form: its caller passes ASCII or a kHigh entry, at most 0x25A0. For example,
// 0x2591 becomes E2 96 91.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed sequence at `i` (0 when it is not one) and
// its code point.
size_t sequenceAt(std::string_view s, size_t i, uint32_t& c) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = b(i);
  // C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so they give
  // 0.
  size_t n = lead < 0x80                    ? 1
             : lead >= 0xC2 && lead <= 0xDF ? 2
             : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                            : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask drops the length bits of the lead: for C3 A9, C3 & 0x1F is 3, and the loop makes it
  // 0xE9.
  c = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past the last.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

bool isUtf8(std::string_view bytes) {
  uint32_t c = 0;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = sequenceAt(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8FromDos(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    // Where char is signed, a high byte would otherwise be negative and pass as ASCII.
    uint8_t b = static_cast<uint8_t>(ch);
    appendUtf8(out, b < 0x80 ? b : kHigh[b - 0x80]);
  }
  return out;
}

std::string dosFromUtf8(std::string_view text) {
  std::string out;
  uint32_t c = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = sequenceAt(text, i, c);
    if (n == 0) {
      out += '?';
      // Stepping a single byte lets decoding resume at a valid character right after the bad byte.
      ++i;
      continue;
    }
    i += n;
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Stays '?' unless the table holds the character; 0xE9 is found at k = 2 and gives byte 0x82.
    char found = '?';
    for (int k = 0; k < 128; ++k) {
      if (kHigh[k] == c) {
        found = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += found;
  }
  return out;
}

}  // namespace qbfind
