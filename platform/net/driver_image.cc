/*
 * Builds the 34-byte driver image and registers a test and an action for it, so that a far call to
 * a copy in memory installs the socket driver at the handler offset its header gives.
 */
#include "platform/net/driver_image.h"

#include <cstring>

#include "platform/cpu.h"
#include "platform/net/socket_driver.h"

namespace pc {
namespace {

constexpr char kMagic[] = "QUILLTCP";
constexpr uint8_t kVersion = 1;
constexpr uint16_t kHandlerOffset = 0x20;
constexpr uint32_t kHeaderSize = 14;
constexpr uint32_t kImageSize = 34;

}  // namespace

std::vector<uint8_t> driverImage() {
  std::vector<uint8_t> image(kImageSize, 0);
  image[0] = 0xEB;
  // Counted from the end of the two-byte jump: 2 + 1Fh = 21h.
  image[1] = 0x1F;
  std::memcpy(&image[2], kMagic, 8);
  image[10] = kVersion;
  image[11] = kDriverVector;
  image[12] = kHandlerOffset & 0xFF;
  image[13] = kHandlerOffset >> 8;
  const char text[] = "socket TCP driver";
  // The closing 0 is copied too: 14 + 18 = 32, so the text ends just below the handler at 20h.
  std::memcpy(&image[kHeaderSize], text, sizeof text);
  image[kHandlerOffset] = 0xCF;
  image[kHandlerOffset + 1] = 0xCB;
  return image;
}

bool isDriverImage(FarPtr entry) {
  uint8_t header[kHeaderSize];
  if (!copyFromMemory(header, linear(entry), kHeaderSize)) return false;
  uint16_t handler = static_cast<uint16_t>(header[12] | (header[13] << 8));
  return header[0] == 0xEB && std::memcmp(&header[2], kMagic, 8) == 0 && header[10] == kVersion &&
         header[11] == kDriverVector && handler >= kHeaderSize && handler < 0x100;
}

void enterDriverImage(FarPtr entry) {
  // Not checked here: relies on isDriverImage having tested the offset's range.
  uint16_t handler = peekWord(linear(entry) + 12);
  installSocketDriver(farFromLinear(linear(entry) + handler));
}

void registerDriverImage() {
  registerImageKind(ImageKind{"socket TCP driver image", isDriverImage, enterDriverImage});
}

}  // namespace pc
