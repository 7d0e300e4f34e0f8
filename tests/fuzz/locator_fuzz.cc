// The program file's bytes, trailer included, given to the locator and then
// to the driver image load that trusts its offset and length. Checks that
// the lookup hands back the wanted bytes of an open file or a closed file,
// that an image is loaded whole or refused, and that the load writes
// nothing outside its block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "support/locator.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kSeparateSize = 300;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "locator_fuzz: %s\n", what);
    std::abort();
  }
}

std::vector<uint8_t> memorySnapshot() {
  std::vector<uint8_t> bytes(pc::kMemorySize);
  pc::copyFromMemory(bytes.data(), 0, pc::kMemorySize);
  return bytes;
}

bool external() {
  return std::string_view(trailerBuffer.signature, trailerBuffer.signatureLength) == "EXTERNAL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = fuzz::scratchFolder() + "/locator";
  const std::string program(reinterpret_cast<const char*>(data), size);
  std::string separate(kSeparateSize, '\0');
  for (size_t i = 0; i < separate.size(); ++i) separate[i] = static_cast<char>(i * 7 + 1);
  fuzz::writeFile(folder + "/PROG.EXE", program);
  // Odd sizes also find a separate image, so both fall-backs are reached.
  std::remove((folder + "/drive/DODERI.DVR").c_str());
  if (size % 2 == 1) fuzz::writeFile(folder + "/drive/DODERI.DVR", separate);
  fuzz::writeFile(folder + "/drive/OTHER.TXT", "x");

  pc::resetMachine();
  tcpResetLibrary();
  pc::resetDos();
  fuzz::unwindOnHalt();
  check(pc::mapDrive('C', folder + "/drive") && pc::setCurrentDrive(2) == pc::kDosOk, "drive C");
  pc::setProgramPath(folder + "/PROG.EXE");
  pc::setFileMode(0);

  // The lookup on its own.
  trailerBuffer = ProgramTrailer{};
  pc::ByteFile file;
  int32_t offset = 0;
  int32_t length = 0;
  locateEmbeddedFile(file, "c:\\doderi.dvr", offset, length);
  bool found = offset >= 0;
  bool wasExternal = external();
  check(found == (file.fd >= 0), "the file is open exactly when the lookup succeeds");
  if (found) {
    static_cast<void>(pc::closeFile(file));  // a read-only file: nothing to lose
    if (wasExternal) {
      check(offset == 0 && length == int32_t{kSeparateSize}, "separate file figures");
    }
  }
  const std::string& source = wasExternal ? separate : program;

  // The load that uses it.
  trailerBuffer = ProgramTrailer{};
  pc::registerImageKind({"any", [](pc::FarPtr) { return true; }, [](pc::FarPtr) {}});
  uint32_t freeBefore = pc::largestFreeBlock();
  std::vector<uint8_t> before = memorySnapshot();
  int16_t code = 0;
  try {
    tcpLoadImage("DODERI.DVR", code);
  } catch (const fuzz::Halted&) {
    check(false, "the load stopped the program");
  }
  check(code == kLoadOk || code == kLoadReadError || code == kLoadCannotOpen, "load code");
  check((code == kLoadCannotOpen) == !found, "code 3 exactly when the lookup fails");
  if (code != kLoadOk) {
    check(driverImageBlock == nullptr && pc::largestFreeBlock() == freeBefore,
          "a refused image keeps its block");
    return 0;
  }
  check(driverReady && driverImageBlock != nullptr, "a loaded image is ready");
  uint32_t start = pc::linearOf(driverImageBlock);
  uint32_t end = start + kDriverImageBlockSize;
  uint32_t place = (start & ~15u) + 16 + kDriverImageEntryOffset;
  check(length >= 0 && place + static_cast<uint32_t>(length) <= end,
        "the image overruns its block");
  // An empty image reads as whole wherever its offset points.
  check(length == 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) <= source.size(),
        "an image longer than its file was accepted");
  std::vector<uint8_t> after = memorySnapshot();
  check(std::memcmp(after.data() + place, source.data() + offset, static_cast<size_t>(length)) == 0,
        "the image bytes differ from the file's");
  check(std::memcmp(after.data(), before.data(), start) == 0 &&
            std::memcmp(after.data() + end, before.data() + end, pc::kMemorySize - end) == 0,
        "the load wrote outside its block");
  return 0;
}
