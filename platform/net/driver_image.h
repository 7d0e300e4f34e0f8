// The TCP driver image (the file DODERI.DVR): a few bytes that the stand-in
// machine recognises when they are entered by a far call, and that then
// become the socket driver on interrupt 50h.
//
// Layout (16-bit values low byte first):
//   0   2  EB 1F, a short jump to the far return at 21h
//   2   8  "QUILLTCP"
//   10  1  format version, 1
//   11  1  the interrupt served, 50h
//   12  2  offset in the image of the interrupt handler, 20h
//   14  18 "socket TCP driver" and a 0
//   32  1  CF, the handler's interrupt return
//   33  1  CB, the entry's far return
#ifndef QUILLBANK_PLATFORM_NET_DRIVER_IMAGE_H_
#define QUILLBANK_PLATFORM_NET_DRIVER_IMAGE_H_

#include <cstdint>
#include <vector>

#include "platform/memory.h"

namespace pc {

inline constexpr char kDriverImageName[] = "DODERI.DVR";

// The bytes of the image file.
std::vector<uint8_t> driverImage();

// Whether the bytes at `entry` are an image of this format.
bool isDriverImage(FarPtr entry);

// What entering the image does: hooks interrupt 50h with the socket driver,
// whose handler is the one inside the image.
void enterDriverImage(FarPtr entry);

// Makes the machine's far call enter such images.
void registerDriverImage();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_DRIVER_IMAGE_H_
