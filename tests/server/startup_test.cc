/*
 * Runs the server's configuration, start and shutdown against test drives, a test clock, a
 * captured console and a fake driver. Most tests set environment variables or arguments, call
 * configureServer or startServer, then compare globals, console text, standard error, the log file
 * and the exit code. Runs that end in a halt go through stopCode, which hands back the code. The
 * environment, pc::exitProc, the log and the server's globals outlive a call, so tests that run
 * the code more than once put back what the next round depends on.
 */
#include "server/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "server/event_log.h"
#include "server/server_globals.h"
#include "support/error_text.h"
#include "tests/server/server_fixture.h"

namespace {

using servertest::Halted;
using servertest::stopCode;

// Set by previousProcedure, which stands in pc::exitProc before the server's code runs. True after
// a stop means that the shutdown still reached the exit procedure it found there.
bool previousRan = false;
void previousProcedure() { previousRan = true; }

class StartupTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    driveC.write("GOPHER/GOPHPROG.DAT", "");
    pc::setEnv("MYIP", "10.0.0.1");
    pc::setEnv("NETMASK", "255.255.0.0");
    arguments({});
    previousRan = false;
    pc::exitProc = previousProcedure;
  }
  // An empty value counts as a missing variable: the tests that set MYIP or NETMASK to "" get the
  // lines for a missing one.
  void TearDown() override {
    pc::setEnv("MYIP", "");
    pc::setEnv("NETMASK", "");
    ServerTest::TearDown();
  }

  // Takes the list by value because the program's name goes in front as argument zero: {} gives a
  // count of 1, {"81", "82"} a count of 3.
  void arguments(std::vector<const char*> args) {
    args.insert(args.begin(), "QUILLBNK.EXE");
    pc::setCommandLine(static_cast<int>(args.size()), args.data());
  }
};

// A number is cut to 16 bits, not refused: 70000 - 65536 gives 4464, and -1 gives 65535. A leading
// $ means hexadecimal, so $50 is 80. The log line repeats the argument as typed, spaces included.
// A text that is no number, such as 19O90 with its letter O, or a second argument leaves port 70
// and is reported on standard error alone.
TEST_F(StartupTest, PortArgument) {
  // A mistyped port still serves port 70, and standard error says so.
  struct Case {
    std::vector<const char*> args;
    uint16_t port;
    std::string log;
    std::string errors;
  } cases[] = {
      {{}, 70, "", ""},
      {{"81"}, 81, "       10.0.0.1 listening at port 81\n", ""},
      {{"$50"}, 80, "       10.0.0.1 listening at port $50\n", ""},
      {{"70000"}, 4464, "       10.0.0.1 listening at port 70000\n", ""},
      {{"-1"}, 65535, "       10.0.0.1 listening at port -1\n", ""},
      {{"  +7070"}, 7070, "       10.0.0.1 listening at port   +7070\n", ""},
      {{"abc"}, 70, "", "the argument abc is not a port number: port 70 is used\n"},
      {{"81x"}, 70, "", "the argument 81x is not a port number: port 70 is used\n"},
      {{"19O90"}, 70, "", "the argument 19O90 is not a port number: port 70 is used\n"},
      {{""}, 70, "", "the argument  is not a port number: port 70 is used\n"},
      {{"81", "82"}, 70, "", "more than one argument: port 70 is used\n"},
      {{"--port", "19090"}, 70, "", "more than one argument: port 70 is used\n"},
  };
  for (const Case& c : cases) {
    arguments(c.args);
    // The checks compare whole texts, so nothing written in the round before may remain.
    pc::clearCapturedConsole();
    configureServer();
    EXPECT_EQ(listenPort, c.port) << c.log;
    EXPECT_EQ(console(), c.log);
    EXPECT_EQ(pc::capturedErrors(), c.errors);
    // No shutdown runs in this loop, so the log that configureServer opened is closed here and its
    // flag cleared before the next round opens it again.
    static_cast<void>(pc::closeText(logFile));  // cleanup only
    logFileOpen = false;
  }
}

