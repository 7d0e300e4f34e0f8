// The TCP driver that the driver image becomes once entered: interrupt 50h,
// function in AX, answer in AX, over host sockets (host_tcp.h).
//
//   1  set parameters   ES:DX -> 102-byte parameter block, copied
//   2  start attempt    CX = attempt; 1 on the first, then 0 (started)
//   3  stop             closes every connection and listening socket
//   7  poll open        CX = handle; 0 connected, 1 waiting (waits up to a
//                       second, less when a key or a stop signal comes)
//   8  close            CX = handle; graceful (up to 2 s for the peer's
//                       end), frees the handle
//   9  bytes waiting    CX = handle; count, or -51 once the peer has gone
//                       (waits a few ms while there are none)
//  10  read             ES:DX buffer, BX = wanted, CX = handle; bytes placed
//  11  send             ES:DX data, BX = count (negative: flush), CX = handle;
//                       waits up to 40 s for room
//  12  passive open     ES:DX -> remote address, CX = port; handle or -50
//  13  state            CX = handle; the kernel's state, 11 once reset or
//                       once a send failed
//  14  read parameters  ES:DX -> block to fill; own address 0.0.0.0 reads
//                       as 127.0.0.1, the address the driver answers on
//
// Passive opens listen on the block's own address (every interface when it
// is 0.0.0.0), or on the listener the service manager handed over; a client
// it handed over is the first passive open's, and the run's only one. Other
// functions leave the registers as they were. The numbers are named in
// driver_functions.h.
#ifndef QUILLBANK_PLATFORM_NET_SOCKET_DRIVER_H_
#define QUILLBANK_PLATFORM_NET_SOCKET_DRIVER_H_

#include <cstdint>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/net/host_tcp.h"

namespace pc {

constexpr uint8_t kDriverVector = 0x50;
constexpr uint16_t kParamBlockSize = 102;
constexpr uint16_t kParamOwnAddress = 82;  // offset of the own address in the block

// Hooks interrupt 50h with the socket driver, its handler at `entry` (in
// the system area when `entry` is {0,0}), and forgets any earlier state of
// the driver. Returns the entry, {0,0} when there was no room.
FarPtr installSocketDriver(FarPtr entry = FarPtr{});

// One call of the driver, as interrupt 50h makes it.
void socketDriverInterrupt(Registers& regs);

// The service manager's socket, for the passive opens of the driver
// installed next (see takeActivatedSocket in host_tcp.h).
void handOverSocket(ActivatedSocket socket);

// Closes everything the driver holds (tests).
void resetSocketDriver();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_SOCKET_DRIVER_H_
