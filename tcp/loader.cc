// Finding the outside driver through the vector table, and loading and
// entering the TCP driver image over a packet driver.
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "support/locator.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tcp/trace.h"

uint8_t driverKind = 0;
bool driverReady = false;
void* driverImageBlock = nullptr;

namespace {

constexpr uint8_t kFirstVector = 0x60;
constexpr uint8_t kLastVector = 0x7F;
constexpr uint16_t kSignatureOffset = 3;
constexpr std::string_view kResidentSignature = "TCPTSR";
constexpr std::string_view kPacketSignature = "PKT DRVR";

bool handlerCarries(uint8_t vector, std::string_view signature) {
  pc::FarPtr handler = pc::readVector(vector);
  handler.offset = static_cast<uint16_t>(handler.offset + kSignatureOffset);
  uint32_t at = pc::linear(handler);
  for (size_t i = 0; i < signature.size(); ++i) {
    if (pc::peekByte(at + static_cast<uint32_t>(i)) != static_cast<uint8_t>(signature[i])) {
      return false;
    }
  }
  return true;
}

// Reads the located image into `place`, which has `room` bytes. Returns
// whether exactly `length` bytes arrived.
bool readImage(pc::ByteFile& file, int32_t offset, int32_t length, uint32_t place, uint32_t room) {
  bool whole = true;
  if (offset > 0 && pc::seekFile(file, offset) != pc::kDosOk) whole = false;
  // Only the low 16 bits of the length are read, so a longer image never
  // arrives whole; one that would not fit in the block is not read at all.
  if (length < 0 || static_cast<uint32_t>(length) > room) whole = false;
  if (whole) {
    uint32_t wanted = static_cast<uint32_t>(length) & 0xFFFF;
    uint32_t got = 0;
    uint8_t* dst = pc::hostPointer(place, wanted == 0 ? 1 : wanted);
    if (dst == nullptr || pc::readFile(file, dst, wanted, got) != pc::kDosOk) got = 0;
    whole = static_cast<int32_t>(got) == length;
  }
  static_cast<void>(pc::closeFile(file));  // read-only: nothing is lost at close
  return whole;
}

}  // namespace

uint8_t tcpFindDriver() {
  for (int v = kFirstVector; v <= kLastVector; ++v) {
    if (handlerCarries(static_cast<uint8_t>(v), kResidentSignature)) return 1;
  }
  for (int v = kFirstVector; v <= kLastVector; ++v) {
    if (handlerCarries(static_cast<uint8_t>(v), kPacketSignature)) return static_cast<uint8_t>(v);
  }
  return 0;
}

void tcpLoadImage(const String255& name, int16_t& code) {
  if (pc::largestFreeBlock() > kDriverImageBlockSize) {
    driverImageBlock = pc::allocate(kDriverImageBlockSize);
  }
  pc::FarPtr entry{};
  uint32_t place = 0;
  uint32_t room = 0;
  if (driverImageBlock == nullptr) {
    code = kLoadNoMemory;
  } else {
    uint32_t start = pc::linearOf(driverImageBlock);
    uint32_t segmentStart = (start & ~15u) + 16;
    entry = pc::FarPtr{static_cast<uint16_t>(segmentStart >> 4), kDriverImageEntryOffset};
    place = pc::linear(entry);
    room = start + kDriverImageBlockSize - place;
  }
  if (code == 0) {
    pc::ByteFile file;
    int32_t offset = -1;
    int32_t length = 0;
    locateEmbeddedFile(file, name, offset, length);
    if (offset < 0) {
      code = kLoadCannotOpen;
    } else if (!readImage(file, offset, length, place, room)) {
      code = kLoadReadError;
    }
  }
  if (code == 0) {
    pc::farCall(entry);
    driverReady = true;
  } else if (driverImageBlock != nullptr) {
    pc::release(driverImageBlock, kDriverImageBlockSize);
    driverImageBlock = nullptr;
  }
}

void tcpLoadDriver(const String255& name, int16_t& code) {
  const String255 copy = name;
  tcpTraceText("tcpLoadDriver: ");
  code = 0;
  if (driverReady) {
    if (stackInitialised) tcpUninit(code);
    return;
  }
  driverKind = tcpFindDriver();
  if (driverKind == 0) {
    code = kLoadNoDriver;
  } else if (residentBackEnd()) {
    driverReady = true;
  } else {
    tcpLoadImage(copy, code);
  }
  tcpTraceResult(code);
  tcpTraceEndLine();
}