TEST_F(StartupTest, ParameterBlockFromTheEnvironment) {
  struct Case {
    const char* myIp;
    const char* netmask;
    IpAddress own;
    IpAddress mask;
    std::string log;
  } cases[] = {
      {"10.0.0.1", "255.255.0.0", {10, 0, 0, 1}, {255, 255, 0, 0}, ""},
      {"10.0.0.1",
       "",
       {10, 0, 0, 1},
       {255, 255, 255, 0},
       "       10.0.0.1 environment NETMASK missing, set to default\n"},
      {"10.0.0.1", "junk", {10, 0, 0, 1}, {0, 0, 0, 0}, ""},
      {"ten",
       "",
       {0, 0, 0, 0},
       {255, 255, 255, 0},
       "        0.0.0.0 environment NETMASK missing, set to default\n"},
  };
  for (const Case& c : cases) {
    pc::setEnv("MYIP", c.myIp);
    pc::setEnv("NETMASK", c.netmask);
    // Filled beforehand so that the checks below prove configureServer empties both texts, not
    // that they happened to be empty.
    paramBlock.firstText = "left over";
    paramBlock.secondText = "left over";
    pc::clearCapturedConsole();
    configureServer();
    EXPECT_EQ(ownAddress, c.own) << c.myIp;
    EXPECT_EQ(paramBlock.ownAddress, c.own) << c.myIp;
    EXPECT_EQ(paramBlock.subnetMask, c.mask) << c.netmask;
    EXPECT_EQ(console(), c.log);
    EXPECT_TRUE(paramBlock.firstText.empty());
    EXPECT_TRUE(paramBlock.secondText.empty());
    // The same six words are expected in each case: they depend on neither the address nor the
    // mask.
    const uint16_t words[6] = {10, 10, 512, 512, 1, 512};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(paramBlock.words[i], words[i]);
    static_cast<void>(pc::closeText(logFile));  // cleanup only
    logFileOpen = false;
  }
}

TEST_F(StartupTest, StartDirectoryAndTheLogFileInIt) {
  // 0x1A is the DOS end-of-file mark. The log is cut at the first one, so what is appended later
  // follows "old" directly.
  driveC.write("GOPHER/QBANKLOG.LOG", "old\r\n\x1a\x1a");
  // A mode the check below can recognise: configureServer has to leave the file mode as it found
  // it.
  pc::setFileMode(2);
  configureServer();
  EXPECT_EQ(startDirectory.str(), "C:\\GOPHER");
  EXPECT_EQ(dosErrorCode, 0);
  EXPECT_EQ(pc::fileMode(), 2);
  EXPECT_EQ(logText(), "old\r\n");

  ASSERT_EQ(pc::changeDir("C:\\"), pc::kDosOk);
  pc::exitProc = nullptr;
  configureServer();
  EXPECT_EQ(startDirectory.str(), "C:\\");
  EXPECT_TRUE(driveC.exists("QBANKLOG.LOG"));  // created in the root
}

// These are valid numbers whose low 16 bits are zero: 65536 and $10000 are the same value, and
// -65536 wraps to 0 too. Unlike a mistyped argument, they do not fall back to port 70 but stop the
// server. The argument is logged before the port is refused, so both lines appear.
TEST_F(StartupTest, PortArgumentsThatGivePortZeroAreRefused) {
  for (const char* arg : {"0", "65536", "$10000", "-65536"}) {
    arguments({arg});
    pc::clearCapturedConsole();
    EXPECT_EQ(stopCode([] { configureServer(); }), kExitConfiguration) << arg;
    EXPECT_EQ(console(), std::string("       10.0.0.1 listening at port ") + arg +
                             "\n"
                             "       10.0.0.1 Cannot listen at port 0\n"
                             "       10.0.0.1 Server stopped\n");
    EXPECT_EQ(pc::capturedErrors(), std::string("the port argument ") + arg + " gives port 0\n");
    // Emptied so that nothing this halted round left in the chain can run when the next one stops.
    pc::exitProc = nullptr;
  }
}

// QBANKLOG puts the log anywhere DOS can name; the start directory then gets
// none.
TEST_F(StartupTest, LogFileNamedByTheSetting) {
  pc::setEnv("QBANKLOG", "D:\\DATA\\SERVER.LOG");
  configureServer();
  logEvent(ownAddress, "x");
  // Cleared before the checks, since this fixture's TearDown resets only MYIP and NETMASK.
  pc::setEnv("QBANKLOG", "");
  EXPECT_EQ(logFileName.str(), "D:\\DATA\\SERVER.LOG");
  static_cast<void>(pc::closeText(logFile));
  logFileOpen = false;
  // A line in the file has four fields: the date, the time, and the quoted address and text. The
  // console form has neither date nor time.
  EXPECT_EQ(driveD.read("DATA/SERVER.LOG"), "20260705,140309,\"10.0.0.1\",\"x\"\r\n");
  EXPECT_FALSE(driveC.exists("GOPHER/QBANKLOG.LOG"));
}

