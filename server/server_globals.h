// The server's state: one record of globals that live for the whole run,
// set by start-up and by the request cycle, read by every handler.
#ifndef QUILLBANK_SERVER_SERVER_GLOBALS_H_
#define QUILLBANK_SERVER_SERVER_GLOBALS_H_

#include <cstdint>

#include "platform/dos.h"
#include "support/short_string.h"
#include "support/types.h"

struct TcpConnection;

// The connection of the client being served; nil between requests.
extern TcpConnection* clientConnection;
// The state TCPCheck last saw on clientConnection ("connection
// established" for a new one), so that each state is logged once.
extern TcpState checkedState;
// The client's connection has failed: the rest of the reply is dropped.
extern bool replyAbandoned;
// Local port given to tcpListen (70 unless the command line names another).
extern uint16_t listenPort;
// Remote address given to tcpListen; always 0.0.0.0. Also the address of
// the request's log line.
extern IpAddress listenAddress;
// The server's own address from MYIP; 0.0.0.0 until MYIP has been read.
extern IpAddress ownAddress;

// The request line as read, without its line end, and its three parts.
extern String255 requestLine;
extern char itemType;
extern String255 selector;
extern String255 searchWords;

// Current drive and directory at start ("C:\GOPHER", "C:\" for a root).
extern String255 startDirectory;
// The log's DOS path (QBANKLOG, or "QBANKLOG.LOG" in the start directory),
// open for appending from start-up to shutdown.
extern String255 logFileName;
extern pc::TextFile logFile;
// True while logFile is open and its writes succeed; logEvent writes only
// the console line otherwise.
extern bool logFileOpen;
// The log's last line had no line end when it was opened (a crash or a full
// disk before): the next line written begins with one.
extern bool logLineEndMissing;
// Code left by the last directory search or program run.
extern int16_t dosErrorCode;

// The environment values as read at start-up.
extern String255 myIpText;
extern String255 netmaskText;

#endif  // QUILLBANK_SERVER_SERVER_GLOBALS_H_
