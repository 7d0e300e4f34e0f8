// The send buffer: buffered writes, full-buffer sends and flushes.
#include <cstring>

#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tcp/trace.h"

namespace {

// Gathers outgoing bytes in the connection's send buffer and hands them to the back-end when the
// buffer fills or a flush is asked for. tcpWrite copies and sends full buffers; a shorter rest
// waits for FlushBuffer, which the readers and tcpDisconnect call. Between calls `sendUsed` and
// `sendSpace` add up to kTcpBufferSize.
constexpr char kLineEnd[2] = {13, 10};

// SendBuffer and FlushBuffer differ only in the sign the driver sees.
void sendBuffered(TcpConnection* conn, bool flush) {
  // Cleared before the empty test, so flushing an empty buffer also wipes an earlier error.
  conn->result = 0;
  if (conn->sendUsed <= 0) return;
  int16_t count = flush ? static_cast<int16_t>(-conn->sendUsed) : conn->sendUsed;
  if (residentBackEnd()) {
    conn->result = ResidentWrite(conn->sendBuffer, count, conn->handle);
  } else {
    conn->result = driverSend(conn->handle, conn->sendBuffer, count);
  }
  // The buffer counts as empty even after a failed send, so those bytes are not sent again.
  conn->sendSpace = kTcpBufferSize;
  conn->sendUsed = 0;
  tcpTraceError(conn->result);
}

}  // namespace

void tcpWrite(TcpConnection* conn, const void* bytes, int32_t count) {
  if (conn == nullptr) return;
  conn->result = 0;
  if (bytes == nullptr || count < 0) count = 0;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  int32_t offset = 0;
  do {
    // With 12 bytes of space and 40 to write, the first pass takes 12 and sends, and the next
    // buffers 28.
    int32_t chunk = count < conn->sendSpace ? count : conn->sendSpace;
    count -= chunk;
    if (chunk > 0) std::memcpy(conn->sendBuffer + conn->sendUsed, from + offset, chunk);
    conn->sendUsed = static_cast<int16_t>(conn->sendUsed + chunk);
    offset += chunk;
    conn->sendSpace = static_cast<int16_t>(conn->sendSpace - chunk);
    if (conn->sendSpace <= 0) SendBuffer(conn);
  } while (count > 0 && conn->result == 0);
}

void tcpWriteLine(TcpConnection* conn, const String255& line) {
  if (conn == nullptr) return;
  tcpWrite(conn, line.data(), static_cast<int32_t>(line.length()));
  // tcpWrite resets `result`, so without this test the line end would hide a failed write.
  if (conn->result == 0) tcpWrite(conn, kLineEnd, sizeof kLineEnd);
  tcpTraceError(conn->result);
}

void SendBuffer(TcpConnection* conn) {
  if (conn != nullptr) sendBuffered(conn, false);
}

void FlushBuffer(TcpConnection* conn) {
  if (conn != nullptr) sendBuffered(conn, true);
}

int16_t ResidentWrite(const uint8_t* bytes, int16_t count, int16_t handle) {
  int32_t remaining = count < 0 ? -int32_t{count} : count;
  int32_t position = 0;
  for (;;) {
    ResidentAnswer answer =
        residentWrite(handle, bytes + position, static_cast<int16_t>(remaining));
    if (answer.failed) return answer.value;
    // A negative count would walk back before the data.
    if (answer.value < 0) return answer.value;
    if (remaining <= answer.value) return 0;
    // The program may take only part: 200 of 512 leaves 312 for the next call.
    position += answer.value;
    remaining -= answer.value;
  }
}
