// A Gopher+ client's first request, answered with the plain menu in the
// smallest form such a client accepts.
#include "server/gopher_plus.h"

#include "server/documents.h"
#include "server/reply.h"
#include "server/server_globals.h"

bool gopherPlusMenuRequest() { return itemType == '1' && searchWords == "$"; }

void serveGopherPlusMenu() {
  sendReplyLine("+-1");
  serveMenu("+INFO: ");
}
