// The two outside TCP drivers the library talks to, and one call helper per
// driver function.
//
// The loaded TCP driver answers interrupt 50h with the function in AX and
// its result in AX. The resident TCP program answers interrupt 61h with the
// function in AH and reports failure through the carry flag. Buffers reach
// either driver by far address (ES:DX, DS:SI, ES:DI), so every buffer handed
// to a helper below must lie in the stand-in memory; a helper given one that
// does not makes no call and answers kDriverBadBuffer. Small blocks the
// library owns (the parameter block, the remote address, the open block) are
// copied into the library's driver data area for the call.
#ifndef QUILLBANK_TCP_DRIVER_INTERFACE_H_
#define QUILLBANK_TCP_DRIVER_INTERFACE_H_

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "support/short_string.h"
#include "support/types.h"

constexpr uint8_t kDriverInterrupt = 0x50;
constexpr uint8_t kResidentInterrupt = 0x61;

// Interrupt 50h, function in AX.
constexpr uint16_t kDriverSetParameters = 1;  // ES:DX parameter block
constexpr uint16_t kDriverStart = 2;          // CX attempt 1..50
constexpr uint16_t kDriverStop = 3;
constexpr uint16_t kDriverPollOpen = 7;        // CX handle; 0 open, 1 waiting
constexpr uint16_t kDriverClose = 8;           // CX handle
constexpr uint16_t kDriverBytesWaiting = 9;    // CX handle
constexpr uint16_t kDriverRead = 10;           // ES:DX buffer, BX count, CX handle
constexpr uint16_t kDriverSend = 11;           // ES:DX data, BX signed count, CX handle
constexpr uint16_t kDriverPassiveOpen = 12;    // ES:DX remote address, CX port
constexpr uint16_t kDriverState = 13;          // CX handle
constexpr uint16_t kDriverGetParameters = 14;  // ES:DX parameter block, filled

// Interrupt 61h, function in AH.
constexpr uint8_t kResidentPassiveOpen = 0x13;
constexpr uint8_t kResidentWrite = 0x1A;
constexpr uint8_t kResidentRead = 0x1B;
constexpr uint8_t kResidentClose = 0x24;
// AL of a failed resident read when nothing has arrived yet.
constexpr uint8_t kResidentNothingYet = 0x15;

// What a helper answers, without calling, for a buffer outside the stand-in
// memory. The resident helpers report it as a failure with this value.
constexpr int16_t kDriverBadBuffer = -1;

// The 102-byte network parameter block, byte for byte as the driver sees it
// (16-bit values low byte first).
struct TcpParamBlock {
  ShortString<40> firstText;   // 0: length byte and 40 characters
  ShortString<40> secondText;  // 41
  IpAddress ownAddress;        // 82
  IpAddress subnetMask;        // 86
  uint16_t words[6];           // 90..101; their meaning is the driver's
};
static_assert(sizeof(TcpParamBlock) == 102);
static_assert(offsetof(TcpParamBlock, secondText) == 41);
static_assert(offsetof(TcpParamBlock, ownAddress) == 82);
static_assert(offsetof(TcpParamBlock, subnetMask) == 86);
static_assert(offsetof(TcpParamBlock, words) == 90);

// The resident program's 8-byte open block.
struct ResidentOpenBlock {
  IpAddress remote;        // 0
  uint16_t zero = 0;       // 4
  uint16_t localPort = 0;  // 6, low byte first
};
static_assert(sizeof(ResidentOpenBlock) == 8);
static_assert(offsetof(ResidentOpenBlock, localPort) == 6);

// Where the library keeps the copies it hands to a driver: a small area of
// the program's own image, below the heap.
constexpr pc::FarPtr kDriverDataArea{pc::kProgramPrefixSegment + 0x0400, 0};
constexpr uint32_t kDriverDataSize = 256;
// Offsets of the copies in that area.
constexpr uint16_t kParamBlockCopyAt = 0;
constexpr uint16_t kOpenBlockAt = 104;  // kept between the open and the reads
constexpr uint16_t kRemoteAddressCopyAt = 112;

// Interrupt 50h. Each returns AX as a signed 16-bit value.
int16_t driverSetParameters(const TcpParamBlock& block);
int16_t driverStartAttempt(int16_t attempt);
int16_t driverStop();
int16_t driverPollOpen(int16_t handle);
int16_t driverClose(int16_t handle);
int16_t driverBytesWaiting(int16_t handle);
// REQUIRES: `buffer` holds `count` bytes.
int16_t driverReadBytes(int16_t handle, void* buffer, int16_t count);
// `count` is negative for an explicit flush; its magnitude is the length.
int16_t driverSend(int16_t handle, const void* data, int16_t count);
int16_t driverPassiveOpen(IpAddress remote, uint16_t port);
int16_t driverState(int16_t handle);
// The driver fills `block` (copied back after the call, whatever it answers).
int16_t driverGetParameters(TcpParamBlock& block);

// Interrupt 61h. `failed` is the carry flag; `value` is what the function
// returns: the handle, the bytes taken or placed, or on failure AX (AL for
// the read).
struct ResidentAnswer {
  bool failed = false;
  int16_t value = 0;
};
ResidentAnswer residentPassiveOpen(IpAddress remote, uint16_t port);
ResidentAnswer residentWrite(int16_t handle, const void* data, int16_t count);
// `count` is 512 in this library; the block is passed along again.
ResidentAnswer residentRead(int16_t handle, void* buffer, int16_t count);
ResidentAnswer residentClose();

#endif  // QUILLBANK_TCP_DRIVER_INTERFACE_H_
