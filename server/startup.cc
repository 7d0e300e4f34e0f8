// Start-up and shutdown.
#include "server/startup.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sandbox.h"
#include "platform/system.h"
#include "server/event_log.h"
#include "server/extensions.h"
#include "server/request_cycle.h"
#include "server/search.h"
#include "server/server_globals.h"
#include "server/stop.h"
#include "support/error_text.h"
#include "tcp/address.h"
#include "tcp/tcp.h"

namespace {

constexpr const char* kBanner = "Quillbank vers 1.12";
constexpr const char* kDriverImageName = "DODERI.DVR";
constexpr uint8_t kReadOnly = 0;
constexpr uint32_t kLoadErrorPauseMs = 2000;

// For each tcpLoadDriver failure code from kLoadNoMemory on: the event
// logged, and the reason given on standard error.
struct LoadFailure {
  const char* logged;
  const char* reason;
};
// The index is the code minus kLoadNoMemory, so the rows must stand in the order of the codes. The
// assertion below checks their number, not their order.
constexpr LoadFailure kLoadFailures[] = {
    {"not enough memory", "not enough memory for the driver image"},
    {"Read error", "read error in the driver image"},
    {"Cannot open file", "cannot open the driver image"},
    {"No packet driver found", "no packet driver found"},
};
static_assert(std::size(kLoadFailures) == kLoadNoDriver - kLoadNoMemory + 1);

constexpr const char* kUsage[] = {
    "Usage: quillbank [PORT]",
    "Serves its current folder, drive C's start directory, to Gopher clients,",
    "one at a time.",
    "",
    "PORT          the TCP port: decimal, or $ and hexadecimal, optionally signed;",
    "              the low 16 bits count (70000 is 4464); 70 when it is missing",
    "              or not a number",
    "",
    "Settings (environment):",
    "  MYIP        the server's own address, dotted quad (required; 0.0.0.0",
    "              listens on every interface)",
    "  NETMASK     the subnet mask, dotted quad (default 255.255.255.0)",
    "  COMSPEC     the command interpreter of search programs (default: qbshell",
    "              beside quillbank)",
    "  QBANKLOG    the DOS path of the log file (default QBANKLOG.LOG in the",
    "              start directory)",
    "  QB_DRIVE_C ... QB_DRIVE_Z",
    "              the host folder of each DOS drive (C: the current folder)",
    "  QB_NET      the machine's network: packet, resident or none (default",
    "              packet)",
    "  QB_HEAP_KB  the size of the program's heap in KiB (default 550)",
    "  QB_SEARCH_SECONDS",
    "              the time a search program may run before it is ended",
    "              (default 30)",
    "  QB_EXTENSIONS",
    "              what the server adds to plain Gopher, a comma list of files",
    "              (files of every other type), url (pages for URL: links),",
    "              robots (robots.txt, caps.txt) or all (default: none)",
    "  QB_SANDBOX  off: no sandbox (by default the server confines itself and",
    "              its search programs once started; see the README)",
    "  LISTEN_FDS, LISTEN_PID",
    "              set by a service manager that hands over the listening",
    "              socket as descriptor 3",
    "",
    "It stops on a key at its console, SIGHUP, SIGINT or SIGTERM, with exit",
    "status 0; any other status tells a failure (see quillbank(8)).",
    "  --help      this text",
    "  --version   the version",
};

// The exit procedure found at start; shutdownServer puts it back, so the chain goes on after the
// server's own step.
pc::ExitProcedure previousExitProc = nullptr;

// Drive 2 gives 'C'. The directory is appended after "C:\", so "GOPHER" gives "C:\GOPHER" and an
// empty one, at the root, leaves "C:\".
String255 currentDriveAndDirectory() {
  String255 path;
  path.append(static_cast<char>('A' + pc::currentDrive()));
  path.append(":\\");
  std::string dir;
  static_cast<void>(pc::getCurrentDirectory(0, dir));  // the current drive is always mapped
  path.append(dir);
  return path;
}

// Appending is tried first, so an existing log keeps its lines. A log that has to be created is
// closed and opened again, so that logFile is in append mode on either path.
bool openLog() {
  if (pc::appendText(logFile, logFileName) == pc::kDosOk) return true;
  if (pc::rewriteText(logFile, logFileName) != pc::kDosOk) return false;
  if (pc::closeText(logFile) != pc::kDosOk) return false;
  return pc::appendText(logFile, logFileName) == pc::kDosOk;
}

// Needs the log open and ownAddress set, as it logs the port it takes. Without an argument it logs
// nothing and the default stands.
void choosePort() {
  listenPort = kDefaultPort;
  if (pc::paramCount() == 0) return;
  // The default stands, but a typing slip is told on standard error only:
  // the log and the console stay as they always were.
  if (pc::paramCount() > 1) {
    pc::consoleWriteError("more than one argument: port 70 is used");
    return;
  }
  std::string typed = pc::paramStr(1);
  String255 argument = std::string_view(typed);
  int32_t value = 0;
  if (!tcpParseNumber(argument, value)) {
    String255 warning = "the argument ";
    warning.append(argument);
    warning.append(" is not a port number: port 70 is used");
    pc::consoleWriteError(warning);
    return;
  }
  // The cast keeps the low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. 65536 becomes 0,
  // which is caught below.
  listenPort = static_cast<uint16_t>(value);
  String255 text = "listening at port ";
  text.append(argument);
  logEvent(ownAddress, text);
  if (listenPort == 0) {
    // No driver can listen there: a server that waited on it would look
    // healthy and never serve.
    logEvent(ownAddress, "Cannot listen at port 0");
    String255 reason = "the port argument ";
    reason.append(argument);
    reason.append(" gives port 0");
    stopOnFailure(kExitConfiguration, reason);
  }
}

// From here on the server reads its drives, runs its search programs and
// writes only its log and their folders (platform/sandbox.h).
void confine() {
  // Reads programList, logFileName and listenPort, so configureServer must have finished. In
  // secure server mode the list is empty and no program name is passed on.
  pc::SandboxNeeds needs;
  for (int16_t i = 0; i < programList.count; ++i) {
    needs.programNames.emplace_back(programList.entries[i].view());
  }
  needs.logFile = std::string(logFileName.view());
  needs.port = listenPort;
  static_cast<void>(pc::enterSandbox(needs));
}

}  // namespace

