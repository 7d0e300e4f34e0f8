// The bytes a client sends, read by the library as the request line and
// served through the whole request cycle on a small site (search programs
// not allowed). Checks what must hold for any input: the reply has the form
// of its item type, nothing outside the drive is served, and the request
// leaves no connection, no heap block and no changed directory behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "server/request_cycle.h"
#include "server/search.h"
#include "server/server_globals.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Lower case: a path echoed in a reply is always in capitals.
constexpr std::string_view kCanary = "canary outside the drive";
// What a search wrote for another client: no link or name may serve it.
constexpr std::string_view kResult = "another client's result";

void check(bool ok, const char* what);

const std::string& driveFolder() {
  static const std::string drive = [] {
    const std::string& root = fuzz::scratchFolder();
    std::string c = root + "/drive";
    fuzz::writeFile(root + "/CANARY.TXT", std::string(kCanary) + "\r\n");
    fuzz::writeFile(c + "/CANARY.TXT", "inside\r\n");
    fuzz::writeFile(c + "/GOPHER/INDEX.GOP", "0Doc\t0DOC.TXT\th\t70\r\n1Sub\t1SUB\th\t70\r\n");
    fuzz::writeFile(c + "/GOPHER/DOC.TXT",
                    "one\r\n.\r\n.x\r\n\r\nlf\nonly\r\nend\x1a"
                    "after\r\n");
    fuzz::writeFile(c + "/GOPHER/SUB/A.GOP", "iA line\t\th\t70\r\n");
    fuzz::writeFile(c + "/GOPHER/SUB/B.TXT",
                    std::string(300, 'b') + "\r\n." + std::string(260, 'c'));
    fuzz::writeFile(c + "/SEARCH/RESULTS.PDX", std::string(kResult) + "\r\n");
    fuzz::writeFile(c + "/GOPHER/M/OWN.GOP", "iown\r\n");
    check(symlink("../SEARCH/RESULTS.PDX", (c + "/GOPHER/RES.TXT").c_str()) == 0 &&
              symlink("../../SEARCH/RESULTS.PDX", (c + "/GOPHER/M/INDEX.GOP").c_str()) == 0,
          "links");
    return c;
  }();
  return drive;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "request_fuzz: %s\n", what);
    std::abort();
  }
}

// Menus and documents end with "." and never send it before; every other
// line is the text of a line.
void checkTerminated(const std::string& sent) {
  check(sent.size() >= 3 && sent.compare(sent.size() - 3, 3, ".\r\n") == 0, "reply not ended by .");
  size_t start = 0;
  while (start < sent.size()) {
    size_t end = sent.find("\r\n", start);
    check(end != std::string::npos, "reply line without CR LF");
    if (end + 2 < sent.size()) check(sent.compare(start, end - start, ".") != 0, "early .");
    start = end + 2;
  }
}

// One request from `bytes` on the driver of kind `kind` (1 the resident
// program, 60h the loaded driver).
void serveOnce(std::string_view bytes, uint8_t kind) {
  const std::string& drive = driveFolder();
  pc::resetMachine();
  tcpResetLibrary();
  pc::resetDos();
  fuzz::unwindOnHalt();
  static pc::TestClock clock{pc::DosDate{2026, 7, 5, 0}, pc::DosTime{14, 3, 9, 0}};
  clock.setStepPerReading(100);  // a wait for more bytes runs out without real time
  pc::setClock(&clock);
  pc::captureConsole(true);
  pc::clearCapturedConsole();
  check(pc::mapDrive('C', drive), "drive C");
  check(pc::setCurrentDrive(2) == pc::kDosOk, "current drive");
  check(pc::changeDir("C:\\GOPHER") == pc::kDosOk, "start directory");
  startDirectory = "C:\\GOPHER";
  driverKind = kind;
  driverReady = true;
  listenPort = 7070;
  ownAddress = {127, 0, 0, 1};
  logFileOpen = false;
  programList.count = 0;

  // A TLS hello is closed before any line is read: nothing is parsed, and
  // the checks below then take it as a type that gets nothing.
  requestLine.clear();
  itemType = '\0';

  fuzz::ScriptedDriver driver(bytes);
  uint32_t freeBefore = pc::largestFreeBlock();
  uint64_t pausedBefore = clock.totalDelayed();
  try {
    serveOneRequest();
  } catch (const fuzz::Halted& h) {
    std::fprintf(stderr, "request_fuzz: the server stopped (code %d)\n", h.code);
    std::abort();
  }

  check(driver.sent.find(kCanary) == std::string::npos, "a file outside the drive was served");
  check(driver.sent.find(kResult) == std::string::npos, "a result file was served");
  check(clock.totalDelayed() - pausedBefore >= 50, "a request cost no pause: a flood is free");
  check(clientConnection == nullptr && connectionList == nullptr,
        "a connection outlived its request");
  check(pc::largestFreeBlock() == freeBefore, "the request kept heap memory");
  std::string dir;
  check(pc::currentDrive() == 2 && pc::getCurrentDirectory(3, dir) == pc::kDosOk && dir == "GOPHER",
        "the start directory is not current again");
  switch (itemType) {
    case '0':
    case '1':
      checkTerminated(driver.sent);
      break;
    case '7': {
      check(driver.sent == "3Execute Error\r\n.\r\n", "a search ran without an allowed program");
      ShortString<kMaxCommandLine> text = searchCommandLine(selector, searchWords);
      check(text.view().substr(0, 3) == "/C " &&
                text.view().find_first_of("<>|") == std::string::npos,
            "the interpreter's text can redirect");
      break;
    }
    default:
      check(driver.sent.empty(), "an unsupported type got a reply");
      break;
  }
  pc::setClock(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  serveOnce(bytes, 0x60);
  std::string loadedLine = requestLine.str();
  serveOnce(bytes, 1);
  check(requestLine.view() == loadedLine, "the two drivers read different request lines");
  return 0;
}
