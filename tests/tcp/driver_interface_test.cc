/*
 * Checks the layer that turns library calls into driver registers: which buffers it accepts, how
 * addresses and counts are passed, and how a parameter block comes back.
 */
#include "tcp/driver_interface.h"

#include <gtest/gtest.h>

#include "platform/heap.h"
#include "tests/tcp/fake_driver.h"

namespace {

using tcptest::TcpTest;

class DriverInterfaceTest : public TcpTest {};

TEST_F(DriverInterfaceTest, BuffersOutsideTheMachineNeverReachADriver) {
  // An ordinary C++ array lies outside the emulated memory, so no segment and offset can name it.
  char host[16] = {};
  EXPECT_EQ(driverReadBytes(7, host, 16), kDriverBadBuffer);
  EXPECT_EQ(driverSend(7, host, -16), kDriverBadBuffer);
  EXPECT_TRUE(residentWrite(7, host, 16).failed);
  EXPECT_TRUE(residentRead(7, host, 16).failed);
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(DriverInterfaceTest, RegistersOfTheLoadedDriversBufferCalls) {
  auto* buffer = static_cast<uint8_t*>(pc::allocate(512));
  fake->incoming = "abcdef";
  EXPECT_EQ(driverReadBytes(9, buffer, 4), 4);
  // Sends what the read just stored, so the order matters. The count -4 travels in BX as FFFC.
  EXPECT_EQ(driverSend(9, buffer, -4), 0);
  ASSERT_EQ(fake->calls.size(), 2u);
  for (const tcptest::DriverCall& c : fake->calls) {
    // Compared as linear addresses, since different segment and offset pairs can name the same
    // byte.
    EXPECT_EQ(pc::linear(pc::FarPtr{c.regs.es, c.regs.dx}), pc::linearOf(buffer));
    EXPECT_EQ(c.regs.cx, 9);
  }
  EXPECT_EQ(fake->calls[0].regs.bx, 4);
  EXPECT_EQ(fake->calls[1].regs.bx, 0xFFFC);
  EXPECT_EQ(fake->sent(), "abcd");
}

TEST_F(DriverInterfaceTest, TheParameterBlockComesBackAsTheDriverLeftIt) {
  TcpParamBlock block{};
  block.firstText = "kept";
  EXPECT_EQ(driverGetParameters(block), 0);
  // The fake writes its address at byte 82 of the block, so this also checks where the field lies.
  EXPECT_EQ(block.ownAddress, (IpAddress{10, 0, 0, 9}));
  EXPECT_EQ(block.firstText, "kept");
}

}  // namespace