// A null argument is taken as empty text. Only the two exact spellings are answered; for other
// text main goes on to start the server, and choosePort then reads the argument as a port.
bool answerOption(const char* argument) {
  std::string_view option = argument != nullptr ? argument : "";
  if (option == "--version") {
    pc::consoleWriteLine(kBanner);
    return true;
  }
  if (option != "--help") return false;
  for (const char* line : kUsage) pc::consoleWriteLine(line);
  return true;
}

// The order of the steps matters. The exit procedure goes in first, so that a failure further down
// still passes through shutdownServer. The log opens before the steps that report to it, and the
// address is read before choosePort logs with it. The drive and directory are taken while they are
// still those of the start, since the request cycle returns there after each client.
void configureServer() {
  resetStopState();
  previousExitProc = pc::exitProc;
  pc::exitProc = shutdownServer;
  startDirectory = currentDriveAndDirectory();
  dosErrorCode = 0;

  // Read-only mode stays in force until the driver is loaded. The failure paths in between end the
  // program, so only the normal path restores the saved mode.
  uint8_t savedMode = pc::fileMode();
  pc::setFileMode(kReadOnly);
  logFileName = configuredLogName();
  if (!openLog()) {
    String255 text = "Cannot open log file ";
    text.append(logFileName);
    pc::consoleWriteLine(text);
    String255 reason = "log file ";
    reason.append(logFileName);
    reason.append(": cannot be opened or created");
    // A host path is the likely slip: DOS names no folder with '/'.
    if (logFileName.view().find('/') != std::string_view::npos)
      reason.append("; QBANKLOG takes a DOS path, such as L:\\QBANKLOG.LOG with QB_DRIVE_L set");
    stopOnFailure(kExitLog, reason);
  }
  // Set only after the open has succeeded: logEvent writes to the file while this is true, and
  // shutdownServer closes the file only then.
  logFileOpen = true;
  // A crash may have left the last line unfinished: the next line then
  // begins on a line of its own.
  logLineEndMissing = logFile.endsMidLine;

  int16_t code = 0;
  tcpLoadDriver(kDriverImageName, code);
  if (code > 0) {
    logLoadError(code);
    pc::delay(kLoadErrorPauseMs);
    String255 reason = "driver: ";
    // A code above kLoadNoDriver is held to the last row: one above it still gives index 3, "no
    // packet driver found". logLoadError has no such limit and logs nothing for that code.
    reason.append(kLoadFailures[std::min(code, kLoadNoDriver) - kLoadNoMemory].reason);
    stopOnFailure(code == kLoadNoMemory ? kExitMemory : kExitNetwork, reason);
  }
  pc::setFileMode(savedMode);

  paramBlock.firstText.clear();
  paramBlock.secondText.clear();

  // The view refers to a temporary string that lives to the end of this statement, so the text has
  // to be copied into myIpText here. A variable set to nothing is treated like one that is not
  // set.
  myIpText = std::string_view(pc::getEnv("MYIP"));
  if (myIpText.empty()) {
    logEvent(ownAddress, "no environment var MYIP, stopped!");
    stopOnFailure(kExitConfiguration, "MYIP is not set: the server's own address is required");
  }
  tcpTextToAddress(myIpText, paramBlock.ownAddress);
  ownAddress = paramBlock.ownAddress;

  netmaskText = std::string_view(pc::getEnv("NETMASK"));
  if (netmaskText.empty()) {
    logEvent(ownAddress, "environment NETMASK missing, set to default");
    // The default goes in as text, so that the one conversion below serves both cases.
    netmaskText = "255.255.255.0";
  }
  tcpTextToAddress(netmaskText, paramBlock.subnetMask);

  const uint16_t words[6] = {10, 10, 512, 512, 1, 512};
  for (int i = 0; i < 6; ++i) paramBlock.words[i] = words[i];

  // GOPHPROG.DAT is looked up in the current directory, so this must run while the start directory
  // is still current.
  loadProgramList();
  loadExtensions();
  choosePort();
}

