/*
 * Builds the HTML pages: a PageWriter turns a reply into a page line by line, and free functions
 * make the search form and the message pages. begin opens the wrapper that finish closes, so they
 * are called once each around the calls of line. Between lines the writer keeps whether the "."
 * has come, how many entries there were and which coding the text is in. Menu lines go through
 * parseMenuLine to menuEntry, which decides between a link into the site, a link elsewhere and
 * bare text.
 */
#include "tools/qbweb/pages.h"

#include <utility>

#include "tools/qbweb/html.h"

namespace qbweb {

namespace {

// Plain, and narrow enough for a phone: text wraps instead of scrolling.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark}"
    "body{margin:0 auto;max-width:52rem;padding:.5rem 1rem 2rem;"
    "font:1rem/1.45 system-ui,sans-serif}"
    "nav{display:flex;flex-wrap:wrap;gap:.25rem 1rem;align-items:baseline;"
    "border-bottom:1px solid #8886;padding:.25rem 0 .5rem;font-size:.9rem}"
    "nav .src{color:#888;overflow-wrap:anywhere}"
    "h1{font-size:1.25rem;margin:.75rem 0;overflow-wrap:anywhere}"
    "pre,.menu{font:.92rem/1.45 ui-monospace,monospace}"
    "pre,.menu div{white-space:pre-wrap;overflow-wrap:anywhere;margin:0}"
    ".menu div{min-height:1.45em}"
    ".menu a{display:inline-block;padding:.1rem 0}"
    ".k{display:inline-block;min-width:6ch;color:#888;font-size:.8rem}"
    ".e{color:#c22}"
    "form{display:flex;flex-wrap:wrap;gap:.3rem .6rem;margin:.3rem 0;align-items:center}"
    ".f{display:flex;gap:.4rem;flex:1 1 16rem;max-width:28rem}"
    "input[type=search]{flex:1;min-width:0;font:inherit;padding:.2rem .4rem}"
    "button{font:inherit}"
    ".note{margin-top:1rem;padding:.4rem .6rem;border-left:3px solid #d80;font-family:sans-serif}";

// The head of a page: its title, the way to the start menu and, off the
// start menu, the way up.
std::string pageStart(std::string_view heading, std::string_view source, const MenuRef* up) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  out += escapeHtml(heading);
  out += "</title><style>";
  out += kStyle;
  out += "</style></head>\n<body><nav><a href=\"/\">Start menu</a>";
  if (up != nullptr) {
    // An empty selector stands for the start menu, which has the plain address "/".
    std::string href = up->selector.empty() ? "/" : menuHref(up->selector, up->title);
    // The address is percent-encoded already but still needs escaping, since the "&" between its
    // parameters must be written as an entity in an attribute.
    out += " <a href=\"" + escapeHtml(href) + "\" rel=\"up\">Up" +
           (up->title.empty() ? std::string() : ": " + escapeHtml(up->title)) + "</a>";
  }
  if (!source.empty()) {
    out += " <span class=\"src\">";
    out += escapeHtml(source);
    out += "</span>";
  }
  out += "</nav>\n<h1>";
  out += escapeHtml(heading);
  out += "</h1>\n";
  return out;
}

constexpr std::string_view kPageEnd = "</body></html>\n";

std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escapeHtml(value) +
         "\">";
}

// The words' field is named by the item's text, which stands beside it, so
// that the text and the field can wrap apart on a narrow screen. The form
// carries the search's title and its menu to the results.
std::string searchForm(std::string_view selector, std::string_view label, const MenuRef& up,
                       std::string_view words = {}) {
  // Used twice below, as visible text and inside the quoted aria-label; the escaping covers both
  // places.
  std::string text = escapeHtml(label);
  std::string out =
      "<form action=\"/search\" method=\"get\"><span class=\"k\">search</span> <span>" + text +
      "</span>" + hidden("s", selector);
  if (!label.empty()) out += hidden("t", label);
  out += hidden("u", up.selector);
  if (!up.title.empty()) out += hidden("ut", up.title);
  out += "<span class=\"f\"><input type=\"search\" name=\"q\" aria-label=\"" + text + "\"";
  if (!words.empty()) out += " value=\"" + escapeHtml(words) + "\"";
  out += "><button type=\"submit\">Search</button></span></form>";
  return out;
}

