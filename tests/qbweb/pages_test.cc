// The gateway's pages, made from fixture replies: escaping, the links of
// menu items, and documents with the server's dot-stuffing undone.
#include "tools/qbweb/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "tools/qbweb/html.h"

namespace qbweb {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Html, EscapesMarkupAndControlsAndReadsDosBytes) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & \"b\"\tc", "a &amp; &quot;b&quot;\tc"},
      {"\x1b[2J\x7f", "\xef\xbf\xbd[2J\xef\xbf\xbd"},
      {std::string_view("a\0b", 3),
       "a\xef\xbf\xbd"
       "b"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
      {"\x81"
       "ber \xb0\xdb",
       "über ░█"},              // DOS code page 437
      {"\xc0\xaf", "└»"},       // an overlong slash is no UTF-8
      {"\xed\xa0\x80", "φáÇ"},  // nor is a surrogate
      {"\xc3", "├"},            // nor a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(escapeHtml(c.in), c.out) << c.in;
}

TEST(Html, EveryByteOfADosTextIsOneCharacterOfItsOwn) {
  std::set<std::string> seen;
  for (int b = 0x80; b <= 0xff; ++b) {
    std::string one = escapeHtml(std::string(1, static_cast<char>(b)));
    EXPECT_TRUE(one.size() >= 2 && one.size() <= 3) << b;
    EXPECT_NE(one, "\xef\xbf\xbd") << b;
    EXPECT_TRUE(seen.insert(one).second) << b;
  }
}

TEST(Html, PercentEncodingKeepsOnlyUnreservedBytes) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"0DOCS\\ABOUT.TXT", "0DOCS%5CABOUT.TXT"},
      {"7C:\\FIND\tone two", "7C%3A%5CFIND%09one%20two"},
      {"a/b?c&d=e#f%+", "a%2Fb%3Fc%26d%3De%23f%25%2B"},
      {"-._~\xff", "-._~%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.in), c.out) << c.in;
}

// The HTML of a menu of the one line, on a gateway for gopher.example.org
// port 7070.
std::string menuLine(std::string_view line) {
  PageWriter page(PageKind::kMenu, {"gopher.example.org", 7070}, "Menu", "");
  return page.line(line);
}

TEST(MenuPage, EachItemTypeBecomesItsEntry) {
  struct Case {
    std::string_view line;
    std::string_view has;
    std::string_view lacks;
  } cases[] = {
      {"0About\t0DOCS\\ABOUT.TXT\tgopher.example.org\t7070",
       "<a href=\"/doc?s=0DOCS%5CABOUT.TXT\">About</a>", ""},
      {"1Documents\t1DOCS\tGopher.Example.ORG\t7070", "<a href=\"/menu?s=1DOCS\">Documents</a>",
       ""},
      {"1\t1DOCS\tgopher.example.org\t7070", "<a href=\"/menu?s=1DOCS\">1DOCS</a>", ""},
      {"7Find it\t7C:\\SEARCH\\FIND.BAT\tgopher.example.org\t7070",
       "<form action=\"/search\" method=\"get\">", ""},
      {"7Find it\t7C:\\SEARCH\\FIND.BAT\tgopher.example.org\t7070",
       "<input type=\"hidden\" name=\"s\" value=\"7C:\\SEARCH\\FIND.BAT\">", ""},
      {"iPlain <b>text</b>\tfake\t(NULL)\t0", "<div>Plain &lt;b&gt;text&lt;/b&gt;</div>", "<a "},
      {"3Not allowed\t\terror.host\t1", "<div class=\"e\">Not allowed</div>", "<a "},
      {"no tab at all", "<div>no tab at all</div>", ""},
      {"hWeb page\tURL:https://example.org/?a=1&b=2\tgopher.example.org\t7070",
       "<a href=\"https://example.org/?a=1&amp;b=2\">Web page</a>", ""},
      {"hRuns code\tURL:javascript:alert(1)\tgopher.example.org\t7070", "Runs code", "<a "},
      {"1Elsewhere\t1X\tother.example.org\t70", "<a href=\"gopher://other.example.org/11X\">",
       "/menu?"},
      {"0Other port\t0A B\tgopher.example.org\t7071",
       "<a href=\"gopher://gopher.example.org:7071/00A%20B\">", "/doc?"},
      {"1Odd host\t1X\tev\"il\t70", "Odd host", "<a "},
      {"9Binary\t9FILE.ZIP\tgopher.example.org\t7070", "Binary", "<a "},
      {"0\"><script>x()</script>\t0\"><script>\tgopher.example.org\t7070",
       "href=\"/doc?s=0%22%3E%3Cscript%3E\">&quot;&gt;&lt;script&gt;", "<script"},
  };
  for (const Case& c : cases) {
    std::string html = menuLine(c.line);
    EXPECT_THAT(html, HasSubstr(std::string(c.has))) << c.line;
    if (!c.lacks.empty()) {
      EXPECT_THAT(html, Not(HasSubstr(std::string(c.lacks)))) << c.line;
    }
  }
}

std::string renderReply(PageWriter& page, std::initializer_list<std::string_view> lines) {
  std::string html = page.begin();
  for (std::string_view l : lines) html += page.line(l);
  return html;
}

TEST(MenuPage, EndsAtTheFullStopAndSaysWhenEmpty) {
  PageWriter page(PageKind::kMenu, {"h", 70}, "Start <menu>", "gopher://h/1");
  std::string html = renderReply(page, {"iOne\t\th\t70", ".", "iAfter the end\t\th\t70"});
  EXPECT_TRUE(page.ended());
  html += page.finish({});
  EXPECT_THAT(html, HasSubstr("<title>Start &lt;menu&gt;</title>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"/\">Start menu</a>"));
  EXPECT_THAT(html, HasSubstr("name=\"viewport\""));
  EXPECT_THAT(html, HasSubstr("<div>One</div>"));
  EXPECT_THAT(html, Not(HasSubstr("After the end")));
  EXPECT_THAT(html, Not(HasSubstr("empty")));

  PageWriter empty(PageKind::kMenu, {"h", 70}, "Empty", "");
  EXPECT_THAT(renderReply(empty, {"."}) + empty.finish({}), HasSubstr("This menu is empty."));
}

TEST(DocumentPage, ShowsTheTextAsSentWithoutTheBlanksOfDotStuffing) {
  PageWriter page(PageKind::kDocument, {"h", 70}, "Doc", "");
  std::string html = renderReply(
      page, {"<script>alert(1)</script>", " .", " ..x", " not stuffed", "", "last", ".", "more"});
  EXPECT_TRUE(page.ended());
  html += page.finish({});
  EXPECT_THAT(html, HasSubstr("<pre>&lt;script&gt;alert(1)&lt;/script&gt;\n.\n..x\n not stuffed\n"
                              "\nlast\n</pre>"));
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  EXPECT_THAT(html, Not(HasSubstr("more")));
}

TEST(DocumentPage, ACutReplyEndsWithItsNote) {
  PageWriter page(PageKind::kDocument, {"h", 70}, "Doc", "");
  std::string html = renderReply(page, {"first"});
  EXPECT_FALSE(page.ended());
  html += page.finish("Cut <here>.");
  EXPECT_THAT(html, HasSubstr("first\n</pre>\n<p class=\"note\">Cut &lt;here&gt;.</p>"));
  EXPECT_THAT(html, HasSubstr("</body></html>"));
}

}  // namespace
}  // namespace qbweb
