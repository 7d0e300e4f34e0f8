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
#include "tcp/driver_interface.h"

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
  // Never destroyed: the exit handler below still needs it.
  static const std::string* path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbfuzz.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    auto* made = new std::string(buf.data());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchFolder(), ec);
    });
    return made;
  }();
  return *path;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// A loaded driver on interrupt 50h over one connection whose peer sent
// `incoming` and then closed: "bytes waiting" turns negative once it is all
// read, as a driver reports a closed peer. Sends are kept in `sent`.
class ScriptedDriver {
 public:
  explicit ScriptedDriver(std::string_view incoming) : incoming_(incoming) {
    pc::FarPtr entry = pc::reserveSystemMemory(16);
    pc::hookVector(kDriverInterrupt, entry, [this](pc::Registers& r) { call(r); });
  }

  std::string sent;

 private:
  static constexpr int16_t kPeerClosed = -5;
  static constexpr int16_t kHandle = 3;

  void call(pc::Registers& r) {
    int16_t answer = 0;
    switch (r.ax) {
      case kDriverPassiveOpen:
        answer = kHandle;
        break;
      case kDriverBytesWaiting: {
        size_t left = incoming_.size() - pos_;
        answer = left == 0 ? kPeerClosed : static_cast<int16_t>(std::min<size_t>(left, 30000));
        break;
      }
      case kDriverRead: {
        size_t n = std::min<size_t>(r.bx, incoming_.size() - pos_);
        pc::copyToMemory(pc::linear(pc::FarPtr{r.es, r.dx}), incoming_.data() + pos_,
                         static_cast<uint32_t>(n));
        pos_ += n;
        answer = static_cast<int16_t>(n);
        break;
      }
      case kDriverSend: {
        int16_t count = static_cast<int16_t>(r.bx);
        uint32_t n = static_cast<uint32_t>(count < 0 ? -count : count);
        std::string bytes(n, '\0');
        pc::copyFromMemory(bytes.data(), pc::linear(pc::FarPtr{r.es, r.dx}), n);
        sent += bytes;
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

  std::string incoming_;
  size_t pos_ = 0;
};

}  // namespace fuzz

#endif  // QUILLBANK_TESTS_FUZZ_FUZZ_SUPPORT_H_
