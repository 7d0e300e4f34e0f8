// The page of a "URL:" selector: what a client that does not know the
// convention gets when it asks the server for such an item.
#ifndef QUILLBANK_SERVER_URL_PAGE_H_
#define QUILLBANK_SERVER_URL_PAGE_H_

#include <string>
#include <string_view>

// True when the request line names an address by the convention
// ("URL:<address>" or "hURL:<address>", up to the TAB); the address goes to
// *address, else *address is unchanged.
bool urlRequest(std::string* address);

// Whether the page for `address` links and redirects to it: an address of
// http:, https:, gopher: or gophers: without blanks or control characters.
bool linkableAddress(std::string_view address);

// The HTML page for `address`, with every character that HTML gives a
// meaning written as a reference. Only an address of http:, https:, gopher:
// or gophers: without blanks or control characters is linked and
// redirected to; any other is only shown.
std::string urlPage(std::string_view address);

// Sends urlPage for the requested address as bytes (no "." line).
void serveUrlPage(std::string_view address);

#endif  // QUILLBANK_SERVER_URL_PAGE_H_