// A code outside the table is passed over in silence; the caller still gives a reason on standard
// error.
void logLoadError(int16_t code) {
  if (code >= kLoadNoMemory && code <= kLoadNoDriver)
    logEvent(ownAddress, kLoadFailures[code - kLoadNoMemory].logged);
}

// Runs as the exit procedure, for an asked stop and for a failure alike, even one met before the
// log was open or the driver started. The previous procedure is put back first, so that an exit
// during these steps does not enter here again.
void shutdownServer() {
  pc::exitProc = previousExitProc;
  // Status 0 is kept only for a stop that was asked for. A failure that already set its own status
  // passes through unchanged.
  if (!stopWasAsked() && pc::exitCode == kExitStopped) {
    // A unit that met a failure it does not name (the program list that
    // could not be read) stops with 0.
    pc::exitCode = kExitFiles;
    if (!failureWasReported()) pc::consoleWriteError("the program list could not be read");
  }
  // This holds the code of the last directory search or program run, which need not be the cause
  // of the stop. It is shown on the console only.
  if (dosErrorCode > 0) {
    String255 text = "Exit with Dos Error:";
    text.append(std::to_string(dosErrorCode));
    pc::consoleWriteLine(text);
  }
  // Must come before logFileOpen is cleared, or the line would reach the console alone.
  logEvent(ownAddress, "Server stopped");
  if (logFileOpen) {
    // Cleared before the close, so that a later logEvent does not write to a file being closed.
    logFileOpen = false;
    static_cast<void>(pc::closeText(logFile));  // nowhere left to report a failure
  }
  ErrorCode code = 0;
  tcpUninit(code);
}

// Does not return: requestCycle loops until a stop or a failure ends the program through the exit
// procedure. The banner and the warning come before configureServer, so they appear even when the
// settings are refused.
void startServer() {
  pc::consoleWriteLine(kBanner);
  if (pc::runningAsRoot()) {
    pc::consoleWriteError(
        "running as root: a Gopher server needs no administrator rights; give it a user of "
        "its own (see quillbank(8))");
  }
  configureServer();

  // Shows MYIP as it was typed, not the address converted from it.
  String255 line = "My Internet address:";
  line.append(pc::getEnv("MYIP"));
  pc::consoleWriteLine(line);

  // configureServer has to fill paramBlock before it is handed over here, and tcpInit starts the
  // driver after that.
  tcpSetPB(paramBlock);
  ErrorCode code = 0;
  tcpInit(code);
  if (code != 0) {
    String255 text;
    tcpErrorText(code, text);
    logEvent(ownAddress, text);
    String255 reason = "driver start: ";
    reason.append(text);
    stopOnFailure(kExitNetwork, reason);
  }
  logEvent(ownAddress, "Server started");
  // Confinement waits until the log is open, the lists are read and the driver is started, and
  // comes before the first client is accepted.
  confine();
  requestCycle();
}
