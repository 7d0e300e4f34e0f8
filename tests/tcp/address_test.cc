/*
 * Checks the conversions between numbers or addresses as text and their values. The parts of an
 * address follow the rules for a number, with leading spaces, a sign or a $ for hexadecimal, and
 * must also lie in 0 to 255. tcpAddressText writes the plain decimal form, which has to parse back
 * to the same four bytes.
 */
#include "tcp/address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hexadecimal digits fill all 32 bits, so $FFFFFFFF is -1 and $80000000 is INT32_MIN. Decimal
// digits stop at 2147483647 with either sign, which is why -2147483648 is refused. Spaces may lead
// but not follow, and a tab is no space here.
TEST(TcpParseNumber, Rules) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"   42", true, 42},
      {"+7", true, 7},
      {"-0", true, 0},
      {"-1", true, -1},
      {"0044", true, 44},
      {"$C0", true, 192},
      {"$a8", true, 168},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483647", true, -2147483647},
      {"$7FFFFFFF", true, 2147483647},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$000000001", true, 1},
      {"2147483648", false, 0},
      {"-2147483648", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"12 ", false, 0},
      {"1a", false, 0},
      {"$G", false, 0},
      {"+-1", false, 0},
      {"- 1", false, 0},
      {"\t1", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A failed parse has to leave this value alone.
    int32_t value = 12345;
    EXPECT_EQ(tcpParseNumber(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
  }
}

TEST(TcpParseAddress, ValidAndInvalidTexts) {
  const struct {
    std::string text;
    bool ok;
    IpAddress address;
  } cases[] = {
      {"192.168.1.20", true, {192, 168, 1, 20}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {" 1. 2. 3. 4", true, {1, 2, 3, 4}},
      {"$C0.$A8.1.1", true, {192, 168, 1, 1}},
      {"+1.-0.3.4", true, {1, 0, 3, 4}},
      {"001.002.003.0044", true, {1, 2, 3, 44}},
      {"001.002.003.0044xyz", true, {1, 2, 3, 44}},
      {"001.002.003.0044.5.6", true, {1, 2, 3, 44}},
      {"256.1.1.1", false, {}},
      {"1.2.3.256", false, {}},
      {"1.-1.3.4", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2.3", false, {}},
      {"", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1 .2.3.4", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"a.b.c.d", false, {}},
      {"1.2.3.4x", false, {}},
  };
  for (const auto& c : cases) {
    // Unlike a failed number, a failed address overwrites what was there with zeros.
    IpAddress address = {9, 9, 9, 9};
    EXPECT_EQ(tcpParseAddress(String255(c.text), address), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(address, c.address) << '"' << c.text << '"';
  }
}

TEST(TcpTextToAddress, InvalidGivesZero) {
  IpAddress address = {9, 9, 9, 9};
  tcpTextToAddress("10.0.0.1", address);
  EXPECT_EQ(address, (IpAddress{10, 0, 0, 1}));
  tcpTextToAddress("10.0.0", address);
  EXPECT_EQ(address, (IpAddress{0, 0, 0, 0}));
}

TEST(TcpAddressText, DecimalWithoutLeadingZeros) {
  const struct {
    IpAddress address;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "0.0.0.0"},           {{10, 0, 0, 1}, "10.0.0.1"},
      {{192, 168, 1, 20}, "192.168.1.20"}, {{255, 255, 255, 255}, "255.255.255.255"},
      {{100, 9, 99, 109}, "100.9.99.109"},
  };
  for (const auto& c : cases) {
    String255 text = tcpAddressText(c.address);
    EXPECT_EQ(text.view(), c.text);
    IpAddress back{};
    EXPECT_TRUE(tcpParseAddress(text, back)) << c.text;
    EXPECT_EQ(back, c.address) << c.text;
  }
}

}  // namespace
