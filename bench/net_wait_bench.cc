// What waiting and serving cost on the socket driver, driven through
// interrupt 50h as the server's TCP library drives it:
//   - the CPU share of one core used while the server waits 5 seconds for a
//     client that never comes (poll of function 7 and a key test, no pause
//     between them);
//   - the same while a connected client sends nothing for 3 seconds and the
//     receive wait asks for bytes waiting (function 9) without pause;
//   - the time to accept, read one request line and close, per connection,
//     over 1,000 sequential connections from a client on 127.0.0.1.
// Prints `name: value unit` lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/net/driver_functions.h"
#include "platform/net/net.h"
#include "platform/net/socket_driver.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "tests/testing/driver_call.h"
#include "tests/testing/loopback.h"

namespace {

using qbtest::freePort;
using qbtest::loopback;

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 1000;
constexpr double kWaitSeconds = 5.0;
constexpr double kReceiveWaitSeconds = 3.0;

int16_t call(uint16_t ax, uint16_t cx = 0, uint16_t bx = 0) {
  return qbtest::driverCall(ax, cx, bx);
}

int16_t passiveOpen(uint16_t port) {
  qbtest::putBytes(std::string(4, '\0'));  // any own address
  return call(pc::kFnPassiveOpen, port);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void idleWait(uint16_t port) {
  int16_t handle = passiveOpen(port);
  long polls = 0;
  double cpuStart = cpuSeconds();
  Clock::time_point start = Clock::now();
  while (secondsSince(start) < kWaitSeconds) {
    call(pc::kFnPollOpen, static_cast<uint16_t>(handle));
    (void)pc::keyPressed();
    ++polls;
  }
  double wall = secondsSince(start);
  double cpu = cpuSeconds() - cpuStart;
  call(pc::kFnClose, static_cast<uint16_t>(handle));
  std::printf("idle_wait_cpu: %.2f %% of one core\n", 100.0 * cpu / wall);
  std::printf("idle_wait_polls: %.0f per second\n", static_cast<double>(polls) / wall);
}

// The library's receive wait: a client that connects and sends nothing.
void silentClient(uint16_t port) {
  int16_t handle = passiveOpen(port);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return;
  }
  Clock::time_point start = Clock::now();
  while (call(pc::kFnPollOpen, static_cast<uint16_t>(handle)) != 0 && secondsSince(start) < 10.0) {
  }
  long polls = 0;
  double cpuStart = cpuSeconds();
  start = Clock::now();
  while (secondsSince(start) < kReceiveWaitSeconds) {
    if (call(pc::kFnBytesWaiting, static_cast<uint16_t>(handle)) != 0) break;
    ++polls;
  }
  double wall = secondsSince(start);
  double cpu = cpuSeconds() - cpuStart;
  call(pc::kFnClose, static_cast<uint16_t>(handle));
  close(fd);
  std::printf("receive_wait_cpu: %.2f %% of one core\n", 100.0 * cpu / wall);
  std::printf("receive_wait_polls: %.0f per second\n", static_cast<double>(polls) / wall);
}

// The client side: connect, send a line, read until the server closes.
void clients(uint16_t port, int* served) {
  for (int i = 0; i < kConnections; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      break;
    }
    const char request[] = "1/menu\r\n";
    send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char reply[64];
    size_t got = 0;
    for (ssize_t n; (n = recv(fd, reply, sizeof reply, 0)) > 0;) got += static_cast<size_t>(n);
    close(fd);
    if (got == 3) ++*served;
  }
}

void sequentialConnections(uint16_t port) {
  int served = 0;
  std::thread client(clients, port, &served);
  Clock::time_point start = Clock::now();
  double cpuStart = cpuSeconds();
  for (int i = 0; i < kConnections; ++i) {
    int16_t handle = passiveOpen(port);
    // Bounded: a client that never comes ends the run after 10 s.
    Clock::time_point waitStart = Clock::now();
    bool ok = false;
    while (secondsSince(waitStart) < 10.0) {
      if (call(pc::kFnPollOpen, static_cast<uint16_t>(handle)) == 0) {
        ok = true;
        break;
      }
    }
    int16_t waiting = 0;
    while (ok && secondsSince(waitStart) < 10.0 &&
           (waiting = call(pc::kFnBytesWaiting, static_cast<uint16_t>(handle))) < 8) {
      if (waiting < 0) ok = false;
    }
    if (ok) call(pc::kFnRead, static_cast<uint16_t>(handle), 8);
    qbtest::putBytes(".\r\n");
    if (ok) call(pc::kFnSend, static_cast<uint16_t>(handle), static_cast<uint16_t>(-3));
    call(pc::kFnClose, static_cast<uint16_t>(handle));
    if (!ok) break;
  }
  double wall = secondsSince(start);
  double cpu = cpuSeconds() - cpuStart;
  client.join();
  std::printf("connections_served: %d of %d\n", served, kConnections);
  std::printf("accept_read_close: %.1f us per connection\n", 1e6 * wall / kConnections);
  std::printf("accept_read_close_cpu: %.1f us per connection (both sides)\n",
              1e6 * cpu / kConnections);
}

}  // namespace

int main() {
  pc::resetMachine();
  pc::installSocketDriver();
  std::string block(pc::kParamBlockSize, '\0');
  block[pc::kParamOwnAddress] = 127;
  block[pc::kParamOwnAddress + 3] = 1;
  qbtest::putBytes(block);
  call(pc::kFnSetParameters);
  call(pc::kFnStartAttempt, 1);
  call(pc::kFnStartAttempt, 2);
  uint16_t port = freePort();
  idleWait(port);
  silentClient(port);
  sequentialConnections(port);
  call(pc::kFnStop);
  pc::resetNetwork();
  return 0;
}
