// The receive buffer: readers, the refill with its time-out, and the
// back-end reads behind it.
#include <optional>

#include "platform/clock.h"
#include "support/busy.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tcp/trace.h"

namespace {

constexpr Ticks kTicksPerDay = 5184000;
constexpr Ticks kTicksPerSecond = 60;
constexpr int16_t kResidentRetries = 301;
constexpr uint32_t kResidentPauseMs = 100;

// clockTicks falls back to 0 at midnight; counting the fall-backs keeps a
// deadline that lies past midnight reachable.
class DayClock {
 public:
  DayClock() : last_(clockTicks()) {}
  Ticks start() const { return last_; }
  Ticks now() {
    Ticks reading = clockTicks();
    if (reading < last_) carried_ += kTicksPerDay;
    last_ = reading;
    return reading + carried_;
  }

 private:
  Ticks last_;
  Ticks carried_ = 0;
};

struct Deadline {
  DayClock clock;
  Ticks at = clock.start() + int32_t{receiveTimeout} * kTicksPerSecond;
};

// Set while tcpReadLine runs: its refills share one deadline, so that a
// client that trickles its line, or never ends it, holds the server no
// longer than one time-out.
Deadline* lineDeadline = nullptr;

// The wait of a tcpPeekChar counts toward the line read after it on the
// same connection: the peek began the line's time-out.
TcpConnection* peekedConnection = nullptr;
std::optional<Deadline> peekedDeadline;

// Loaded driver: poll until bytes wait, the deadline passes or the wait is
// aborted; then read up to a buffer's worth in one call.
void fillFromDriver(TcpConnection* conn) {
  Deadline own;
  Deadline& deadline = lineDeadline != nullptr ? *lineDeadline : own;
  conn->result = 0;
  int32_t count = 0;
  do {
    tcpAvailable(conn, count);
    if (deadline.clock.now() > deadline.at) conn->result = kTcpTimeout;
    tcpCheckAbort(conn);
  } while (conn->result == 0 && count <= 0);
  if (conn->result != 0) return;
  if (count > kTcpBufferSize) count = kTcpBufferSize;
  DriverRead(conn, conn->recvBuffer, static_cast<int16_t>(count));
  conn->recvCount = static_cast<uint16_t>(count);
  conn->recvPos = 0;
}

void fillFromResident(TcpConnection* conn) {
  conn->result = 0;
  int32_t count = kTcpBufferSize;
  ResidentReceive(conn, conn->recvBuffer, count);
  // The program must not deliver more than asked; never read past the buffer.
  if (count < 0) count = 0;
  if (count > kTcpBufferSize) count = kTcpBufferSize;
  conn->recvCount = static_cast<uint16_t>(count);
  conn->recvPos = 0;
}

}  // namespace

void tcpAvailable(TcpConnection* conn, int32_t& count) {
  if (conn == nullptr) {
    count = 0;
    return;
  }
  count = conn->recvCount;
  FlushBuffer(conn);
  if (conn->result == 0) {
    int16_t waiting = driverBytesWaiting(conn->handle);
    if (waiting < 0) {
      conn->result = waiting;
    } else {
      count += waiting;
      conn->result = 0;
    }
  }
  busyTick(0);
  tcpTraceError(conn->result);
}

void FillBuffer(TcpConnection* conn) {
  if (conn == nullptr) return;
  if (residentBackEnd()) {
    fillFromResident(conn);
  } else {
    fillFromDriver(conn);
  }
  // A failed fill leaves nothing that a later read could take as received.
  if (conn->result != 0) conn->recvCount = 0;
}

void tcpReadChar(TcpConnection* conn, char& c) {
  c = '?';
  if (conn == nullptr) return;
  FlushBuffer(conn);
  if (conn->result == 0 && conn->recvCount == 0) {
    FillBuffer(conn);
    if (conn->result == 0 && conn->recvCount == 0) conn->result = kTcpTimeout;
  }
  if (conn->result == 0) {
    c = static_cast<char>(conn->recvBuffer[conn->recvPos]);
    ++conn->recvPos;
    --conn->recvCount;
  }
  tcpTraceError(conn->result);
}

