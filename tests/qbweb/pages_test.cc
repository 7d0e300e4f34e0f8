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
  // Some strings are split after a hex escape because C++ takes in every hex digit that follows:
  // "\xbdb" would be a single escape. The case with the zero byte gives its length of 3, as the
  // view would otherwise stop after "a".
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
      // One byte that is no UTF-8 makes the whole text DOS: ╔╗ alone would
      // pass for UTF-8.
      {"\xc9\xbb \xb3", "╔╗ │"},
  };
  // Control bytes such as 1Bh and 7Fh become U+FFFD (EF BF BD), while TAB passes. Text that is
  // valid UTF-8 is left alone apart from the escapes; otherwise its high bytes are read as code
  // page 437.
  for (const Case& c : cases) EXPECT_EQ(escapeHtml(c.in), c.out) << c.in;
}

TEST(Html, ADosTextIsReadAsDosWhateverItsBytes) {
  // C9 BB is also the valid UTF-8 form of one letter, U+027B. Only the caller can know that it was
  // meant as two box characters, hence the explicit kDos here and the unchanged bytes without it.
  EXPECT_EQ(escapeHtml("\xc9\xbb", TextCoding::kDos), "╔╗");
  EXPECT_EQ(escapeHtml("\xc9\xbb"), "\xc9\xbb");
  EXPECT_TRUE(isUtf8("caf\xc3\xa9"));
  EXPECT_FALSE(isUtf8("caf\x82"));
  EXPECT_FALSE(isAscii("caf\xc3\xa9"));
}

TEST(Html, EveryByteOfADosTextIsOneCharacterOfItsOwn) {
  std::set<std::string> seen;
  for (int b = 0x80; b <= 0xff; ++b) {
    // A single byte from 80h up is never valid UTF-8 by itself, so the DOS reading is reached
    // without asking for kDos.
    std::string one = escapeHtml(std::string(1, static_cast<char>(b)));
    // Two or three bytes is the UTF-8 length of these characters; more would mean an entity or
    // several characters. The set then shows that no two bytes share a character, so nothing is
    // lost in the page.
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
  // A blank becomes %20, not "+", and a real "+" becomes %2B, so the two cannot be confused in a
  // query. Hex digits are upper case.
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.in), c.out) << c.in;
}

PagePlace place(std::string title, std::string source = {}) {
  PagePlace p;
  p.title = std::move(title);
  p.source = std::move(source);
  return p;
}

// The HTML of a menu of the one line, on a gateway for gopher.example.org
// port 7070; the menu is "1M", titled "Menu".
std::string menuLine(std::string_view line) {
  // itemsUp is what the items carry as their way back: it comes out as u=1M and ut=Menu in each
  // link to the gateway's own pages. line is called without begin, so the result has none of the
  // page's navigation links and a case can demand that no "<a " occurs.
  PagePlace p = place("Menu");
  p.itemsUp = {"1M", "Menu"};
  PageWriter page(PageKind::kMenu, {"gopher.example.org", 7070}, p);
  return page.line(line);
}

