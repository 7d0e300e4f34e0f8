// The request cycle: one client at a time, one request per connection.
#include "server/request_cycle.h"

#include <string>

#include "platform/console.h"
#include "platform/system.h"
#include "server/documents.h"
#include "server/dos_paths.h"
#include "server/event_log.h"
#include "server/extensions.h"
#include "server/reply.h"
#include "server/search.h"
#include "server/server_globals.h"
#include "server/stop.h"
#include "support/error_text.h"
#include "tcp/tcp.h"

namespace {

// The connection's wait hook: a stop signal ends the wait for the request
// line at once, instead of after the receive time-out.
void abortOnStop() {
  if (pc::stopRequests() > 0 && clientConnection != nullptr) clientConnection->abortFlag = true;
}

// The first byte of a TLS client's hello (a handshake record).
constexpr char kTlsHandshake = 0x16;

// Whether the client began with a TLS hello; waits for its first byte.
bool tlsHandshake() {
  char first = 0;
  tcpPeekChar(clientConnection, first);
  return clientConnection->result == 0 && first == kTlsHandshake;
}

// Reads, logs and dispatches the one request line.
void serveRequestLine() {
  tcpReadLine(clientConnection, requestLine);
  // A stop asked for during the wait is not held up by the request: the
  // loaded driver's wait ends at once (-9999), the resident program's after
  // its retries; either way the line read so far is not served.
  if (pc::stopRequests() > 0) stopServer();
  parseRequest();
  logEvent(listenAddress, requestLine);
  if (serveExtension()) return;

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
}

}  // namespace

bool waitForClient() {
  int16_t status = 0;
  tcpPollConnected(clientConnection, status);
  bool connected = clientConnection->connected;
  if (pc::keyPressed()) stopServer();
  return connected;
}

void parseRequest() {
  itemType = '1';
  selector.clear();
  searchWords.clear();
  size_t length = requestLine.length();
  size_t i = 1;
  if (length > 0 && requestLine[0] == '\t') {
    // What Gopher+ clients send first ("<TAB>$"): the start menu.
    i = 0;
  } else if (length == 1 && requestLine[0] == '/') {
    // What clients send for a URL that ends in "/": the start menu.
  } else if (length > 0) {
    itemType = requestLine[0];
  }
  while (i < length && requestLine[i] != '\t') selector.append(requestLine[i++]);
  for (++i; i < length; ++i) searchWords.append(requestLine[i]);
}

void serveOneRequest() {
  tcpNew(clientConnection);
  if (clientConnection == nullptr) {
    logEvent(ownAddress, "not enough memory");
    stopOnFailure(kExitMemory, "not enough memory for a connection");
  }
  checkedState = kTcpEstablished;
  replyAbandoned = false;
  beginReply();
  clientConnection->waitHook = abortOnStop;
  tcpListen(clientConnection, listenPort, listenAddress, false);
  if (clientConnection->handle < 0) {
    // Nothing would ever connect: stop where a service manager sees it.
    String255 text;
    tcpErrorText(clientConnection->handle, text);
    logEvent(ownAddress, text);
    String255 reason = "cannot listen at port ";
    reason.append(std::to_string(listenPort));
    reason.append(": ");
    reason.append(text);
    stopOnFailure(kExitNetwork, reason);
  }
  while (!waitForClient()) {
  }
  if (tlsHandshake()) {
    // Nothing here speaks TLS, and its hello holds no line end to wait for.
    logEvent(ownAddress, "TLS handshake refused");
  } else {
    serveRequestLine();
  }
  endReply();

  FlushBuffer(clientConnection);
  tcpDisconnect(clientConnection);
  tcpDispose(clientConnection);
  if (!changeDirectory(startDirectory)) {
    String255 reason = "the start directory ";
    reason.append(startDirectory);
    reason.append(" cannot be made current");
    stopOnFailure(kExitFiles, reason);
  }
}

void requestCycle() {
  for (;;) serveOneRequest();
}
