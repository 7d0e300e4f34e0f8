// The HTTP side of qbweb: answers GET and HEAD requests with pages made
// from the replies of its one Gopher server, streamed as the reply's lines
// arrive. No request can make it connect anywhere else.
//
//   /                    the start menu (the empty request line)
//   /menu?s=SELECTOR     a menu
//   /doc?s=SELECTOR      a document
//   /search?s=SELECTOR&q=WORDS   the result of a search (a menu); without
//                        q, the search's form
//
// Links add t (the title of the page they open) and u and ut (the selector
// and title of the menu its way up leads to).
#ifndef QUILLBANK_TOOLS_QBWEB_GATEWAY_H_
#define QUILLBANK_TOOLS_QBWEB_GATEWAY_H_

#include <string>

#include "tools/qbweb/gopher_client.h"
#include "tools/qbweb/pages.h"

namespace qbweb {

struct GatewayOptions {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8070;
  GopherServer gopher{"127.0.0.1", 70};
  GopherLimits limits;
  // Connections at once, in all and from one client address; more are
  // refused at once.
  int maxClients = 1000;
  int maxPerClient = 32;
  // Pages fetched from the Gopher server at once; more get 503.
  int maxPages = 64;
  // The longest a request head (request line and header lines) may take to
  // arrive.
  int headTimeoutMs = 5000;
};

// Serves until SIGINT or SIGTERM arrives; the program's exit code (1 when
// the Gopher server's host does not resolve or the listen fails, with a
// line on standard error).
int runGateway(const GatewayOptions& options);

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_GATEWAY_H_
