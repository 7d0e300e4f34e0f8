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

// A menu of the gateway's own server as a page names it: its selector and
// the display text of the menu line that leads to it (empty when unknown).
struct MenuRef {
  std::string selector;
  std::string title;
};

// The menu a selector's DOS path lies in ("1DOCS" for "0DOCS\ABOUT.TXT");
// the start menu (an empty selector) for a path at the top.
MenuRef parentMenu(std::string_view selector);

// Gateway links for a selector of the gateway's own server. `title` names
// the page it opens and `up` the menu its way up leads to; both travel in
// the link, as t, u and ut, since no Gopher reply says them.
std::string menuHref(std::string_view selector, std::string_view title = {},
                     const MenuRef* up = nullptr);
std::string documentHref(std::string_view selector, std::string_view title = {},
                         const MenuRef* up = nullptr);

// gopher://host:port/<type><selector>, with the selector percent-encoded.
std::string gopherUrl(std::string_view host, std::string_view port, char type,
                      std::string_view selector);

enum class PageKind { kMenu, kDocument };

// Where a page stands in the site.
struct PagePlace {
  std::string title;   // the page's title and heading
  std::string source;  // the gopher:// URL of what the page shows
  bool isStart = false;
  MenuRef up;  // where the page's way up leads (not shown on the start menu)
  // What the page's own links give as their way up: the page itself for a
  // menu, the menu of the search for a search's results.
  MenuRef itemsUp;
  // A search's results keep their search box: its selector, the display
  // text of its menu line and the words.
  bool isResults = false;
  std::string searchSelector;
  std::string searchLabel;
  std::string searchWords;
};

// One page in the making. begin() first, then line() for each reply line
// until ended(), then finish().
class PageWriter {
 public:
  PageWriter(PageKind kind, GopherServer server, PagePlace place);

  std::string begin() const;
  // The HTML of one reply line (without its line end). The line "." ends
  // the reply: it and every line after it give nothing.
  std::string line(std::string_view replyLine);
  bool ended() const { return ended_; }
  // Closes the page; a non-empty `note` is shown below the reply (why it is
  // cut short, for example).
  std::string finish(std::string_view note) const;

 private:
  std::string menuEntry(const MenuItem& item);
  bool isOwnServer(const MenuItem& item) const;
  // The first line that is not plain ASCII decides how the whole reply is
  // read: as UTF-8 when that line is, else as code page 437 from there on.
  std::string text(std::string_view bytes);

  PageKind kind_;
  GopherServer server_;
  PagePlace place_;
  bool ended_ = false;
  int entries_ = 0;
  enum class Coding { kUndecided, kUtf8, kDos } coding_ = Coding::kUndecided;
};

// A whole page that only says something: an error page, for example.
std::string messagePage(std::string_view heading, std::string_view text);

// The one page for anything that is not there: a missing menu, a missing
// document, an address the gateway does not serve.
std::string notFoundPage();

// A page with nothing but the form of the search `selector`; `title` is the
// display text of its menu line, `up` the menu it was found in.
std::string searchFormPage(std::string_view selector, std::string_view title, const MenuRef& up);

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_PAGES_H_