TEST(MenuPage, EachItemTypeBecomesItsEntry) {
  struct Case {
    std::string_view line;
    // has must occur in the line's HTML and lacks must not. For an item that gets no link, has is
    // only the label and lacks is "<a ": the text stays readable although nothing can be clicked.
    std::string_view has;
    std::string_view lacks;
  } cases[] = {
      {"0About\t0DOCS\\ABOUT.TXT\tgopher.example.org\t7070",
       "<a href=\"/doc?s=0DOCS%5CABOUT.TXT&amp;t=About&amp;u=1M&amp;ut=Menu\">About</a>", ""},
      {"1Documents\t1DOCS\tGopher.Example.ORG\t7070",
       "<a href=\"/menu?s=1DOCS&amp;t=Documents&amp;u=1M&amp;ut=Menu\">Documents</a>", ""},
      {"1\t1DOCS\tgopher.example.org\t7070", "<a href=\"/menu?s=1DOCS&amp;t=1DOCS&amp;u=1M", ""},
      {"1Caf\x82 \xc9\xcd\xbb\t1X\tgopher.example.org\t7070",
       "&amp;t=Caf%82%20%C9%CD%BB&amp;u=1M&amp;ut=Menu\">Café ╔═╗</a>", ""},
      {"7Find it\t7C:\\SEARCH\\FIND.BAT\tgopher.example.org\t7070",
       "<form action=\"/search\" method=\"get\">", ""},
      {"7Find it\t7C:\\SEARCH\\FIND.BAT\tgopher.example.org\t7070",
       "<input type=\"hidden\" name=\"s\" value=\"7C:\\SEARCH\\FIND.BAT\"><input type=\"hidden\" "
       "name=\"t\" value=\"Find it\"><input type=\"hidden\" name=\"u\" value=\"1M\">",
       ""},
      {"8Library\t\tlib.example.org\t23", "<a href=\"telnet://lib.example.org:23\">Library</a>",
       "gopher://"},
      {"8Guest login\tguest me\tgopher.example.org\t7070",
       "<a href=\"telnet://guest%20me@gopher.example.org:7070\">", "/menu?"},
      {"TMainframe\t\tibm.example.org\t2323", "<a href=\"tn3270://ibm.example.org:2323\">",
       "gopher://"},
      {"8Odd\t\tev\"il\t23", "Odd", "<a "},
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
       "href=\"/doc?s=0%22%3E%3Cscript%3E&amp;t=%22%3E%3Cscript%3Ex%28%29%3C%2Fscript%3E&amp;",
       "<script"},
  };
  for (const Case& c : cases) {
    std::string html = menuLine(c.line);
    EXPECT_THAT(html, HasSubstr(std::string(c.has))) << c.line;
    // Every string contains the empty string, so an empty lacks would always fail the check below;
    // it means that the case has nothing to exclude.
    if (!c.lacks.empty()) {
      EXPECT_THAT(html, Not(HasSubstr(std::string(c.lacks)))) << c.line;
    }
  }
}

// Renders the page's start and the given lines but not its end. The page comes by reference so
// that the test can still ask ended and call finish on it.
std::string renderReply(PageWriter& page, std::initializer_list<std::string_view> lines) {
  std::string html = page.begin();
  for (std::string_view l : lines) html += page.line(l);
  return html;
}

TEST(MenuPage, EndsAtTheFullStopAndSaysWhenEmpty) {
  PagePlace start = place("Start <menu>", "gopher://h/1");
  // The start menu has nothing above it, so this flag is what keeps the rel="up" link out, as
  // checked below.
  start.isStart = true;
  PageWriter page(PageKind::kMenu, {"h", 70}, start);
  // The line after "." must leave no trace: ended is true from the full stop on, and line gives
  // nothing more for the page.
  std::string html = renderReply(page, {"iOne\t\th\t70", ".", "iAfter the end\t\th\t70"});
  EXPECT_TRUE(page.ended());
  html += page.finish({});
  EXPECT_THAT(html, HasSubstr("<title>Start &lt;menu&gt;</title>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"/\">Start menu</a>"));
  EXPECT_THAT(html, Not(HasSubstr("rel=\"up\"")));
  EXPECT_THAT(html, HasSubstr("name=\"viewport\""));
  EXPECT_THAT(html, HasSubstr("<div>One</div>"));
  EXPECT_THAT(html, Not(HasSubstr("After the end")));
  EXPECT_THAT(html, Not(HasSubstr("empty")));

  PageWriter empty(PageKind::kMenu, {"h", 70}, place("Empty"));
  EXPECT_THAT(renderReply(empty, {"."}) + empty.finish({}), HasSubstr("This menu is empty."));
}

TEST(DocumentPage, ShowsTheTextAsSentWithoutTheBlanksOfDotStuffing) {
  PageWriter page(PageKind::kDocument, {"h", 70}, place("Doc"));
  // Only a blank directly before a dot is taken off: " ." becomes "." and " ..x" becomes "..x",
  // while " not stuffed" keeps its blank. An empty line stays a line, and "." alone ends the text.
  std::string html = renderReply(
      page, {"<script>alert(1)</script>", " .", " ..x", " not stuffed", "", "last", ".", "more"});
  EXPECT_TRUE(page.ended());
  html += page.finish({});
  EXPECT_THAT(html, HasSubstr("<pre>&lt;script&gt;alert(1)&lt;/script&gt;\n.\n..x\n not stuffed\n"
                              "\nlast\n</pre>"));
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  EXPECT_THAT(html, Not(HasSubstr("more")));
}

