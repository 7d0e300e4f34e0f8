// The web pages of the gateway, written piece by piece as the lines of a
// Gopher reply arrive: a page's head, one piece per reply line, and the
// close. Every text that comes from the Gopher server is escaped; links
// lead either back to the gateway (items of its own Gopher server) or out,
// as gopher:// links or as the web links of "h" items, and never make the
// gateway talk to anyone else. Pure: no input or output.
#ifndef QUILLBANK_TOOLS_QBWEB_PAGES_H_
#define QUILLBANK_TOOLS_QBWEB_PAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qbweb {

// The one Gopher server of the gateway, as its menus name it.
struct GopherServer {
  std::string host;
  uint16_t port = 70;
};

// The fields of one menu line; missing fields are empty.
struct MenuItem {
  char type = 'i';
  std::string display;
  std::string selector;
  std::string host;
  std::string port;
};

// Splits a menu line at its TABs. A line without any TAB is a text line
// holding the whole line, unless it is an "i" or "3" line.
MenuItem parseMenuLine(std::string_view line);

// Gateway links for a selector of the gateway's own server.
std::string menuHref(std::string_view selector);
std::string documentHref(std::string_view selector);

// gopher://host:port/<type><selector>, with the selector percent-encoded.
std::string gopherUrl(std::string_view host, std::string_view port, char type,
                      std::string_view selector);

enum class PageKind { kMenu, kDocument };

// One page in the making. begin() first, then line() for each reply line
// until ended(), then finish().
class PageWriter {
 public:
  // `heading` is shown as the page's title; `source` is the gopher:// URL
  // of what the page shows.
  PageWriter(PageKind kind, GopherServer server, std::string heading, std::string source);

  std::string begin() const;
  // The HTML of one reply line (without its line end). The line "." ends
  // the reply: it and every line after it give nothing.
  std::string line(std::string_view reply_line);
  bool ended() const { return ended_; }
  // Closes the page; a non-empty `note` is shown below the reply (why it is
  // cut short, for example).
  std::string finish(std::string_view note) const;

 private:
  std::string menuEntry(const MenuItem& item) const;
  bool isOwnServer(const MenuItem& item) const;

  PageKind kind_;
  GopherServer server_;
  std::string heading_;
  std::string source_;
  bool ended_ = false;
  int entries_ = 0;
};

// A whole page that only says something: an error page, for example.
std::string messagePage(std::string_view heading, std::string_view text);

// A page with nothing but the form of the search `selector`.
std::string searchFormPage(std::string_view selector);

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_PAGES_H_
