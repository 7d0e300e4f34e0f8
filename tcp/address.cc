#include "tcp/address.h"

namespace {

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
  if (!tcpParseNumber(part, value) || value < 0 || value > 255) return false;
  byte = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

bool tcpParseNumber(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;

  const uint32_t base = hex ? 16 : 10;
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

bool tcpParseAddress(const String255& text, IpAddress& address) {
  std::string_view rest = text.view().substr(0, kSignificantCharacters);
  IpAddress parts{};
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
  address = valid ? parts : IpAddress{};
  return valid;
}

void tcpTextToAddress(const String255& text, IpAddress& address) {
  if (!tcpParseAddress(text, address)) address = IpAddress{};
}

String255 tcpAddressText(IpAddress address) {
  String255 text;
  for (size_t n = 0; n < address.size(); ++n) {
    if (n > 0) text.append('.');
    uint8_t b = address[n];
    if (b >= 100) text.append(static_cast<char>('0' + b / 100));
    if (b >= 10) text.append(static_cast<char>('0' + b / 10 % 10));
    text.append(static_cast<char>('0' + b % 10));
  }
  return text;
}
