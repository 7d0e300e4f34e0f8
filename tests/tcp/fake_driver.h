// A scripted stand-in for both outside drivers, hooked on interrupts 50h and
// 61h, that records every call with the bytes it was handed.
//
// By default it behaves like a patient, healthy driver over one connection:
// `incoming` holds what the peer has sent and is served by functions 9 and
// 10 (and by the resident read); sends and resident writes are recorded and
// answered 0. Each answer can be changed through the fields below, or a
// whole function replaced through `override`.
#ifndef QUILLBANK_TESTS_TCP_FAKE_DRIVER_H_
#define QUILLBANK_TESTS_TCP_FAKE_DRIVER_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "tcp/driver_interface.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tcp/trace.h"
#include "tests/testing/driver_call.h"

namespace tcptest {

struct DriverCall {
  uint8_t vector = 0;     // 0x50 or 0x61
  uint16_t function = 0;  // AX for 50h, AH for 61h
  pc::Registers regs;     // as the call came in
  std::string bytes;      // what the call handed over (sent data, blocks)
};

class FakeDriver {
 public:
  FakeDriver() {
    pc::FarPtr loaded = pc::reserveSystemMemory(16);
    pc::FarPtr resident = pc::reserveSystemMemory(16);
    pc::hookVector(kDriverInterrupt, loaded, [this](pc::Registers& r) { loadedCall(r); });
    pc::hookVector(kResidentInterrupt, resident, [this](pc::Registers& r) { residentCall(r); });
  }

  // --- What the driver does ------------------------------------------------
  std::string incoming;              // bytes from the peer, not yet read
  std::deque<int16_t> startAnswers;  // function 2, then startDefault
  int16_t startDefault = 0;
  std::deque<int16_t> pollAnswers;  // function 7, then pollDefault
  int16_t pollDefault = 0;
  int16_t waitingWhenEmpty = 0;            // function 9 with nothing incoming
  int16_t readShortBy = 0;                 // function 10 delivers this many fewer
  int16_t sendAnswer = 0;                  // function 11
  int16_t handle = 7;                      // function 12 and resident 13h
  int16_t stateAnswer = 6;                 // function 13
  int16_t closeAnswer = 0;                 // function 8, and resident 24h failure
  int16_t stopAnswer = 0;                  // function 3
  IpAddress reportedAddress{10, 0, 0, 9};  // function 14 writes it at 82
  int16_t residentWriteCap = 512;          // 1Ah takes at most this many
  bool residentOpenFails = false;
  bool residentWriteFails = false;  // carry, AX = residentFailure
  bool residentCloseFails = false;
  int16_t residentFailure = -50;
  uint8_t residentReadFailure = 0;  // 1Bh carry with this AL when not 0
  std::map<std::pair<uint8_t, uint16_t>, std::function<void(pc::Registers&)>> override;

  // --- What it saw -----------------------------------------------------------
  std::vector<DriverCall> calls;

