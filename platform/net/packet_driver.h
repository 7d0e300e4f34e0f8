// The packet driver of the stand-in PC. It is only there to be found: its
// signature "PKT DRVR" sits at offset 3 of the handler that its vector
// points to, and a call of it changes nothing. The TCP driver image works
// "over" it by serving interrupt 50h itself.
#ifndef QUILLBANK_PLATFORM_NET_PACKET_DRIVER_H_
#define QUILLBANK_PLATFORM_NET_PACKET_DRIVER_H_

#include <cstdint>

#include "platform/memory.h"

namespace pc {

constexpr uint8_t kPacketDriverVector = 0x60;

// Puts the handler bytes in the system area and points `vector` at them.
// Returns the handler's address, {0,0} when the system area is full.
FarPtr installPacketDriver(uint8_t vector = kPacketDriverVector);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_PACKET_DRIVER_H_
