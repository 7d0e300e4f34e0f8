// Steps of the TCP library below its public operations, open to its tests.
#ifndef QUILLBANK_TCP_TCP_INTERNAL_H_
#define QUILLBANK_TCP_TCP_INTERNAL_H_

#include <cstdint>

#include "support/short_string.h"
#include "tcp/tcp.h"

// The resident program (driverKind 1) is in use rather than the loaded driver.
inline bool residentBackEnd() { return driverKind == 1; }

// Takes `conn` out of connectionList; a record not in it changes nothing.
void UnlinkConnection(TcpConnection* conn);

// Sends a full buffer (positive count). Called only by tcpWrite.
void SendBuffer(TcpConnection* conn);
// Writes all `count` bytes (sign ignored) to the resident program, calling
// again for what a call did not take. 0, or the failing call's value.
int16_t ResidentWrite(const uint8_t* bytes, int16_t count, int16_t handle);

// Refills the empty receive buffer. Called only by tcpReadChar.
void FillBuffer(TcpConnection* conn);
// Reads into `dest` (room: `count` on entry), retrying while nothing has
// arrived; `count` is the bytes received on return.
void ResidentReceive(TcpConnection* conn, uint8_t* dest, int32_t& count);
// Forgets the time-out a tcpPeekChar began on `conn` (it is being freed);
// on any connection for null.
void ForgetPeek(TcpConnection* conn);
// Bytes read, 0 when nothing has arrived yet, -1 on any other failure.
int16_t ResidentRead(uint8_t* dest, int16_t count, int16_t handle);
// Reads exactly `count` bytes from the loaded driver; anything else fails.
void DriverRead(TcpConnection* conn, uint8_t* dest, int16_t count);

// Reads the image `name` into a new image block and enters it. Sets `code`
// (it is 0 on entry) to 1, 2 or 3 on failure, with no block kept.
void tcpLoadImage(const String255& name, int16_t& code);

// Puts every library-wide item back to its state at program start (tests).
void tcpResetLibrary();

#endif  // QUILLBANK_TCP_TCP_INTERNAL_H_
