/*
 * Gives the server's shared globals their values before start-up: no connection, port 70, log
 * closed, addresses zero; configureServer and the request cycle later replace many of them.
 */
#include "server/server_globals.h"

TcpConnection* clientConnection = nullptr;
TcpState checkedState = kTcpEstablished;
bool replyAbandoned = false;
uint16_t listenPort = 70;
IpAddress listenAddress = {0, 0, 0, 0};
IpAddress ownAddress = {0, 0, 0, 0};

String255 requestLine;
char itemType = '1';
String255 selector;
String255 searchWords;

String255 startDirectory;
String255 logFileName = "QBANKLOG.LOG";
pc::TextFile logFile;
bool logFileOpen = false;
bool logLineEndMissing = false;
int16_t dosErrorCode = 0;

String255 myIpText;
String255 netmaskText;
