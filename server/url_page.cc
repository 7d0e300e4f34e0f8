// The url extension: a page that sends a browser on to a "URL:" address.
#include "server/url_page.h"

#include "server/raw_reply.h"
#include "server/server_globals.h"

namespace {

// Goes into the refresh tag as the delay in seconds, leaving the reader that long to see the page
// before the browser moves on.
constexpr int kRedirectSeconds = 2;

// Folds only A to Z; any other byte, such as a digit or one above 127, comes back unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` must be given in lower case: a capital in it would never
// match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::string escaped(std::string_view text);

}  // namespace

// A scheme a browser follows without surprise, and nothing a browser would
// read other than as written.
bool linkableAddress(std::string_view address) {
  bool known = false;
  for (std::string_view scheme : {"http://", "https://", "gopher://", "gophers://"}) {
    known = known || (startsWithNoCase(address, scheme) && address.size() > scheme.size());
  }
  if (!known) return false;
  for (char c : address) {
    // As unsigned, bytes from 128 up compare above the blank and are accepted; where char is
    // signed they would be negative and refused.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 127) return false;
  }
  return true;
}

namespace {

// Quotes of both kinds are replaced too, because urlPage puts the result inside quoted attributes
// as well as in running text.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control bytes become references with their decimal number, so a tab is written with 9
        // and a DEL with 127.
        if (byte < ' ' || byte == 127) {
          out += "&#" + std::to_string(byte) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

bool urlRequest(std::string* address) {
  std::string_view line = requestLine;
  // Without a TAB, find gives npos and substr keeps the whole line.
  line = line.substr(0, line.find('\t'));
  for (std::string_view prefix : {"URL:", "hURL:"}) {
    if (line.starts_with(prefix)) {
      *address = std::string(line.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

std::string urlPage(std::string_view address) {
  std::string shown = escaped(address);
  // The test takes the raw address, not `shown`; both the refresh tag and the link hang on this
  // one answer, so they appear together or not at all.
  bool link = linkableAddress(address);
  std::string page =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<title>Link to " + shown + "</title>\r\n";
  if (link) {
    page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kRedirectSeconds) +
            "; url=" + shown + "\">\r\n";
  }
  page += "</head>\r\n<body>\r\n";
  if (link) {
    page += "<p>This item leads out of Gopherspace, to <a href=\"" + shown + "\">" + shown +
            "</a>.</p>\r\n<p>Your browser should take you there in a moment; if it does not, "
            "follow the link.</p>\r\n";
  } else {
    page +=
        "<p>This item names the address " + shown + ", which this server does not link to.</p>\r\n";
  }
  page += "</body>\r\n</html>\r\n";
  return page;
}

void serveUrlPage(std::string_view address) { static_cast<void>(sendRawBlock(urlPage(address))); }
