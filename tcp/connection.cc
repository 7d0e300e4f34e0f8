// Connection records, their list, passive opens, state queries and closes.
#include <new>

#include "platform/heap.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tcp/trace.h"

// Makes connection records on the heap, each with its own send and receive buffer, and takes them
// from passive open to close. tcpNew puts a record at the head of the list, tcpListen stores the
// back-end's handle in it, and tcpPollConnected marks it connected once the driver answers 0. That
// mark decides whether tcpDisconnect calls the back-end, and tcpDispose disconnects a connected
// record before it frees anything. Outcomes stay in the record's `result`.
TcpConnection* connectionList = nullptr;

namespace {

constexpr uint32_t kRecordSize = sizeof(TcpConnection);

// A buffer, when the heap has a larger block free; null otherwise.
uint8_t* allocateBuffer() {
  if (pc::largestFreeBlock() <= static_cast<uint32_t>(kTcpBufferSize)) return nullptr;
  return static_cast<uint8_t*>(pc::allocate(static_cast<uint32_t>(kTcpBufferSize)));
}

}  // namespace

void tcpNew(TcpConnection*& conn) {
  tcpTraceText("tcpNew: ");
  conn = nullptr;
  void* block = pc::largestFreeBlock() > kRecordSize ? pc::allocate(kRecordSize) : nullptr;
  if (block != nullptr) {
    // Value-initialised: every field not set here starts as 0, false or null.
    TcpConnection* record = new (block) TcpConnection{};
    record->sendBuffer = allocateBuffer();
    if (record->sendBuffer != nullptr) record->recvBuffer = allocateBuffer();
    // One test covers both buffers: without a send buffer the second is not tried, and
    // `recvBuffer` is still null from the initialisation.
    if (record->recvBuffer != nullptr) {
      record->sendSpace = kTcpBufferSize;
      record->next = connectionList;
      connectionList = record;
      conn = record;
    } else {
      if (record->sendBuffer != nullptr) pc::release(record->sendBuffer, kTcpBufferSize);
      pc::release(record, kRecordSize);
    }
  }
  tcpTraceText(conn != nullptr ? "OK" : "memory error.");
  tcpTraceEndLine();
}

void UnlinkConnection(TcpConnection* conn) {
  if (conn == nullptr || connectionList == nullptr) return;
  if (connectionList == conn) {
    connectionList = conn->next;
    return;
  }
  // The walk stops at the last record when `conn` is not in the list, which then stays as it is.
  TcpConnection* previous = connectionList;
  while (previous->next != nullptr && previous->next != conn) previous = previous->next;
  if (previous->next == conn) previous->next = conn->next;
}

void tcpDispose(TcpConnection*& conn) {
  tcpTraceText("tcpDispose: ");
  if (conn == nullptr) {
    tcpTraceText("nil pointer error.");
    tcpTraceEndLine();
  } else {
    if (conn->connected) {
      tcpTraceText("..");
      tcpTraceEndLine();
      tcpTraceText("     ..");
      // Must run while the buffers exist, because it sends what is left in `sendBuffer`.
      tcpDisconnect(conn);
      tcpTraceText("..tcpDispose ");
    }
    if (conn->sendBuffer != nullptr) pc::release(conn->sendBuffer, kTcpBufferSize);
    if (conn->recvBuffer != nullptr) pc::release(conn->recvBuffer, kTcpBufferSize);
    UnlinkConnection(conn);
    // A new record may get this address, and a peek deadline left behind would then count against
    // its first line.
    ForgetPeek(conn);
    pc::release(conn, kRecordSize);
  }
  conn = nullptr;
  tcpTraceText("complete.");
  tcpTraceEndLine();
}

void tcpListen(TcpConnection* conn, uint16_t port, IpAddress remote, bool wait) {
  if (conn == nullptr) return;
  tcpTraceText("tcpListen: ");
  conn->result = 0;
  if (residentBackEnd()) {
    conn->handle = residentPassiveOpen(remote, port).value;
    // A failed open answers -1, so the sign alone tells a handle from a failure.
    if (conn->handle < 0) conn->result = conn->handle;
  } else {
    conn->handle = driverPassiveOpen(remote, port);
  }
  tcpTraceResult(conn->result);
  tcpTraceEndLine();
  tcpTraceError(conn->result);
  if (residentBackEnd() || !wait) return;
  int16_t status = 1;
  do {
    tcpCheckAbort(conn);
    tcpPollConnected(conn, status);
  } while (status == 1);
}

void tcpCheckAbort(TcpConnection* conn) {
  if (conn == nullptr) return;
  if (conn->waitHook != nullptr) conn->waitHook();
  // The hook has run by now, so a flag it sets counts at once. An abort also replaces a time-out
  // already in `result`.
  if (conn->abortFlag) conn->result = kTcpAborted;
}

void tcpPollConnected(TcpConnection* conn, int16_t& status) {
  if (conn == nullptr) {
    status = kTcpTimeout;
    return;
  }
  status = driverPollOpen(conn->handle);
  if (status == 0) conn->connected = true;
}

void tcpGetState(TcpConnection* conn, TcpState& state) {
  state = conn == nullptr ? kTcpTimeout : driverState(conn->handle);
}

void tcpDisconnect(TcpConnection* conn) {
  tcpTraceText("tcpDisconnect:");
  if (conn == nullptr) {
    tcpTraceText(" nil pointer.");
    tcpTraceEndLine();
    return;
  }
  conn->result = 0;
  if (conn->connected) {
    // Buffered bytes go out while the handle is still open. The close then overwrites `result`, so
    // the flush's own result is traced here.
    if (conn->sendUsed > 0) {
      tcpTraceText(" [FlushBuffer: ");
      FlushBuffer(conn);
      tcpTraceResult(conn->result);
      tcpTraceText("]");
    }
    if (residentBackEnd()) {
      ResidentAnswer answer = residentClose();
      conn->result = answer.failed ? answer.value : 0;
    } else {
      conn->result = driverClose(conn->handle);
    }
    // Cleared even when the close fails, so a second call makes no further close.
    conn->connected = false;
  } else {
    tcpTraceText(" (already disconnected)");
  }
  tcpTraceResult(conn->result);
  tcpTraceText(".");
  tcpTraceEndLine();
  tcpTraceError(conn->result);
}
