// Dotted-quad texts and number texts (the port argument is converted the
// same way), compared with a second, plainer reading of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/short_string.h"
#include "tcp/address.h"

namespace {

void check(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "address_fuzz: %s for \"%.*s\"\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
}

// Spaces, a sign, then decimal digits below 2^31 or "$" and hex digits
// within 32 bits, and nothing else.
std::optional<int32_t> referenceNumber(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  int sign = 1;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    if (t.front() == '-') sign = -1;
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  }
  // A lone sign or "$" ends here too, since both are already stripped.
  if (t.empty()) return std::nullopt;
  const std::string_view digits = base == 10 ? "0123456789" : "0123456789abcdef";
  long long value = 0;
  for (char c : t) {
    char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    size_t d = digits.find(lower);
    if (d == std::string_view::npos) return std::nullopt;
    value = value * base + static_cast<long long>(d);
    // Testing after every digit also keeps the long long from overflowing on long input.
    // "2147483648" is refused, while "$FFFFFFFF" passes and becomes -1.
    if (value > (base == 10 ? 0x7FFFFFFFLL : 0xFFFFFFFFLL)) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(value);
  // Negating as unsigned avoids signed overflow: "-$80000000" stays the lowest int32_t, and
  // "-$FFFFFFFF" gives 1.
  if (sign < 0) bits = ~bits + 1;
  return static_cast<int32_t>(bits);
}

std::optional<IpAddress> referenceAddress(std::string_view t) {
  // Characters past the sixteenth don't count: "100.100.100.0100junk" reads as 100.100.100.100.
  t = t.substr(0, 16);
  IpAddress a{};
  for (int n = 0; n < 4; ++n) {
    // The last field takes all that remains, so a fourth dot reaches referenceNumber and is
    // refused as a non-digit.
    size_t end = n < 3 ? t.find('.') : t.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<int32_t> v = referenceNumber(t.substr(0, end));
    // Each field follows the full number rules, so "$FF" and "-0" pass; "$FFFFFFFF" arrives as -1
    // and needs the lower bound.
    if (!v || *v < 0 || *v > 255) return std::nullopt;
    a[n] = static_cast<uint8_t>(*v);
    t.remove_prefix(n < 3 ? end + 1 : end);
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Both readings get this converted text rather than the raw input, so they always judge the same
  // characters.
  String255 text = input;

  int32_t value = 12345;
  bool ok = tcpParseNumber(text, value);
  std::optional<int32_t> want = referenceNumber(text);
  check(ok == want.has_value(), "number accepted differently", text);
  // A refused number must leave the caller's value alone, which the 12345 set beforehand reveals.
  check(ok ? value == *want : value == 12345, "number value differs", text);

  IpAddress address{9, 9, 9, 9};
  ok = tcpParseAddress(text, address);
  std::optional<IpAddress> wantAddress = referenceAddress(text);
  check(ok == wantAddress.has_value(), "address accepted differently", text);
  // Unlike a number, a refused address must come back as all zeros; a leftover 9 shows a byte that
  // was never cleared.
  check(address == (ok ? *wantAddress : IpAddress{}), "address bytes differ", text);
  if (ok) {
    IpAddress again{};
    check(tcpParseAddress(tcpAddressText(address), again) && again == address,
          "the address text does not read back", text);
  }
  IpAddress plain{9, 9, 9, 9};
  tcpTextToAddress(text, plain);
  // With no status to compare, the bytes must match in both cases, including the zeros after a
  // refusal.
  check(plain == address, "tcpTextToAddress differs", text);
  return 0;
}
