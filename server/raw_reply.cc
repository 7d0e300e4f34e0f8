// Byte replies: the files extension and the pages made by the server.
#include "server/raw_reply.h"

#include "platform/console.h"
#include "platform/dos.h"
#include "server/dos_paths.h"
#include "server/event_log.h"
#include "server/held_back.h"
#include "server/reply.h"
#include "server/server_globals.h"
#include "server/stop.h"
#include "tcp/tcp.h"

bool sendRawBlock(std::string_view bytes) {
  if (replyAbandoned) return false;
  tcpWrite(clientConnection, bytes.data(), static_cast<int32_t>(bytes.size()));
  TcpState state = 0;
  tcpGetState(clientConnection, state);
  // Only a failed connection is worth a check's log lines here: TCPCheck
  // then logs it and gives up the reply without its pause.
  if (state == kTcpLastAck) TCPCheck(clientConnection);
  if (pc::stopRequests() > 1) stopServer();
  return !replyAbandoned;
}

void serveRawFile(const String255& path) {
  String255 full = expandPath(path);
  uint8_t savedMode = pc::fileMode();
  pc::setFileMode(0);  // read-only: serving needs no write permission
  pc::ByteFile file;
  bool opened = pc::openFile(file, full) == pc::kDosOk;
  pc::setFileMode(savedMode);
  if (opened && heldBack(file)) {
    static_cast<void>(pc::closeFile(file));
    opened = false;
  }
  if (!opened) {
    String255 text = "Cannot open file ";
    text.append(full);
    logEvent(ownAddress, text);
    return;
  }
  char block[kTcpBufferSize];
  for (;;) {
    uint32_t got = 0;
    if (pc::readFile(file, block, sizeof block, got) != pc::kDosOk) {
      logEvent(ownAddress, "Read error");
      break;
    }
    if (got == 0 || !sendRawBlock(std::string_view(block, got))) break;
  }
  static_cast<void>(pc::closeFile(file));  // read-only: nothing is lost at close
}
