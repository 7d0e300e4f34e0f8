// The numbers that the network components of the stand-in PC answer to:
// the socket driver's functions (interrupt 50h, function in AX), the
// resident program's (interrupt 61h, function in AH), the connection states
// both report and the codes they answer with.
#ifndef QUILLBANK_PLATFORM_NET_DRIVER_FUNCTIONS_H_
#define QUILLBANK_PLATFORM_NET_DRIVER_FUNCTIONS_H_

#include <cstdint>

namespace pc {

// Interrupt 50h.
constexpr uint16_t kFnSetParameters = 1;
constexpr uint16_t kFnStartAttempt = 2;
constexpr uint16_t kFnStop = 3;
constexpr uint16_t kFnPollOpen = 7;
constexpr uint16_t kFnClose = 8;
constexpr uint16_t kFnBytesWaiting = 9;
constexpr uint16_t kFnRead = 10;
constexpr uint16_t kFnSend = 11;
constexpr uint16_t kFnPassiveOpen = 12;
constexpr uint16_t kFnState = 13;
constexpr uint16_t kFnReadParameters = 14;

// Interrupt 61h.
constexpr uint8_t kResidentFnOpen = 0x13;
constexpr uint8_t kResidentFnWrite = 0x1A;
constexpr uint8_t kResidentFnRead = 0x1B;
constexpr uint8_t kResidentFnClose = 0x24;

// Connection states.
constexpr int16_t kStateClosed = 1;
constexpr int16_t kStateListening = 2;
constexpr int16_t kStateTimeWait = 3;
constexpr int16_t kStateSynReceived = 4;
constexpr int16_t kStateSynSent = 5;
constexpr int16_t kStateEstablished = 6;
constexpr int16_t kStateFinWait1 = 7;
constexpr int16_t kStateFinWait2 = 8;
constexpr int16_t kStateClosing = 9;
constexpr int16_t kStateCloseWait = 10;  // the peer has sent all it will
constexpr int16_t kStateLastAck = 11;    // also: reset, or a send has failed

// Codes.
constexpr int16_t kNetOpenFailed = -50;      // no such connection, or it could not open
constexpr int16_t kNetClosing = -51;         // the peer has closed or reset
constexpr int16_t kNetNullPort = -406;       // a passive open on port 0
constexpr int16_t kNetNotResponding = -504;  // a send found no room before its deadline

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_DRIVER_FUNCTIONS_H_
