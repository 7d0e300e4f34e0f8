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
// "QBANKLOG.LOG", open for appending from start-up to shutdown.
extern pc::TextFile logFile;
// True while logFile is open and its writes succeed; logEvent writes only
// the console line otherwise.
extern bool logFileOpen;
// Code left by the last directory search or program run.
extern int16_t dosErrorCode;

// The environment values as read at start-up.
extern String255 myIpText;
extern String255 netmaskText;

#endif  // QUILLBANK_SERVER_SERVER_GLOBALS_H_
