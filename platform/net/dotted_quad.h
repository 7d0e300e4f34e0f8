// The one reading of a dotted-quad address in the system: the TCP library's
// address functions and the resident program's reading of MYIP both use it,
// so the address the server shows is the address it listens on.
#ifndef QUILLBANK_PLATFORM_NET_DOTTED_QUAD_H_
#define QUILLBANK_PLATFORM_NET_DOTTED_QUAD_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace pc {

// One number: leading spaces, an optional "+" or "-", then decimal digits
// or "$" and hexadecimal digits, and nothing after them. A decimal
// magnitude must stay below 2^31; a hexadecimal value must fit in 32 bits
// and is taken as a 32-bit pattern ("$FFFFFFFF" is -1). A minus sign
// negates. Returns false (and leaves `value` alone) on anything else.
[[nodiscard]] bool parseNumber(std::string_view text, int32_t& value);

// True when the first 16 characters of `text` are four numbers of 0 to 255
// joined by dots; the rest is ignored. Sets `address` to the four numbers,
// or to 0.0.0.0 when it returns false.
[[nodiscard]] bool parseDottedQuad(std::string_view text, std::array<uint8_t, 4>& address);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_DOTTED_QUAD_H_