// A crash or a full disk can leave a last line without its end; the first
// new line must not be glued onto it.
TEST_F(StartupTest, FirstLineAfterAnUnfinishedOneStartsALineOfItsOwn) {
  const std::string line = "20260705,140309,\"10.0.0.1\",\"x\"\r\n";
  // A line end is added only when the kept part of the log is neither empty nor already ended. In
  // the last case the file has 200 + 1 + 127 = 328 bytes, so its last 128 begin at offset 200, on
  // the mark itself. The byte that decides is the 'a' at offset 199, outside that block.
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", line},
      {"old\r\n", "old\r\n" + line},
      {"2026070", "2026070\r\n" + line},
      {"old\r\nhalf\x1a\x1a", "old\r\nhalf\r\n" + line},  // unfinished once cut at the mark
      {"old\r\n\x1a", "old\r\n" + line},
      // The mark opens the last 128 bytes: the byte before them decides.
      {std::string(200, 'a') + "\x1a" + std::string(127, 'b'),
       std::string(200, 'a') + "\r\n" + line},
  };
  for (const Case& c : cases) {
    driveC.write("GOPHER/QBANKLOG.LOG", c.before);
    pc::exitProc = nullptr;
    configureServer();
    logEvent(ownAddress, "x");
    EXPECT_EQ(logText(), c.after) << c.before;
  }
}

TEST_F(StartupTest, RunningAsRootIsWarnedOfAndTheServerGoesOn) {
  pc::setRunningAsRoot(1);
  // The waiting key ends the run at the server's first wait; without it startServer would have no
  // reason to stop.
  pc::injectKey();
  EXPECT_EQ(stopCode([] { startServer(); }), kExitStopped);
  EXPECT_TRUE(pc::capturedErrors().starts_with("running as root:")) << pc::capturedErrors();
  EXPECT_NE(console().find("Server started\n"), std::string::npos) << console();
}

// The address was never set, so each line carries 0.0.0.0. The log is already open by then and
// receives both event lines, whereas the version line goes to the console only.
TEST_F(StartupTest, WithoutMyIpTheServerStops) {
  pc::setEnv("MYIP", "");
  EXPECT_EQ(stopCode([] { startServer(); }), kExitConfiguration);
  EXPECT_EQ(pc::capturedErrors(), "MYIP is not set: the server's own address is required\n");
  EXPECT_EQ(console(),
            "Quillbank vers 1.12\n"
            "        0.0.0.0 no environment var MYIP, stopped!\n"
            "        0.0.0.0 Server stopped\n");
  EXPECT_EQ(driveC.read("GOPHER/QBANKLOG.LOG"),
            "20260705,140309,\"0.0.0.0\",\"no environment var MYIP, stopped!\"\r\n"
            "20260705,140309,\"0.0.0.0\",\"Server stopped\"\r\n");
  EXPECT_TRUE(previousRan);
}

TEST_F(StartupTest, FailedDriverLoadIsLoggedAndPausedOn) {
  driverKind = 0;
  driverReady = false;  // and no driver on any vector
  EXPECT_EQ(stopCode([] { configureServer(); }), kExitNetwork);
  EXPECT_EQ(pc::capturedErrors(), "driver: no packet driver found\n");
  EXPECT_EQ(console(),
            "        0.0.0.0 No packet driver found\n"
            "        0.0.0.0 Server stopped\n");
  // The test clock adds up the delays, so 2000 is the waiting of the whole run, not of one call.
  EXPECT_EQ(clock.totalDelayed(), 2000u);
}

