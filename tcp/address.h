// Dotted-quad addresses: four numbers joined by dots, and IpAddress.
#ifndef QUILLBANK_TCP_ADDRESS_H_
#define QUILLBANK_TCP_ADDRESS_H_

#include <cstdint>
#include <string_view>

#include "support/short_string.h"
#include "support/types.h"

// Converts one number: leading spaces, an optional "+" or "-", then decimal
// digits or "$" and hexadecimal digits, and nothing after them. A decimal
// magnitude must stay below 2^31; a hexadecimal value must fit in 32 bits
// and is taken as a 32-bit pattern ("$FFFFFFFF" is -1). A minus sign
// negates. Returns false (and leaves `value` alone) on anything else.
bool tcpParseNumber(std::string_view text, int32_t& value);

// True when the first 16 characters of `text` are four numbers of 0 to 255
// joined by dots; the rest of `text` is ignored. Sets `address` to the four
// numbers, or to 0.0.0.0 when it returns false.
bool tcpParseAddress(const String255& text, IpAddress& address);

// tcpParseAddress without the result: an invalid text gives 0.0.0.0.
void tcpTextToAddress(const String255& text, IpAddress& address);

// "a.b.c.d" in unsigned decimal, without leading zeros.
String255 tcpAddressText(IpAddress address);

#endif  // QUILLBANK_TCP_ADDRESS_H_
