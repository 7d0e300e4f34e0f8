// What the fuzz targets share: a host folder of their own for the whole
// run, a halt that unwinds back into the target instead of ending the
// process, and a loaded TCP driver that serves one scripted peer.
#ifndef QUILLBANK_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define QUILLBANK_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "tcp/driver_interface.h"
#include "tests/testing/temp_folder.h"

namespace fuzz {

// Thrown by the halt handler: the program would have ended with `code`.
struct Halted {
  int code;
};

inline void unwindOnHalt() {
  pc::setHaltHandler([](int code) { throw Halted{code}; });
}

// A fresh folder under the temporary folder, removed when the process ends
// normally (a crash leaves it for the post-mortem).
inline const std::string& scratchFolder() {
  // Never destroyed but by the exit handler: a crash skips it.
  static qbtest::TempFolder* folder = [] {
    auto* made = new qbtest::TempFolder("qbfuzz");
    if (made->path().empty()) std::abort();
    std::atexit([] { delete folder; });
    return made;
  }();
  return folder->path();
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// Both outside drivers over one connection whose peer sent `incoming` and
// then closed: the loaded driver on interrupt 50h, whose "bytes waiting"
// turns negative once everything is read, as a driver reports a closed
// peer; and the resident program on 61h, whose read then answers "nothing
// yet". Sends are kept in `sent`.
class ScriptedDriver {
 public:
  explicit ScriptedDriver(std::string_view incoming) : incoming_(incoming) {
    pc::FarPtr loaded = pc::reserveSystemMemory(16);
    pc::FarPtr resident = pc::reserveSystemMemory(16);
    pc::hookVector(kDriverInterrupt, loaded, [this](pc::Registers& r) { loadedCall(r); });
    pc::hookVector(kResidentInterrupt, resident, [this](pc::Registers& r) { residentCall(r); });
  }

  std::string sent;

 private:
  static constexpr int16_t kPeerClosed = -5;
  static constexpr int16_t kHandle = 3;

  size_t left() const { return incoming_.size() - pos_; }

  void deliver(uint16_t segment, uint16_t offset, size_t n) {
    // The library passes addresses inside the 1 MiB, here and below.
    static_cast<void>(pc::copyToMemory(pc::linear(pc::FarPtr{segment, offset}),
                                       incoming_.data() + pos_, static_cast<uint32_t>(n)));
    pos_ += n;
  }

  void keep(uint16_t segment, uint16_t offset, uint32_t n) {
    std::string bytes(n, '\0');
    static_cast<void>(pc::copyFromMemory(bytes.data(), pc::linear(pc::FarPtr{segment, offset}), n));
    sent += bytes;
  }

  void loadedCall(pc::Registers& r) {
    int16_t answer = 0;
    switch (r.ax) {
      case kDriverPassiveOpen:
        answer = kHandle;
        break;
      case kDriverBytesWaiting:
        answer = left() == 0 ? kPeerClosed : static_cast<int16_t>(std::min<size_t>(left(), 30000));
        break;
      case kDriverRead: {
        size_t n = std::min<size_t>(r.bx, left());
        deliver(r.es, r.dx, n);
        answer = static_cast<int16_t>(n);
        break;
      }
      case kDriverSend: {
        int16_t count = static_cast<int16_t>(r.bx);
        keep(r.es, r.dx, static_cast<uint32_t>(count < 0 ? -count : count));
        break;
      }
      case kDriverState:
        answer = 6;
        break;
      default:
        break;  // poll open: 0 = open; close, stop: 0
    }
    r.ax = static_cast<uint16_t>(answer);
  }

  void residentCall(pc::Registers& r) {
    r.carry = false;
    switch (r.ah()) {
      case kResidentPassiveOpen:
        r.ax = kHandle;
        break;
      case kResidentWrite:
        keep(r.ds, r.si, r.cx);
        r.ax = r.cx;
        break;
      case kResidentRead:
        if (left() == 0) {
          r.carry = true;
          r.setAl(kResidentNothingYet);
        } else {
          size_t n = std::min<size_t>(r.cx, left());
          deliver(r.ds, r.si, n);
          r.cx = static_cast<uint16_t>(n);
        }
        break;
      default:
        break;  // close
    }
  }

  std::string incoming_;
  size_t pos_ = 0;
};

}  // namespace fuzz

#endif  // QUILLBANK_TESTS_FUZZ_FUZZ_SUPPORT_H_