TEST(DocumentPage, TheFirstLineThatIsNotAsciiDecidesForTheWholeText) {
  struct Case {
    std::initializer_list<std::string_view> lines;
    std::string_view shown;
  } cases[] = {
      // A DOS box: its last line alone would pass for UTF-8.
      {{"plain", "\xc9\xcd\xcd\xbb", "\xba  \xba", "\xc8\xbc"}, "plain\n╔══╗\n║  ║\n╚╝\n"},
      {{"caf\xc3\xa9", "\xe2\x95\x94\xe2\x95\x97"}, "café\n╔╗\n"},
      // A UTF-8 text with a stray byte: only that line is DOS.
      {{"caf\xc3\xa9", "\x82t\x82"}, "café\nété\n"},
  };
  for (const Case& c : cases) {
    // Each case needs a new writer, since the coding settled by one text's first line beyond ASCII
    // holds for its later lines. In the first case C9 is followed by CD, which is no UTF-8, so the
    // later C8 BC is read as DOS too.
    PageWriter page(PageKind::kDocument, {"h", 70}, place("Doc"));
    std::string html = renderReply(page, c.lines);
    EXPECT_THAT(html, HasSubstr("<pre>" + std::string(c.shown))) << *c.lines.begin();
  }
}

TEST(Page, AWayUpOffTheStartMenuAndResultsKeepTheirSearchBox) {
  PagePlace p = place("Notes", "gopher://h/11DOCS%5CNOTES");
  // A known parent gives two links, the start menu and the parent, and only the parent is marked
  // rel="up".
  p.up = {"1DOCS", "Documents"};
  EXPECT_THAT(PageWriter(PageKind::kMenu, {"h", 70}, p).begin(),
              HasSubstr("<a href=\"/\">Start menu</a> <a href=\"/menu?s=1DOCS&amp;t=Documents\" "
                        "rel=\"up\">Up: Documents</a>"));
  // Without a parent, the start menu itself becomes the way up, and it is the only link of the
  // two.
  p.up = {};
  EXPECT_THAT(PageWriter(PageKind::kDocument, {"h", 70}, p).begin(),
              HasSubstr("<a href=\"/\" rel=\"up\">Up</a>"));

  // A results page repeats the search form with the words already in it. It also passes its own
  // parent on as u and ut, so the next search from this page keeps the same way up.
  PagePlace results = place("Find it: two <words>");
  results.isResults = true;
  results.searchSelector = "7FIND.BAT";
  results.searchLabel = "Find it";
  results.searchWords = "two <words>";
  results.up = {"1DOCS", "Documents"};
  std::string html = PageWriter(PageKind::kMenu, {"h", 70}, results).begin();
  EXPECT_THAT(html, HasSubstr("name=\"s\" value=\"7FIND.BAT\""));
  EXPECT_THAT(html, HasSubstr("name=\"u\" value=\"1DOCS\"><input type=\"hidden\" name=\"ut\" "
                              "value=\"Documents\">"));
  EXPECT_THAT(html, HasSubstr("name=\"q\" aria-label=\"Find it\" "
                              "value=\"two &lt;words&gt;\">"));
}

TEST(Page, TheParentOfASelectorIsTheMenuOfItsFolder) {
  struct Case {
    std::string_view selector, parent;
  } cases[] = {
      {"0DOCS\\ABOUT.TXT", "1DOCS"},
      {"1DOCS\\NOTES\\", "1DOCS"},
      {"0C:\\DOCS\\NOTES\\OPLOG.TXT", "1C:\\DOCS\\NOTES"},
      {"1DOCS", ""},
      {"0C:\\ABOUT.TXT", ""},
      {"7C:\\FIND.BAT", ""},
      {"", ""},
      {"0\\X.TXT", ""},
  };
  // The last part of the path is dropped and the type becomes 1, a menu: "0DOCS\ABOUT.TXT" gives
  // "1DOCS". A backslash at the end does not count as a part of its own. What lies directly in a
  // drive's root, or has no folder, gives an empty selector.
  for (const Case& c : cases) EXPECT_EQ(parentMenu(c.selector).selector, c.parent) << c.selector;
}

TEST(DocumentPage, ACutReplyEndsWithItsNote) {
  PageWriter page(PageKind::kDocument, {"h", 70}, place("Doc"));
  std::string html = renderReply(page, {"first"});
  // No "." came, so the writer does not take the reply as whole. The caller learns this from ended
  // and passes finish a note, which is escaped and placed after the closed <pre>.
  EXPECT_FALSE(page.ended());
  html += page.finish("Cut <here>.");
  EXPECT_THAT(html, HasSubstr("first\n</pre>\n<p class=\"note\">Cut &lt;here&gt;.</p>"));
  EXPECT_THAT(html, HasSubstr("</body></html>"));
}

}  // namespace
}  // namespace qbweb
