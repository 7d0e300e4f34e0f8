// The TCP library: finding, loading, starting and stopping the outside TCP
// driver, and connections with buffered line transfer on top of it.
//
// Connection operations report through the record's `result`, which the
// caller reads afterwards; most of them begin by flushing pending output,
// which also clears it. Stack and driver operations report through an
// ErrorCode out-parameter. Nothing here throws, and no operation given a
// null connection calls the driver.
//
// Order of use: tcpLibraryStartup (once, at program start), tcpLoadDriver,
// tcpSetPB, tcpInit; per client tcpNew, tcpListen, tcpPollConnected until
// `connected`, tcpReadLine, tcpWriteLine..., FlushBuffer, tcpDisconnect,
// tcpDispose; at the end tcpUninit (tcpExitHook stops a stack left started).
#ifndef QUILLBANK_TCP_TCP_H_
#define QUILLBANK_TCP_TCP_H_

#include <cstdint>

#include "support/short_string.h"
#include "support/types.h"
#include "tcp/driver_interface.h"

constexpr int16_t kTcpBufferSize = 512;

// The library's own failure codes.
constexpr ErrorCode kTcpTimeout = -1;  // also a short read, a failed resident call
constexpr ErrorCode kTcpNoDriver = -101;
constexpr ErrorCode kTcpStartNotFinished = -900;
constexpr ErrorCode kTcpStartFailed1 = -901;
constexpr ErrorCode kTcpStartFailed2 = -902;
constexpr ErrorCode kTcpAborted = -9999;

using WaitHook = void (*)();

// One connection. Lives in the stand-in heap from tcpNew to tcpDispose, as
// do its two buffers, so the driver reaches them by far address.
// Between operations sendSpace + sendUsed == 512 and
// recvPos + recvCount <= 512.
struct TcpConnection {
  ErrorCode result;
  bool connected;
  TcpConnection* next;  // toward older records; null in the oldest
  uint8_t* recvBuffer;
  uint16_t recvPos;    // next unread byte; meaningful while recvCount > 0
  uint16_t recvCount;  // unread bytes from recvPos on
  uint8_t* sendBuffer;
  int16_t sendSpace;
  int16_t sendUsed;  // bytes waiting, from the buffer's start
  int16_t handle;
  WaitHook waitHook;  // run on every pass of a wait
  bool abortFlag;     // set: a wait pass makes result -9999
};

// The newest live record; null when there is none.
extern TcpConnection* connectionList;

// --- Connections and listening ---------------------------------------------

// `conn` holds a new record at the head of connectionList, or null (nothing
// allocated, list unchanged) when memory is short.
void tcpNew(TcpConnection*& conn);
// Disconnects a connected record, frees it and its buffers, takes it out of
// the list; `conn` is null afterwards. Null is accepted.
void tcpDispose(TcpConnection*& conn);
// Opens passively on `port`. With `wait` (loaded driver only) polls until
// the driver answers other than "still waiting".
void tcpListen(TcpConnection* conn, uint16_t port, IpAddress remote, bool wait);
// Runs waitHook; sets result to -9999 when abortFlag is set.
void tcpCheckAbort(TcpConnection* conn);
// status: 1 still waiting, 0 open (sets `connected`), else the driver's
// answer (-1 for a null record, so that a poll loop ends). Leaves result
// alone.
void tcpPollConnected(TcpConnection* conn, int16_t& status);
// The driver's TcpState, or its answer unchanged (-1 for a null record).
// Leaves result alone.
void tcpGetState(TcpConnection* conn, TcpState& state);
// Flushes and closes a connected record; `connected` is false afterwards
// even when the close fails (result holds the close's answer).
void tcpDisconnect(TcpConnection* conn);

// --- Sending ---------------------------------------------------------------

// Buffers `count` bytes, sending the buffer each time it fills. A failed
// send ends the write; bytes not yet copied are dropped.
void tcpWrite(TcpConnection* conn, const void* bytes, int32_t count);
// The line's characters, then CR LF (only when the first write succeeded).
void tcpWriteLine(TcpConnection* conn, const String255& line);
// Sends what is buffered, with the count negated. The buffer is empty
// afterwards whether the send succeeded or not.
void FlushBuffer(TcpConnection* conn);

// --- Receiving -------------------------------------------------------------

// Bytes unread in the buffer plus bytes waiting at the loaded driver.
void tcpAvailable(TcpConnection* conn, int32_t& count);
// The next byte, refilling an empty buffer (with the receive time-out);
// '?' on failure.
void tcpReadChar(TcpConnection* conn, char& c);
// The next byte without taking it, refilling an empty buffer as
// tcpReadChar does; '?' on failure. The wait counts toward the receive
// time-out of the tcpReadLine that follows on the same connection.
void tcpPeekChar(TcpConnection* conn, char& c);
// Exact mode (`exact` > 0): reads `exact` bytes. Delimiter mode: reads up to
// `maximum` bytes, or through `delimiter`, which is consumed and not stored.
// REQUIRES: `dest` has room for max(maximum, exact, 1) bytes.
// `bytesRead` is 0 after any failure.
void tcpReadBlock(TcpConnection* conn, void* dest, int32_t maximum, int32_t exact, char delimiter,
                  int32_t& bytesRead);
// A line ended by CR or LF, at most 255 characters kept; after CR, up to 4
// further bytes are swallowed, stopping after an LF. On failure the line
// keeps what was read and result holds the failure.
void tcpReadLine(TcpConnection* conn, String255& line);

// --- Stack start and stop --------------------------------------------------

extern TcpParamBlock paramBlock;
// 0 nothing found; 1 the resident program; 60h..7Fh the packet driver's
// vector, meaning the loaded TCP driver is used.
extern uint8_t driverKind;
extern bool driverReady;
extern bool stackInitialised;
extern int16_t receiveTimeout;  // seconds; the loaded driver's receive wait

// Hands the driver a copy of `pb` (not the resident program).
void tcpSetPB(TcpParamBlock pb);
// 0 started (or already); -101 no driver; -900/-901/-902 the start failed;
// else the driver's code. Up to 50 start attempts.
void tcpInit(ErrorCode& code);
// Closes and disposes every listed connection, oldest first, and stops the
// driver. 0 when the stack was not started.
void tcpUninit(ErrorCode& code);

// Once, at program start: time-out 40, trace off, stack not started, and
// tcpExitHook installed in pc::exitProc in front of the one found there.
void tcpLibraryStartup();
// Stops a started stack, then hands on to the exit procedure it replaced.
void tcpExitHook();

// --- Driver discovery and loading ------------------------------------------

constexpr uint32_t kDriverImageBlockSize = 63486;
constexpr uint16_t kDriverImageEntryOffset = 0x100;

// Result codes of tcpLoadDriver.
constexpr int16_t kLoadOk = 0;
constexpr int16_t kLoadNoMemory = 1;
constexpr int16_t kLoadReadError = 2;
constexpr int16_t kLoadCannotOpen = 3;
constexpr int16_t kLoadNoDriver = 4;

// The heap block holding the entered image; null until then.
extern void* driverImageBlock;

// Makes a driver usable (code 0), or says why not (1 to 4). Once a driver is
// usable, a further call only stops a started stack (code = tcpUninit's).
void tcpLoadDriver(const String255& name, int16_t& code);
// Scans vectors 60h..7Fh for the resident program, then for a packet driver.
uint8_t tcpFindDriver();

#endif  // QUILLBANK_TCP_TCP_H_
