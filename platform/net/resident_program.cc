#include "platform/net/resident_program.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "platform/net/host_tcp.h"
#include "platform/net/socket_driver.h"
#include "platform/system.h"

namespace pc {
namespace {

struct ResidentState {
  HostTcp tcp{"TCP resident program"};
  HostAddress bindAddress{0, 0, 0, 0};
  int16_t current = 0;  // the connection that 24h closes
};

ResidentState& resident() {
  static ResidentState state;
  return state;
}

void fail(Registers& r, int32_t code) {
  r.ax = static_cast<uint16_t>(static_cast<int16_t>(code));
  r.carry = true;
}

void passiveOpen(Registers& r) {
  uint8_t block[8];
  if (!copyFromMemory(block, linear(FarPtr{r.ds, r.si}), sizeof block)) {
    fail(r, kNetOpenFailed);
    return;
  }
  uint16_t port = static_cast<uint16_t>(block[6] | (block[7] << 8));
  int16_t handle = resident().tcp.listen(resident().bindAddress, port);
  if (handle < 0) {
    fail(r, handle);
    return;
  }
  resident().current = handle;
  r.ax = static_cast<uint16_t>(handle);
  r.carry = false;
}

void write(Registers& r) {
  uint16_t take = r.cx < kResidentWriteChunk ? r.cx : kResidentWriteChunk;
  const uint8_t* data = hostPointer(FarPtr{r.ds, r.si}, take);
  if (data == nullptr) {
    fail(r, kNetOpenFailed);
    return;
  }
  if (int16_t code = resident().tcp.send(static_cast<int16_t>(r.bx), data, take); code != 0) {
    fail(r, code);
    return;
  }
  r.ax = take;
  r.carry = false;
}

void read(Registers& r) {
  uint16_t room = r.cx < kNetMaxTransfer ? r.cx : kNetMaxTransfer;
  uint8_t* dst = hostPointer(FarPtr{r.ds, r.si}, room);
  if (dst == nullptr || room == 0) {
    fail(r, kNetOpenFailed);
    return;
  }
  int32_t n = resident().tcp.read(static_cast<int16_t>(r.bx), dst, room);
  if (n < 0) {
    fail(r, n);
  } else if (n == 0) {
    r.cx = 0;
    r.setAl(kResidentNothingYet);
    r.carry = true;
  } else {
    r.cx = static_cast<uint16_t>(n);
    r.carry = false;
  }
}

void closeCurrent(Registers& r) {
  ResidentState& s = resident();
  int16_t code = s.tcp.close(s.current);
  s.current = 0;
  if (code != 0) {
    fail(r, code);
    return;
  }
  r.ax = 0;
  r.carry = false;
}

HostAddress addressFromEnvironment() {
  HostAddress a{0, 0, 0, 0};
  std::string text = getEnv("MYIP");
  in_addr parsed{};
  if (!text.empty() && inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
    std::memcpy(a.data(), &parsed.s_addr, 4);
  }
  return a;
}

}  // namespace

void residentInterrupt(Registers& r) {
  switch (r.ah()) {
    case 0x13:
      passiveOpen(r);
      break;
    case 0x1A:
      write(r);
      break;
    case 0x1B:
      read(r);
      break;
    case 0x24:
      closeCurrent(r);
      break;
    default:
      break;
  }
}

void residentDriverInterrupt(Registers& r) {
  int16_t handle = static_cast<int16_t>(r.cx);
  if (r.ax == 7) {
    r.ax = static_cast<uint16_t>(resident().tcp.poll(handle, kNetPollWaitMs));
  } else if (r.ax == 13) {
    r.ax = static_cast<uint16_t>(resident().tcp.state(handle));
  }
}

FarPtr installResidentProgram() {
  resetResidentProgram();
  resident().bindAddress = addressFromEnvironment();
  // A short jump over the signature; the 50h handler lies behind it.
  static const uint8_t kHandler[] = {0xEB, 0x08, 0x90, 'T', 'C', 'P', 'T', 'S', 'R', 0, 0xCF};
  FarPtr entry = reserveSystemMemory(32);
  if (entry == FarPtr{}) return entry;
  // The reserved bytes lie inside the 1 MiB.
  static_cast<void>(copyToMemory(linear(entry), kHandler, sizeof kHandler));
  FarPtr driverEntry{entry.segment, static_cast<uint16_t>(entry.offset + 16)};
  pokeByte(linear(driverEntry), 0xCF);
  hookVector(kResidentVector, entry, residentInterrupt);
  hookVector(kDriverVector, driverEntry, residentDriverInterrupt);
  return entry;
}

void resetResidentProgram() {
  ResidentState& s = resident();
  s.tcp.reset();
  s.bindAddress = HostAddress{0, 0, 0, 0};
  s.current = 0;
}

}  // namespace pc
