// The one Gopher+ request that plain menus do not answer: a Gopher+
// client's first request, the attributes of a menu's items ("<TAB>$").
// Such a client shows nothing unless the reply is in the Gopher+ form;
// with it, the client goes on as with any plain server.
#ifndef QUILLBANK_SERVER_GOPHER_PLUS_H_
#define QUILLBANK_SERVER_GOPHER_PLUS_H_

// True when the request asks for a menu's item attributes: type "1" (a
// line that begins with a TAB is one) with the search words "$".
bool gopherPlusMenuRequest();

// The menu in the Gopher+ form: the line "+-1" (a reply that ends with a
// "." line), then each menu line behind "+INFO: ", then ".".
void serveGopherPlusMenu();

#endif  // QUILLBANK_SERVER_GOPHER_PLUS_H_
