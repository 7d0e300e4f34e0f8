// The resident TCP program of the stand-in PC: interrupt 61h, function in
// AH, carry set on failure, over host sockets (host_tcp.h).
//
//   13h  passive open  DS:SI -> 8-byte open block (port in bytes 6-7);
//                      AX = handle, or carry and AX = code
//   1Ah  write         BX = handle, DS:SI data, CX = count; AX = bytes
//                      taken, at most 256 a call; carry: AX = code
//   1Bh  read          BX = handle, DS:SI buffer, CX = room; CX = bytes
//                      placed; carry with AL = 15h while nothing has come,
//                      carry with AX = code once nothing will
//   24h  close         the connection of the last passive open
//
// It also answers functions 7 (poll) and 13 (state) of interrupt 50h for
// its connections, and nothing else there. It listens on MYIP, read as the
// library reads it (dotted_quad.h), so a text that reads as 0.0.0.0, or not
// at all, means every interface; or on the listener the service manager
// handed over.
#ifndef QUILLBANK_PLATFORM_NET_RESIDENT_PROGRAM_H_
#define QUILLBANK_PLATFORM_NET_RESIDENT_PROGRAM_H_

#include <cstdint>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/net/host_tcp.h"

namespace pc {

constexpr uint8_t kResidentVector = 0x61;
constexpr uint8_t kResidentNothingYet = 0x15;
constexpr uint16_t kResidentWriteChunk = 256;

// Puts the handler bytes (signature "TCPTSR" at offset 3) in the system
// area, hooks 61h and 50h, and forgets any earlier state of the program.
// `handedOver` is what the service manager passed, if anything.
// Returns the 61h handler's address, {0,0} when the system area is full.
FarPtr installResidentProgram(ActivatedSocket handedOver = ActivatedSocket{});

void residentInterrupt(Registers& regs);        // INT 61h
void residentDriverInterrupt(Registers& regs);  // INT 50h, functions 7 and 13

// Closes everything the program holds (tests).
void resetResidentProgram();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_RESIDENT_PROGRAM_H_
