#include "platform/net/packet_driver.h"

#include "platform/cpu.h"

namespace pc {

FarPtr installPacketDriver(uint8_t vector) {
  // A short jump over the signature, as a handler that carries one begins.
  static const uint8_t kHandler[] = {0xEB, 0x0A, 0x90, 'P', 'K', 'T', ' ',
                                     'D',  'R',  'V',  'R', 0,   0xCF};
  FarPtr entry = reserveSystemMemory(sizeof kHandler);
  if (entry == FarPtr{}) return entry;
  // The reserved bytes lie inside the 1 MiB.
  static_cast<void>(copyToMemory(linear(entry), kHandler, sizeof kHandler));
  hookVector(vector, entry, [](Registers&) {});
  return entry;
}

}  // namespace pc
