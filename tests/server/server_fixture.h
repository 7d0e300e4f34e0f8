// A clean machine for the server's units: drives C and D on fresh host
// folders (C current with \GOPHER as its directory), the fake driver on the
// interrupts with the library ready, a test clock, the console captured,
// and a halt that unwinds into the test instead of ending the process.
#ifndef QUILLBANK_TESTS_SERVER_SERVER_FIXTURE_H_
#define QUILLBANK_TESTS_SERVER_SERVER_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "server/server_globals.h"
#include "tcp/tcp.h"
#include "tcp/tcp_internal.h"
#include "tests/tcp/fake_driver.h"
#include "tests/testing/temp_folder.h"

namespace servertest {

// Thrown by the halt handler: the program would have ended with `code`.
struct Halted {
  int code;
};

// Runs `step`; the exit code when it stopped the program, -1 otherwise.
template <typename Step>
int stopCode(Step step) {
  try {
    step();
  } catch (const Halted& h) {
    return h.code;
  }
  return -1;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetMachine();
    tcpResetLibrary();
    pc::resetDos();
    fake = std::make_unique<tcptest::FakeDriver>();
    driverKind = 0x60;
    driverReady = true;
    driveC.makeDir("GOPHER");
    driveD.makeDir("DATA");
    ASSERT_TRUE(pc::mapDrive('C', driveC.path()));
    ASSERT_TRUE(pc::mapDrive('D', driveD.path()));
    ASSERT_EQ(pc::setCurrentDrive(2), pc::kDosOk);
    ASSERT_EQ(pc::changeDir("C:\\GOPHER"), pc::kDosOk);
    ASSERT_EQ(pc::changeDir("D:\\DATA"), pc::kDosOk);
    startDirectory = "C:\\GOPHER";
    ownAddress = {0, 0, 0, 0};
    logFileName = "QBANKLOG.LOG";
    logLineEndMissing = false;
    checkedState = kTcpEstablished;
    replyAbandoned = false;
    pc::setClock(&clock);
    pc::captureConsole(true);
    pc::setRunningAsRoot(0);
    pc::setHaltHandler([](int code) { throw Halted{code}; });
  }

  void TearDown() override {
    if (logFileOpen) static_cast<void>(pc::closeText(logFile));  // cleanup only
    logFileOpen = false;
    pc::setHaltHandler(nullptr);
    pc::captureConsole(false);
    pc::setClock(nullptr);
    tcpResetLibrary();
    pc::resetDos();
  }

  // A connected clientConnection, the fake's calls forgotten.
  void connectClient() {
    tcpNew(clientConnection);
    ASSERT_NE(clientConnection, nullptr);
    tcpListen(clientConnection, 7070, IpAddress{0, 0, 0, 0}, false);
    int16_t status = 1;
    tcpPollConnected(clientConnection, status);
    fake->calls.clear();
  }

  // Everything the client has received so far, buffered bytes included.
  std::string received() {
    FlushBuffer(clientConnection);
    return fake->sent();
  }

  // The log file "QBANKLOG.LOG" in the start directory, open for appending.
  void openLog() {
    if (!driveC.exists("GOPHER/QBANKLOG.LOG")) driveC.write("GOPHER/QBANKLOG.LOG", "");
    ASSERT_EQ(pc::appendText(logFile, "C:\\GOPHER\\QBANKLOG.LOG"), pc::kDosOk);
    logFileOpen = true;
  }
  // The log file's bytes; closes it first.
  std::string logText() {
    // A test that made the log fail has checked that already.
    if (logFileOpen) static_cast<void>(pc::closeText(logFile));
    logFileOpen = false;
    return driveC.read("GOPHER/QBANKLOG.LOG");
  }

  std::string console() { return pc::capturedConsole(); }

  qbtest::TempFolder driveC, driveD;
  std::unique_ptr<tcptest::FakeDriver> fake;
  pc::TestClock clock{pc::DosDate{2026, 7, 5, 0}, pc::DosTime{14, 3, 9, 0}};
};

}  // namespace servertest

#endif  // QUILLBANK_TESTS_SERVER_SERVER_FIXTURE_H_