  int count(uint8_t vector, uint16_t function) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const DriverCall& c) {
      return c.vector == vector && c.function == function;
    }));
  }
  int loaded(uint16_t function) const { return count(kDriverInterrupt, function); }
  int resident(uint8_t function) const { return count(kResidentInterrupt, function); }
  // Every byte sent, in order, by either driver interface.
  std::string sent() const {
    std::string all;
    for (const DriverCall& c : calls) {
      if ((c.vector == kDriverInterrupt && c.function == kDriverSend) ||
          (c.vector == kResidentInterrupt && c.function == kResidentWrite)) {
        all += c.bytes;
      }
    }
    return all;
  }
  // The signed counts of the loaded driver's sends.
  std::vector<int16_t> sendCounts() const {
    std::vector<int16_t> counts;
    for (const DriverCall& c : calls) {
      if (c.vector == kDriverInterrupt && c.function == kDriverSend) {
        counts.push_back(static_cast<int16_t>(c.regs.bx));
      }
    }
    return counts;
  }

 private:
  bool overridden(uint8_t vector, uint16_t function, pc::Registers& r) {
    auto it = override.find({vector, function});
    if (it == override.end()) return false;
    it->second(r);
    return true;
  }

  std::string take(size_t n) {
    n = std::min(n, incoming.size());
    std::string part = incoming.substr(0, n);
    incoming.erase(0, n);
    return part;
  }

  void loadedCall(pc::Registers& r) {
    DriverCall call{kDriverInterrupt, r.ax, r, {}};
    int16_t count = static_cast<int16_t>(r.bx);
    uint32_t magnitude = static_cast<uint32_t>(count < 0 ? -count : count);
    if (r.ax == kDriverSetParameters || r.ax == kDriverGetParameters) {
      call.bytes = qbtest::getBytes(sizeof(TcpParamBlock), pc::FarPtr{r.es, r.dx});
    } else if (r.ax == kDriverSend) {
      call.bytes = qbtest::getBytes(magnitude, pc::FarPtr{r.es, r.dx});
    } else if (r.ax == kDriverPassiveOpen) {
      call.bytes = qbtest::getBytes(4, pc::FarPtr{r.es, r.dx});
    }
    calls.push_back(call);
    if (overridden(kDriverInterrupt, r.ax, r)) return;
    int16_t answer = 0;
    switch (r.ax) {
      case kDriverStart:
        if (!startAnswers.empty()) {
          answer = startAnswers.front();
          startAnswers.pop_front();
        } else {
          answer = startDefault;
        }
        break;
      case kDriverStop:
        answer = stopAnswer;
        break;
      case kDriverPollOpen:
        if (!pollAnswers.empty()) {
          answer = pollAnswers.front();
          pollAnswers.pop_front();
        } else {
          answer = pollDefault;
        }
        break;
      case kDriverClose:
        answer = closeAnswer;
        break;
      case kDriverBytesWaiting:
        answer = incoming.empty() ? waitingWhenEmpty
                                  : static_cast<int16_t>(std::min<size_t>(incoming.size(), 30000));
        break;
      case kDriverRead: {
        int32_t n = std::max<int32_t>(0, count - readShortBy);
        std::string part = take(static_cast<size_t>(n));
        qbtest::putBytes(part, pc::FarPtr{r.es, r.dx});
        answer = static_cast<int16_t>(part.size());
        break;
      }
      case kDriverSend:
        answer = sendAnswer;
        break;
      case kDriverPassiveOpen:
        answer = handle;
        break;
      case kDriverState:
        answer = stateAnswer;
        break;
      case kDriverGetParameters:
        for (int i = 0; i < 4; ++i) {
          pc::pokeByte(pc::linear(pc::FarPtr{r.es, r.dx}) + 82 + i, reportedAddress[i]);
        }
        break;
      default:
        break;
    }
    r.ax = static_cast<uint16_t>(answer);
  }

  void residentCall(pc::Registers& r) {
    DriverCall call{kResidentInterrupt, r.ah(), r, {}};
    if (r.ah() == kResidentWrite) {
      call.bytes = qbtest::getBytes(
          std::min<uint32_t>(r.cx, static_cast<uint32_t>(std::max<int16_t>(residentWriteCap, 0))),
          pc::FarPtr{r.ds, r.si});
    } else if (r.ah() == kResidentPassiveOpen) {
      call.bytes = qbtest::getBytes(8, pc::FarPtr{r.ds, r.si});
    }
    calls.push_back(call);
    if (overridden(kResidentInterrupt, r.ah(), r)) return;
    r.carry = false;
    switch (r.ah()) {
      case kResidentPassiveOpen:
        r.carry = residentOpenFails;
        r.ax = static_cast<uint16_t>(handle);
        break;
      case kResidentWrite:
        if (residentWriteFails) {
          r.carry = true;
          r.ax = static_cast<uint16_t>(residentFailure);
        } else {
          r.ax = static_cast<uint16_t>(std::min<int32_t>(r.cx, residentWriteCap));
        }
        break;
      case kResidentRead:
        if (residentReadFailure != 0) {
          r.carry = true;
          r.setAl(residentReadFailure);
        } else if (incoming.empty()) {
          r.carry = true;
          r.setAl(kResidentNothingYet);
        } else {
          std::string part = take(r.cx);
          qbtest::putBytes(part, pc::FarPtr{r.ds, r.si});
          r.cx = static_cast<uint16_t>(part.size());
        }
        break;
      case kResidentClose:
        if (residentCloseFails) {
          r.carry = true;
          r.ax = static_cast<uint16_t>(closeAnswer);
        }
        break;
      default:
        break;
    }
  }
};

// A clean machine with a FakeDriver and the library in its start state,
// the loaded driver in use and ready; a trace file on request.
class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetMachine();
    tcpResetLibrary();
    fake = std::make_unique<FakeDriver>();
    driverKind = 0x60;
    driverReady = true;
  }

  void TearDown() override {
    if (traceFile != nullptr) {
      EXPECT_EQ(pc::closeText(*traceFile), pc::kDosOk);
    }
    tcpResetLibrary();
    pc::setClock(nullptr);
    if (!traceDir_.empty()) std::filesystem::remove_all(traceDir_);
  }

  void useResident() { driverKind = 1; }

  // Trace into a fresh file; `enabled` is the switch.
  void startTrace(bool enabled) {
    traceDir_ =
        std::filesystem::temp_directory_path() / ("qb-tcp-trace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(traceDir_);
    pc::resetDos();
    ASSERT_TRUE(pc::mapDrive('C', traceDir_.string()));
    ASSERT_EQ(pc::rewriteText(traceFile_, "C:\\TRACE.TXT"), pc::kDosOk);
    traceFile = &traceFile_;
    traceEnabled = enabled;
  }

  // Everything traced so far; the trace stops.
  std::string traced() {
    if (traceFile != nullptr) {
      EXPECT_EQ(pc::closeText(*traceFile), pc::kDosOk);
    }
    traceFile = nullptr;
    std::ifstream in(traceDir_ / "TRACE.TXT", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // A new record whose passive open has been reported open.
  TcpConnection* connected() {
    TcpConnection* conn = nullptr;
    tcpNew(conn);
    EXPECT_NE(conn, nullptr);
    if (conn == nullptr) return nullptr;
    tcpListen(conn, 7070, IpAddress{0, 0, 0, 0}, false);
    int16_t status = 1;
    tcpPollConnected(conn, status);
    EXPECT_TRUE(conn->connected);
    fake->calls.clear();
    return conn;
  }

  std::unique_ptr<FakeDriver> fake;

 private:
  std::filesystem::path traceDir_;
  pc::TextFile traceFile_;
};

// A test clock reading `ticks` sixtieths of a second after midnight.
inline pc::DosTime timeAtTicks(int32_t ticks) {
  int32_t hundredths = (ticks * 10 + 5) / 6;  // rounded up: the reading is exact
  return pc::DosTime{
      static_cast<uint8_t>(hundredths / 360000), static_cast<uint8_t>(hundredths / 6000 % 60),
      static_cast<uint8_t>(hundredths / 100 % 60), static_cast<uint8_t>(hundredths % 100)};
}

}  // namespace tcptest

#endif  // QUILLBANK_TESTS_TCP_FAKE_DRIVER_H_