bool isDigits(std::string_view s) {
  // Refusing empty text and more than five digits keeps std::stoul in isOwnServer from throwing.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Host names, IPv4 addresses and bracketed IPv6 addresses; anything else
// cannot be put into a URL without changing what it points to.
bool isPlainHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    // "[]" has only two characters and is refused; for "[::1]" the loop looks at "::1". Without
    // brackets an IPv6 address fails below, because ":" is not accepted there.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale; bytes above 127 have to match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The address of a web link of an "h" item, or empty when the item is no
// web link or its scheme could run anything in the browser.
std::string_view webAddress(std::string_view selector) {
  constexpr std::string_view kPrefix = "URL:";
  if (selector.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view url = selector.substr(kPrefix.size());
  for (std::string_view scheme : {"http://", "https://", "gopher://"}) {
    if (url.size() > scheme.size() && equalsIgnoringCase(url.substr(0, scheme.size()), scheme)) {
      return url;
    }
  }
  return {};
}

// A short word for the kind of an item.
std::string_view kindLabel(char type) {
  switch (type) {
    case '0':
      return "text";
    case '1':
      return "menu";
    case '7':
      return "search";
    case 'h':
      return "web";
    case '8':
      return "telnet";
    case 'T':
      return "tn3270";
    default:
      return "item";
  }
}

// Puts label and body in as they are, so the caller must have escaped them.
std::string entry(std::string_view label, std::string_view body) {
  return "<div><span class=\"k\">" + std::string(label) + "</span> " + std::string(body) +
         "</div>\n";
}

}  // namespace

MenuItem parseMenuLine(std::string_view line) {
  MenuItem item;
  if (line.empty()) {
    return item;
  }
  // A line without a tab is shown whole as text under the default type, so that its first letter
  // is not lost. Types i and 3 need no other fields, so "iHello" still becomes type i with
  // "Hello".
  if (line.find('\t') == std::string_view::npos && line[0] != 'i' && line[0] != '3') {
    item.display = std::string(line);
    return item;
  }
  item.type = line[0];
  std::string* fields[] = {&item.display, &item.selector, &item.host, &item.port};
  std::string_view rest = line.substr(1);
  // For "1Docs", "1C:\DOCS", "host" and "70" joined by tabs, the type is 1, the display "Docs",
  // and the selector keeps its own leading 1. A short line leaves the later fields empty, and
  // whatever follows a fourth tab is dropped.
  for (std::string* field : fields) {
    size_t tab = rest.find('\t');
    *field = std::string(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return item;
}

namespace {

std::string href(std::string_view page, std::string_view selector, std::string_view title,
                 const MenuRef* up) {
  // Selector "1C:\DOCS" and title "Docs" on "/menu" give "/menu?s=1C%3A%5CDOCS&t=Docs". The result
  // is a bare URL, so whoever puts it into an attribute has to escape it.
  std::string out = std::string(page) + "?s=" + percentEncode(selector);
  if (!title.empty()) out += "&t=" + percentEncode(title);
  if (up != nullptr) {
    out += "&u=" + percentEncode(up->selector);
    if (!up->title.empty()) out += "&ut=" + percentEncode(up->title);
  }
  return out;
}

}  // namespace

MenuRef parentMenu(std::string_view selector) {
  // The first character is the item type, not part of the path. "0C:\DOCS\A.TXT" becomes
  // "C:\DOCS\A.TXT", is cut to "C:\DOCS" and returned as "1C:\DOCS", a menu. "1C:\DOCS\" loses its
  // last backslash, is cut to "C:" and so leads to the start menu, an empty reference.
  std::string_view path = selector.empty() ? selector : selector.substr(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  size_t cut = path.rfind('\\');
  if (cut == std::string_view::npos) return {};
  path = path.substr(0, cut);
  // A drive's top ("C:") is where the start menu is.
  if (path.empty() || path.back() == ':') return {};
  return {"1" + std::string(path), {}};
}

std::string menuHref(std::string_view selector, std::string_view title, const MenuRef* up) {
  return href("/menu", selector, title, up);
}

std::string documentHref(std::string_view selector, std::string_view title, const MenuRef* up) {
  return href("/doc", selector, title, up);
}

std::string gopherUrl(std::string_view host, std::string_view port, char type,
                      std::string_view selector) {
  // An IPv6 address needs brackets so that its colons are not read as the start of the port.
  // Finding a colon also proves that host is not empty, which front() requires.
  bool bare_ipv6 = host.find(':') != std::string_view::npos && host.front() != '[';
  std::string url =
      "gopher://" + std::string(bare_ipv6 ? "[" : "") + std::string(host) + (bare_ipv6 ? "]" : "");
  // 70 is the default port of Gopher URLs and can be left out.
  if (!port.empty() && port != "70") url += ":" + std::string(port);
  url += "/";
  // The type is a byte taken from a menu line and could be any character, so it is encoded like
  // the selector.
  url += percentEncode(std::string_view(&type, 1));
  url += percentEncode(selector);
  return url;
}

PageWriter::PageWriter(PageKind kind, GopherServer server, PagePlace place)
    : kind_(kind), server_(std::move(server)), place_(std::move(place)) {}

std::string PageWriter::begin() const {
  std::string out = pageStart(place_.title, place_.source, place_.isStart ? nullptr : &place_.up);
  // The form stands in a block of its own, ahead of the entries, so the reader can change the
  // words even when nothing was found.
  if (place_.isResults) {
    out += "<div class=\"menu\">" +
           searchForm(place_.searchSelector, place_.searchLabel, place_.up, place_.searchWords) +
           "</div>\n";
  }
  return out + (kind_ == PageKind::kMenu ? "<div class=\"menu\">\n" : "<pre>");
}

std::string PageWriter::text(std::string_view bytes) {
  // The first text with a byte above 127 settles the coding for the page, because earlier lines
  // may be with the browser already and cannot be read again. After kDos, a later line that would
  // pass for UTF-8 is still read as code page 437. After kUtf8, kAuto still checks each text, so
  // one that is not valid falls back by itself.
  if (coding_ == Coding::kUndecided && !isAscii(bytes)) {
    coding_ = isUtf8(bytes) ? Coding::kUtf8 : Coding::kDos;
  }
  return escapeHtml(bytes, coding_ == Coding::kDos ? TextCoding::kDos : TextCoding::kAuto);
}

std::string PageWriter::line(std::string_view replyLine) {
  // Whatever the server sends after the "." is dropped.
  if (ended_) return {};
  if (replyLine == ".") {
    ended_ = true;
    return {};
  }
  ++entries_;
  if (kind_ == PageKind::kMenu) return menuEntry(parseMenuLine(replyLine));
  // The server puts a blank in front of every line that begins with ".".
  if (replyLine.size() >= 2 && replyLine[0] == ' ' && replyLine[1] == '.') {
    // " .profile" is shown as ".profile". This comes after the test for the end, so a document
    // line sent as " ." shows a single dot and does not end the page.
    replyLine.remove_prefix(1);
  }
  return text(replyLine) + "\n";
}

std::string PageWriter::finish(std::string_view note) const {
  std::string out;
  if (kind_ == PageKind::kMenu) {
    // Counts lines, not links, so a menu of nothing but text is not called empty.
    if (entries_ == 0) out += "<div>This menu is empty.</div>\n";
    out += "</div>\n";
  } else {
    out += "</pre>\n";
  }
  if (!note.empty()) out += "<p class=\"note\">" + escapeHtml(note) + "</p>\n";
  out += kPageEnd;
  return out;
}

bool PageWriter::isOwnServer(const MenuItem& item) const {
  if (item.host.empty() && item.port.empty()) return true;
  // isDigits has to come first, since std::stoul throws on text that is no number. Comparing as
  // numbers makes "070" equal to 70.
  return equalsIgnoringCase(item.host, server_.host) && isDigits(item.port) &&
         std::stoul(item.port) == server_.port;
}

std::string PageWriter::menuEntry(const MenuItem& item) {
  std::string shown = text(item.display.empty() ? item.selector : item.display);
  auto link = [](std::string_view to, std::string_view html) {
    // Escapes the address only; html has to be escaped already, as shown is.
    return "<a href=\"" + escapeHtml(to) + "\">" + std::string(html) + "</a>";
  };
  // The unescaped twin of shown, for addresses and forms, which do their own encoding; passing
  // shown there would escape it twice.
  std::string_view title = item.display.empty() ? item.selector : item.display;
  switch (item.type) {
    case 'i':
      return "<div>" + text(item.display) + "</div>\n";
    case '3':
      return "<div class=\"e\">" + text(item.display) + "</div>\n";
    case 'h':
      // An h item without a usable web address falls through to the server checks below: on our
      // own server it ends as plain text, elsewhere it can still get a gopher link.
      if (std::string_view url = webAddress(item.selector); !url.empty()) {
        return entry("web", link(url, shown));
      }
      break;
    case '8':
    case 'T':
      // Sessions on a terminal: the address a terminal program opens, with
      // the login name the selector gives.
      if (isPlainHost(item.host) && isDigits(item.port)) {
        std::string url = item.type == '8' ? "telnet://" : "tn3270://";
        // Encoding keeps an "@", ":" or "/" in the login name from changing which host the address
        // points to: "a@b" is written as "a%40b".
        if (!item.selector.empty()) url += percentEncode(item.selector) + "@";
        url += item.host + ":" + item.port;
        return entry(kindLabel(item.type),
                     link(url, shown) + " <span class=\"k\">" + escapeHtml(item.host) + "</span>");
      }
      return entry(kindLabel(item.type), shown);
    default:
      break;
  }
  if (isOwnServer(item)) {
    switch (item.type) {
      case '0':
        // itemsUp travels in the link, so the page it opens can offer a way back up to the right
        // menu.
        return entry("text", link(documentHref(item.selector, title, &place_.itemsUp), shown));
      case '1':
        return entry("menu", link(menuHref(item.selector, title, &place_.itemsUp), shown));
      case '7':
        return "<div>" + searchForm(item.selector, title, place_.itemsUp) + "</div>\n";
      default:
        // The server serves nothing else, so there is nothing to link to.
        return entry(kindLabel(item.type), shown);
    }
  }
  // Host and port go into the address unencoded, so both must pass the checks; otherwise the item
  // is shown without a link.
  if (isPlainHost(item.host) && isDigits(item.port)) {
    return entry(kindLabel(item.type),
                 link(gopherUrl(item.host, item.port, item.type, item.selector), shown) +
                     " <span class=\"k\">" + escapeHtml(item.host) + "</span>");
  }
  return entry(kindLabel(item.type), shown);
}

std::string messagePage(std::string_view heading, std::string_view text) {
  return pageStart(heading, {}, nullptr) + "<p>" + escapeHtml(text) + "</p>\n" +
         std::string(kPageEnd);
}

std::string notFoundPage() {
  return messagePage("Not found", "There is no such page on this site.");
}

std::string searchFormPage(std::string_view selector, std::string_view title, const MenuRef& up) {
  std::string heading = title.empty() ? "Search" : std::string(title);
  return pageStart(heading, {}, &up) + searchForm(selector, title, up) + "\n" +
         std::string(kPageEnd);
}

}  // namespace qbweb