// Codes outside 1 to 4 write nothing at all, not even the address that starts a log line.
TEST_F(StartupTest, LoadErrorTexts) {
  struct Case {
    int16_t code;
    std::string line;
  } cases[] = {
      {1, "        0.0.0.0 not enough memory\n"},
      {2, "        0.0.0.0 Read error\n"},
      {3, "        0.0.0.0 Cannot open file\n"},
      {4, "        0.0.0.0 No packet driver found\n"},
      {5, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    pc::clearCapturedConsole();
    logLoadError(c.code);
    EXPECT_EQ(console(), c.line) << c.code;
  }
}

TEST_F(StartupTest, FailedStackStartIsLoggedWithItsText) {
  fake->startDefault = -1;  // the driver's start fails: -901
  // The expected text is taken from tcpErrorText itself, so rewording that table does not break
  // this test.
  String255 text;
  tcpErrorText(-901, text);
  EXPECT_EQ(stopCode([] { startServer(); }), kExitNetwork);
  EXPECT_EQ(pc::capturedErrors(), "driver start: " + text.str() + "\n");
  EXPECT_EQ(console(),
            "Quillbank vers 1.12\n"
            "My Internet address:10.0.0.1\n"
            "       10.0.0.1 " +
                text.str() +
                "\n"
                "       10.0.0.1 Server stopped\n");
  // One start and no more: a failed start is not tried again.
  EXPECT_EQ(fake->loaded(kDriverStart), 1);
}

TEST_F(StartupTest, KeyInTheFirstWaitStopsAStartedServer) {
  // Put in before the start, yet the server still comes up fully: the key is first looked at in
  // the wait that follows "Server started".
  pc::injectKey();
  EXPECT_EQ(stopCode([] { startServer(); }), kExitStopped);
  EXPECT_EQ(pc::capturedErrors(), "");
  EXPECT_EQ(console(),
            "Quillbank vers 1.12\n"
            "My Internet address:10.0.0.1\n"
            "       10.0.0.1 Server started\n"
            "       10.0.0.1 Server stopped\n");
  EXPECT_EQ(fake->loaded(kDriverSetParameters), 1);
  EXPECT_EQ(fake->loaded(kDriverStop), 1);  // the stack is stopped once
  EXPECT_FALSE(stackInitialised);
  EXPECT_EQ(connectionList, nullptr);  // the listening record is closed and freed
  EXPECT_TRUE(previousRan);
}

// A handler that meets a file failure stops with 0, as every unit may; the
// shutdown still tells a failure from a stop that was asked for.
TEST_F(StartupTest, ShutdownReportsTheDosErrorAndAnUnnamedFailure) {
  configureServer();
  // Set by hand after a good configuration, so that only the shutdown can notice it. halt(0) alone
  // would look like success; the shutdown turns the code into kExitFiles and names the cause on
  // standard error.
  dosErrorCode = 8;
  pc::clearCapturedConsole();
  EXPECT_EQ(stopCode([] { pc::halt(0); }), kExitFiles);
  EXPECT_EQ(pc::capturedErrors(), "the program list could not be read\n");
  EXPECT_EQ(console(),
            "Exit with Dos Error:8\n"
            "       10.0.0.1 Server stopped\n");
  EXPECT_FALSE(logFileOpen);
  // The DOS error line is on the console only; the file holds just the stop, written before the
  // shutdown closed the log.
  EXPECT_EQ(driveC.read("GOPHER/QBANKLOG.LOG"),
            "20260705,140309,\"10.0.0.1\",\"Server stopped\"\r\n");
  EXPECT_TRUE(previousRan);
}

TEST_F(StartupTest, LogThatCannotBeOpenedStopsBeforeAnythingIsLogged) {
  // A directory of the same name makes both opening and creating the log fail.
  driveC.makeDir("GOPHER/QBANKLOG.LOG");
  EXPECT_EQ(stopCode([] { configureServer(); }), kExitLog);
  EXPECT_EQ(console(),
            "Cannot open log file QBANKLOG.LOG\n"
            "        0.0.0.0 Server stopped\n");
}

// A host path in the setting fails like any name DOS cannot open, and the
// reason says what the setting takes instead.
TEST_F(StartupTest, HostPathForTheLogIsToldToBeADosPath) {
  // Both settings with forward slashes get the hint. The third already has the form the hint asks
  // for, so repeating it would not help.
  struct Case {
    const char* setting;
    bool hinted;
  } cases[] = {
      {"/var/log/quillbank/QBANKLOG.LOG", true},
      {"logs/QBANKLOG.LOG", true},
      {"Q:\\QBANKLOG.LOG", false},  // a DOS path on a drive that is not mapped
  };
  for (const Case& c : cases) {
    pc::setEnv("QBANKLOG", c.setting);
    pc::clearCapturedConsole();
    EXPECT_EQ(stopCode([] { configureServer(); }), kExitLog) << c.setting;
    std::string errors = pc::capturedErrors();
    EXPECT_TRUE(
        errors.starts_with(std::string("log file ") + c.setting + ": cannot be opened or created"))
        << errors;
    EXPECT_EQ(
        errors.find("QBANKLOG takes a DOS path, such as L:\\QBANKLOG.LOG") != std::string::npos,
        c.hinted)
        << errors;
    pc::exitProc = nullptr;
  }
  pc::setEnv("QBANKLOG", "");
}

}  // namespace
