// The request cycle: one client at a time, one request per connection.
#include "server/request_cycle.h"

#include "platform/console.h"
#include "platform/system.h"
#include "server/documents.h"
#include "server/event_log.h"
#include "server/search.h"
#include "server/server_globals.h"
#include "tcp/tcp.h"

void sendReplyLine(const String255& line) {
  tcpWriteLine(clientConnection, line);
  TCPCheck(clientConnection);
}

bool waitForClient() {
  int16_t status = 0;
  tcpPollConnected(clientConnection, status);
  bool connected = clientConnection->connected;
  if (pc::keyPressed()) pc::halt(0);
  return connected;
}

void parseRequest() {
  itemType = '1';
  selector.clear();
  searchWords.clear();
  size_t length = requestLine.length();
  if (length > 0) itemType = requestLine[0];
  size_t i = 1;
  while (i < length && requestLine[i] != '\t') selector.append(requestLine[i++]);
  for (++i; i < length; ++i) searchWords.append(requestLine[i]);
}

void serveOneRequest() {
  tcpNew(clientConnection);
  if (clientConnection == nullptr) {
    logEvent(ownAddress, "not enough memory");
    pc::halt(0);
  }
  tcpListen(clientConnection, listenPort, listenAddress, false);
  while (!waitForClient()) {
  }
  tcpReadLine(clientConnection, requestLine);
  parseRequest();
  logEvent(listenAddress, requestLine);

  switch (itemType) {
    case '0':
      serveDocument(selector);
      break;
    case '1':
      serveMenu();
      break;
    case '7':
      runSearch();
      break;
    default: {
      String255 text = "Selector ";
      text.append(itemType);
      text.append(" unsupported");
      logEvent(ownAddress, text);
      break;
    }
  }

  FlushBuffer(clientConnection);
  tcpDisconnect(clientConnection);
  tcpDispose(clientConnection);
  if (!changeDirectory(startDirectory)) pc::halt(0);
}

void requestCycle() {
  for (;;) serveOneRequest();
}
