// Start-up and shutdown.
#include "server/startup.h"

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/system.h"
#include "server/event_log.h"
#include "server/request_cycle.h"
#include "server/search.h"
#include "server/server_globals.h"
#include "support/error_text.h"
#include "tcp/address.h"
#include "tcp/tcp.h"

namespace {

constexpr const char* kLogFileName = "QBANKLOG.LOG";
constexpr const char* kDriverImageName = "DODERI.DVR";
constexpr uint8_t kReadOnly = 0;
constexpr uint32_t kLoadErrorPauseMs = 2000;

pc::ExitProcedure previousExitProc = nullptr;
// The log could not be opened: there is nothing to report the stop in, so
// the exit code says it instead.
bool logUnavailable = false;

String255 currentDriveAndDirectory() {
  String255 path;
  path.append(static_cast<char>('A' + pc::currentDrive()));
  path.append(":\\");
  std::string dir;
  static_cast<void>(pc::getCurrentDirectory(0, dir));  // the current drive is always mapped
  path.append(dir);
  return path;
}

bool openLog() {
  if (pc::appendText(logFile, kLogFileName) == pc::kDosOk) return true;
  if (pc::rewriteText(logFile, kLogFileName) != pc::kDosOk) return false;
  if (pc::closeText(logFile) != pc::kDosOk) return false;
  return pc::appendText(logFile, kLogFileName) == pc::kDosOk;
}

void choosePort() {
  listenPort = kDefaultPort;
  if (pc::paramCount() != 1) return;
  std::string typed = pc::paramStr(1);
  String255 argument = std::string_view(typed);
  int32_t value = 0;
  if (!tcpParseNumber(argument, value)) return;
  listenPort = static_cast<uint16_t>(value);
  String255 text = "listening at port ";
  text.append(argument);
  logEvent(ownAddress, text);
}

}  // namespace

void configureServer() {
  previousExitProc = pc::exitProc;
  pc::exitProc = shutdownServer;
  startDirectory = currentDriveAndDirectory();
  dosErrorCode = 0;

  uint8_t savedMode = pc::fileMode();
  pc::setFileMode(kReadOnly);
  if (!openLog()) {
    logUnavailable = true;
    String255 text = "Cannot open log file ";
    text.append(kLogFileName);
    pc::consoleWriteLine(text);
    pc::halt(0);
  }
  logFileOpen = true;

  int16_t code = 0;
  tcpLoadDriver(kDriverImageName, code);
  if (code > 0) {
    logLoadError(code);
    pc::delay(kLoadErrorPauseMs);
    pc::halt(0);
  }
  pc::setFileMode(savedMode);

  paramBlock.firstText.clear();
  paramBlock.secondText.clear();

  myIpText = std::string_view(pc::getEnv("MYIP"));
  if (myIpText.empty()) {
    logEvent(ownAddress, "no environment var MYIP, stopped!");
    pc::halt(0);
  }
  tcpTextToAddress(myIpText, paramBlock.ownAddress);
  ownAddress = paramBlock.ownAddress;

  netmaskText = std::string_view(pc::getEnv("NETMASK"));
  if (netmaskText.empty()) {
    logEvent(ownAddress, "environment NETMASK missing, set to default");
    netmaskText = "255.255.255.0";
  }
  tcpTextToAddress(netmaskText, paramBlock.subnetMask);

  const uint16_t words[6] = {10, 10, 512, 512, 1, 512};
  for (int i = 0; i < 6; ++i) paramBlock.words[i] = words[i];

  loadProgramList();
  choosePort();
}

void logLoadError(int16_t code) {
  switch (code) {
    case kLoadNoMemory:
      logEvent(ownAddress, "not enough memory");
      break;
    case kLoadReadError:
      logEvent(ownAddress, "Read error");
      break;
    case kLoadCannotOpen:
      logEvent(ownAddress, "Cannot open file");
      break;
    case kLoadNoDriver:
      logEvent(ownAddress, "No packet driver found");
      break;
    default:
      break;
  }
}

void shutdownServer() {
  pc::exitProc = previousExitProc;
  if (dosErrorCode > 0) {
    String255 text = "Exit with Dos Error:";
    text.append(std::to_string(dosErrorCode));
    pc::consoleWriteLine(text);
  }
  logEvent(ownAddress, "Server stopped");
  if (logFileOpen) {
    logFileOpen = false;
    static_cast<void>(pc::closeText(logFile));  // nowhere left to report a failure
  }
  ErrorCode code = 0;
  tcpUninit(code);
  pc::exitCode = logUnavailable ? 1 : 0;
}

void startServer() {
  pc::consoleWriteLine("Quillbank vers 1.12");
  configureServer();

  String255 line = "My Internet address:";
  line.append(pc::getEnv("MYIP"));
  pc::consoleWriteLine(line);

  tcpSetPB(paramBlock);
  ErrorCode code = 0;
  tcpInit(code);
  if (code != 0) {
    String255 text;
    tcpErrorText(code, text);
    logEvent(ownAddress, text);
    pc::halt(0);
  }
  logEvent(ownAddress, "Server started");
  requestCycle();
}