void tcpPeekChar(TcpConnection* conn, char& c) {
  c = '?';
  if (conn == nullptr) return;
  FlushBuffer(conn);
  if (conn->result == 0 && conn->recvCount == 0) {
    if (peekedConnection != conn || !peekedDeadline) {
      peekedDeadline.emplace();
      peekedConnection = conn;
    }
    lineDeadline = &*peekedDeadline;
    FillBuffer(conn);
    lineDeadline = nullptr;
    if (conn->result == 0 && conn->recvCount == 0) conn->result = kTcpTimeout;
  }
  if (conn->result == 0) c = static_cast<char>(conn->recvBuffer[conn->recvPos]);
  tcpTraceError(conn->result);
}

void ForgetPeek(TcpConnection* conn) {
  if (conn == nullptr || peekedConnection == conn) peekedConnection = nullptr;
}

void tcpReadBlock(TcpConnection* conn, void* dest, int32_t maximum, int32_t exact, char delimiter,
                  int32_t& bytesRead) {
  bytesRead = 0;
  if (conn == nullptr) return;
  char* to = static_cast<char*>(dest);
  FlushBuffer(conn);
  if (conn->result == 0) {
    char c = 0;
    if (exact > 0) {
      while (conn->result == 0 && bytesRead < exact) {
        tcpReadChar(conn, c);
        if (conn->result == 0) to[bytesRead++] = c;
      }
    } else {
      do {
        tcpReadChar(conn, c);
        if (conn->result == 0 && c != delimiter) to[bytesRead++] = c;
      } while (conn->result == 0 && bytesRead < maximum && c != delimiter);
    }
  }
  if (conn->result != 0) bytesRead = 0;
}

void tcpReadLine(TcpConnection* conn, String255& line) {
  line.clear();
  if (conn == nullptr) return;
  Deadline deadline = peekedConnection == conn && peekedDeadline ? *peekedDeadline : Deadline();
  peekedConnection = nullptr;
  lineDeadline = &deadline;
  char last = 0;
  FlushBuffer(conn);
  if (conn->result == 0) {
    bool ended = false;
    do {
      char c = 0;
      tcpReadChar(conn, c);
      if (conn->result != 0) break;
      if (c == 10 || c == 13) {
        ended = true;
        last = c;
      } else {
        line.append(c);  // drops what comes after the 255th
      }
    } while (!ended);
  }
  if (last == 13) {
    for (int i = 0; i < 4 && conn->result == 0 && last != 10; ++i) {
      int32_t n = 0;
      tcpReadBlock(conn, &last, 1, 1, '?', n);
    }
  }
  lineDeadline = nullptr;
  tcpTraceError(conn->result);
}

void ResidentReceive(TcpConnection* conn, uint8_t* dest, int32_t& count) {
  if (conn == nullptr) return;
  conn->result = 0;
  int16_t room = static_cast<int16_t>(count);
  int16_t answer = ResidentRead(dest, room, conn->handle);
  for (int16_t retry = 0; answer == 0 && retry < kResidentRetries; ++retry) {
    pc::delay(kResidentPauseMs);
    answer = ResidentRead(dest, room, conn->handle);
  }
  if (answer < 0) {
    conn->result = answer;
  } else {
    count = answer;
  }
  if (answer == 0) conn->result = kTcpTimeout;
}

int16_t ResidentRead(uint8_t* dest, int16_t count, int16_t handle) {
  ResidentAnswer answer = residentRead(handle, dest, count);
  if (!answer.failed) return answer.value;
  return answer.value == kResidentNothingYet ? 0 : -1;
}

void DriverRead(TcpConnection* conn, uint8_t* dest, int16_t count) {
  if (conn == nullptr) return;
  conn->result = 0;
  int16_t answer = driverReadBytes(conn->handle, dest, count);
  if (answer < 0) {
    conn->result = answer;
  } else if (answer != count) {
    conn->result = kTcpTimeout;
  }
}
