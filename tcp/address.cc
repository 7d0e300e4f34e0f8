#include "tcp/address.h"

#include "platform/net/dotted_quad.h"

// The machine's resident program reads MYIP with the same reader, so both
// back-ends arrive at the same address for every text.
bool tcpParseNumber(std::string_view text, int32_t& value) { return pc::parseNumber(text, value); }

bool tcpParseAddress(const String255& text, IpAddress& address) {
  return pc::parseDottedQuad(text.view(), address);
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
