// The basic types the server and the TCP library share.
#ifndef QUILLBANK_SUPPORT_TYPES_H_
#define QUILLBANK_SUPPORT_TYPES_H_

#include <array>
#include <cstdint>

// 0 for success; negative values come from the driver or the TCP library.
using ErrorCode = int16_t;

// A connection's state as the driver reports it: 0 to 11, 6 = established.
using TcpState = int16_t;
constexpr TcpState kTcpEstablished = 6;
constexpr TcpState kTcpLastAck = 11;

// Four bytes, the first number of the dotted form first.
using IpAddress = std::array<uint8_t, 4>;

// The time of day in sixtieths of a second since midnight.
using Ticks = int32_t;

#endif  // QUILLBANK_SUPPORT_TYPES_H_
