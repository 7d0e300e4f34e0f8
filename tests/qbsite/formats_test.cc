// The menu syntaxes of other servers' trees and the types of their files,
// each read from a fixture written in that style, with the cases that go
// wrong in a table beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/qbsite/sample_files.h"
#include "tools/qbsite/formats/content_type.h"
#include "tools/qbsite/formats/dos_text.h"
#include "tools/qbsite/formats/folder_menu.h"
#include "tools/qbsite/formats/gophermap.h"
#include "tools/qbsite/formats/gph.h"
#include "tools/qbsite/formats/links.h"
#include "tools/qbsite/formats/menu_writer.h"
#include "tools/qbsite/formats/source_menu.h"

namespace {

using qbsite::EntryKind;
using qbsite::Inclusion;
using qbsite::SourceMenu;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Opened as binary so that the line ends reach the parsers as they are on disk. A fixture that
// cannot be opened gives an empty string, which then shows up as missing entries.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/tests/qbsite/fixtures/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One entry a line: "item T|display|selector|host|port", "info|text" or
// "listing", with "@N" for an asked-for place.
std::vector<std::string> shown(const SourceMenu& m) {
  std::vector<std::string> out;
  for (const qbsite::SourceEntry& e : m.entries) {
    std::string s;
    switch (e.kind) {
      case EntryKind::kItem:
        // A type that is still to be decided from the file's content prints as a question mark,
        // since the parsers do not look into the files they name.
        s = std::string("item ") + (e.type == qbsite::kTypeByContent ? '?' : e.type) + "|" +
            e.display + "|" + e.selector + "|" + e.host + "|" + e.port;
        break;
      case EntryKind::kInfo:
        s = "info|" + e.display;
        break;
      case EntryKind::kListing:
        s = "listing";
        break;
    }
    // Position 0 means that no place was asked for.
    if (e.position > 0) s += "@" + std::to_string(e.position);
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> problems(const SourceMenu& m) {
  std::vector<std::string> out;
  for (const qbsite::Problem& p : m.problems) {
    out.push_back(p.file + ":" + std::to_string(p.line) + ": " + p.text);
  }
  return out;
}

// Inclusions from a set of files by name; a name ending in "*" is a program.
qbsite::IncludeReader fromFiles(std::map<std::string, std::string> files) {
  // The map is captured by value, so the reader stays usable after the temporary it was made from
  // is gone. The including file's name is ignored: targets are looked up as written.
  return [files](const std::string&, const std::string& target) {
    Inclusion in;
    in.path = target;
    auto it = files.find(target);
    // A target that climbs is settled before the lookup. A name that matches nothing leaves the
    // kind at its default, which the parser reports as no such file.
    if (target.starts_with("../")) {
      in.kind = Inclusion::Kind::kOutside;
    } else if (files.count(target + "*") > 0) {
      in.kind = Inclusion::Kind::kProgram;
    } else if (it != files.end()) {
      in.kind = Inclusion::Kind::kText;
      in.text = it->second;
    }
    return in;
  };
}

TEST(Gophermap, DocumentedFormsOfTheFixture) {
  std::string dir = std::string(QB_SOURCE_DIR) + "/tests/qbsite/fixtures/gophermap/";
  auto reader = [&dir](const std::string&, const std::string& target) {
    Inclusion in;
    in.path = target;
    struct stat st {};
    // A file that is not there returns with its kind as constructed, the same answer as fromFiles
    // gives for an unknown name.
    if (::stat((dir + target).c_str(), &st) != 0) return in;
    // The owner's execute bit tells a program from a text. The fixture's stats.sh depends on that
    // bit, so it must survive a copy of the tree.
    in.kind = (st.st_mode & 0100) != 0 ? Inclusion::Kind::kProgram : Inclusion::Kind::kText;
    if (in.kind == Inclusion::Kind::kText) in.text = fixture("gophermap/" + target);
    return in;
  };
  SourceMenu m = qbsite::parseGophermap("gophermap", fixture("gophermap/gophermap"), reader);
  // Hosts come out as they were written, the old server's own name and localhost included.
  // Recognising them as links to the site itself is left to the menu writer, and an empty host or
  // port means that the line gave none.
  EXPECT_THAT(
      shown(m),
      ElementsAreArray<std::string>({
          "info|Welcome to the Burrow",
          "info|   .----------------.",
          "info|   |   THE BURROW   |",
          "info|   '----------------'",
          "info|",
          "info|This burrow moved to a new host in 2026. The lines above and below",
          "info|come from the gophermap; the rest of the folder is listed at the end.",
          "item 0|About this burrow|about this burrow.txt||",
          "item 1|The phlog|/phlog/||",
          "item 1|Software archive|software||",
          "item 0|The same page by its full old address|/about this burrow.txt|old.example.org|70",
          "item 0|And by the loopback name|about this burrow.txt|localhost|70",
          "item 1|A friend's hole|/|friend.example.net|70",
          "item h|The web home page|URL:https://www.example.com/|friend.example.net|70",
          "info|[missing here: the output of the program stats.sh]",
          "info|[missing here: the output of the program date -u]",
          "listing",
      }));
  // Names to hide and types by extension are kept beside the entries, not among them, because they
  // affect what the listing shows and are no lines of the menu.
  EXPECT_THAT(m.hidden, ElementsAre("secret plans.txt", "header.gophermap", "stats.sh"));
  EXPECT_EQ(m.typeByExtension, (std::map<std::string, char>{{"dat", '9'}}));
  EXPECT_THAT(problems(m),
              ElementsAre("gophermap:18: \"=stats.sh\" runs a program on the old server; programs "
                          "are not run: its output is missing from the menu",
                          "gophermap:19: \"=date -u\" runs a program on the old server; programs "
                          "are not run: its output is missing from the menu"));

  // An empty set of files is enough here, as this menu includes nothing: an inclusion would show
  // as a problem below.
  SourceMenu phlog = qbsite::parseGophermap("phlog/gophermap", fixture("gophermap/phlog/gophermap"),
                                            fromFiles({}));
  EXPECT_THAT(
      shown(phlog),
      ElementsAre("info|The phlog", "item 0|A new year in the burrow|2026-01-01 a new year.txt||",
                  "item 0|Valentine's day dig|./2026-02-14 valentines dig.txt||",
                  "item 1|Back to the burrow|..||"));
  // One report covers whatever follows the end of the menu, with the number of the first such line
  // and the number of the line that ended it.
  EXPECT_THAT(problems(phlog),
              ElementsAre("phlog/gophermap:6: after the end of the menu on line 5: these lines are "
                          "not shown"));
}

TEST(Gophermap, LinesThatCannotBeCarriedOverAreReportedNotShown) {
  // An item without a selector takes its display text as one, and a missing port stays empty for
  // the writer to fill. A star, tilde or dot is a command only when it is alone on its line, so
  // "*x" is plain text. Blank lines after the end of a menu are not worth a report. A program
  // leaves a placeholder in the menu, while a missing file leaves just the problem.
  struct Case {
    std::string text;
    std::vector<std::string> shown;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"0Display only\t\n", {"item 0|Display only|Display only||"}, {}},
      {"1Host without port\t/x\tother.example\n",
       {"item 1|Host without port|/x|other.example|"},
       {}},
      {"iInfo\twith\ttabs\t1\n3Error\t\t\t\n", {"info|Info", "info|Error"}, {}},
      {"\tno type\n", {}, {"m:1: a menu line without an item type before its TAB: left out"}},
      {"0Bad port\tx\th\t99999\n",
       {},
       {"m:1: port \"99999\" is not a port from 1 to 65535: line left out"}},
      {"0\t\n", {}, {"m:1: a menu line with neither a selector nor a display text: left out"}},
      {"-\n:noequals\n:.txt=\n",
       {},
       {"m:1: \"-\" names nothing to hide",
        "m:2: \":noequals\" is not a type mapping \":ext=X\": ignored",
        "m:3: \":.txt=\" is not a type mapping \":ext=X\": ignored"}},
      {"~\n%\n",
       {},
       {"m:1: \"~\" lists the users' own Gopher folders of the old server: not carried over",
        "m:2: \"%\" lists the server's other sites of the old server: not carried over"}},
      {"*x\n.x\n~x\n", {"info|*x", "info|.x", "info|~x"}, {}},
      {"=missing\n=../outside\n=\n=|fortune\n",
       {"info|[missing here: the output of the program |fortune]"},
       {"m:1: \"=missing\": no such file in the source: nothing included",
        "m:2: \"=../outside\" leads outside the source or through a link: not included",
        "m:3: \"=\" names nothing to include",
        "m:4: \"=|fortune\" runs a program on the old server; programs are not run: its output is "
        "missing from the menu"}},
      {"A\r\n*\r\n\r\n", {"info|A", "listing"}, {}},
      {".\n\n\n", {}, {}},
  };
  for (const Case& c : cases) {
    // With no files at all, "=missing" and "=../outside" still get different answers, because the
    // reader judges the climb first. "=|fortune" is taken for a program by the parser itself,
    // since this reader knows of none.
    SourceMenu m = qbsite::parseGophermap("m", c.text, fromFiles({}));
    EXPECT_THAT(shown(m), ElementsAreArray(c.shown)) << c.text;
    EXPECT_THAT(problems(m), ElementsAreArray(c.problems)) << c.text;
  }
}

TEST(Gophermap, InclusionsNestAndStopAtLoopsAndDepth) {
  // Each included file's own end ends only that file.
  SourceMenu m = qbsite::parseGophermap(
      "m", "=a\nafter\n", fromFiles({{"a", "a1\n=b\n.\nlost\n"}, {"b", "b1\n-hid\n:md=0\n*\n"}}));
  EXPECT_THAT(shown(m), ElementsAre("info|a1", "info|b1", "listing", "info|after"));
  EXPECT_THAT(m.hidden, ElementsAre("hid"));
  EXPECT_THAT(problems(m), ElementsAre("a:4: after the end of the menu on line 3: these lines are "
                                       "not shown"));

  // The set holds m as well, so "=m" could be read again. What stops it is that m and a are still
  // being read at that point.
  SourceMenu loop =
      qbsite::parseGophermap("m", "=a\n", fromFiles({{"a", "a\n=m\n=a\n"}, {"m", "=a\n"}}));
  EXPECT_THAT(shown(loop), ElementsAre("info|a"));
  EXPECT_THAT(problems(loop),
              ElementsAre("a:2: \"=m\" includes a gophermap that includes it: not included again",
                          "a:3: \"=a\" includes a gophermap that includes it: not included again"));

  // The 11 bytes include a NUL, which makes the file binary although it also has a TAB and a line
  // end that could pass for a menu line.
  SourceMenu binary = qbsite::parseGophermap(
      "m", "=pic.gif\nafter\n", fromFiles({{"pic.gif", std::string("GIF89a\0\x01\tx\n", 11)}}));
  EXPECT_THAT(shown(binary), ElementsAre("info|after"));
  EXPECT_THAT(problems(binary), ElementsAre("m:1: \"=pic.gif\" is not text: not included"));

  // File 0 is included at depth 1, file 1 at depth 2, and so on, so the "=7" in file 6 would be
  // the eighth level and is refused there. The chain runs to 19, well past the limit.
  std::map<std::string, std::string> chain;
  for (int i = 0; i < 20; ++i) chain[std::to_string(i)] = "=" + std::to_string(i + 1) + "\n";
  SourceMenu deep = qbsite::parseGophermap("m", "=0\n", fromFiles(chain));
  EXPECT_THAT(problems(deep), ElementsAre("6:1: \"=7\" is included 8 deep: not included"));

  // Six files that each include the next ten times would make 10^6 lines.
  std::map<std::string, std::string> fan;
  // File 6 sits at depth 7, so the limit on depth does not stop this tree; the number of lines
  // must be limited by itself.
  for (int i = 0; i < 6; ++i) {
    std::string body;
    for (int k = 0; k < 10; ++k) body += "=" + std::to_string(i + 1) + "\n";
    fan[std::to_string(i)] = body;
  }
  fan["6"] = "leaf\n";
  SourceMenu wide = qbsite::parseGophermap("m", "=0\n", fromFiles(fan));
  EXPECT_LE(wide.entries.size(), 200000u);
  // Refusing the rest must give a single report, not one for each inclusion that is given up.
  ASSERT_EQ(wide.problems.size(), 1u);
  EXPECT_THAT(wide.problems[0].text, ::testing::HasSubstr("lines with its inclusions"));
}

TEST(Links, DocumentedFormsOfTheFixture) {
  // The entries are what the folder holds, with true for a folder. The link and name files come as
  // pairs of a path for the reports and the file's text.
  qbsite::LinksFolder top;
  top.entries = {{"documents", true}, {"pictures", true}, {"readme.txt", false}};
  top.links = {{".Links", fixture("links/.Links")}};
  top.names = {{".names", fixture("links/.names")}};
  SourceMenu m = qbsite::buildLinksMenu(top);
  // Entries with a place come first in that order, and the others follow by display text without
  // regard to case: Pictures, readme, Search, The. Selectors such as "1/" and "7/search" keep
  // their leading type here; the writer removes it for links to the site itself.
  EXPECT_THAT(shown(m), ElementsAreArray<std::string>({
                            "item 1|Home|1/||@1",
                            "item 1|Documents and guides|documents||@2",
                            "item 1|Our neighbours' server|1/|neighbour.example.net|70@3",
                            "item 1|Pictures of the office|pictures||",
                            "item ?|readme.txt|readme.txt||",
                            "item 7|Search the neighbours|7/search|neighbour.example.net|70",
                            "item 0|The user guide, by its old full address|0/documents/the user "
                            "guide.txt|old.example.org|70",
                        }));
  EXPECT_THAT(problems(m), IsEmpty());

  qbsite::LinksFolder docs;
  docs.dir = "documents";
  docs.entries = {{"release notes for version two.txt", false}, {"the user guide.txt", false}};
  // Caps are keyed by the entry they describe. This one gives a title and place 1, so "The User
  // Guide" comes before the release notes, which would be first by the alphabet.
  docs.caps["the user guide.txt"] = {"documents/.cap/the user guide.txt",
                                     fixture("links/documents/.cap/the user guide.txt")};
  EXPECT_THAT(shown(qbsite::buildLinksMenu(docs)),
              ElementsAre("item ?|The User Guide|the user guide.txt||@1",
                          "item ?|release notes for version two.txt|release notes for version "
                          "two.txt||"));
}

TEST(Links, RecordsThatCannotBeUsedAreReported) {
  qbsite::LinksFolder f;
  f.dir = "d";
  f.entries = {{"a.txt", false}};
  // A second Name= starts a new record even without a blank line, which is how "Two records" and
  // "Second" come from one block. An info entry needs no path. Abstract= is a known key and passes
  // without a report.
  f.links = {{"d/.Links",
              "Name=No type\nPath=/x\n\nName=Bad type\nType=xx\nPath=/x\n\n"
              "Type=0\nName=No path\n\nType=0\nPath=/x\nHost=h\nPort=http\n\n"
              "Abstract=not shown in a plain menu\nName=Two records\nType=0\nPath=/a\nName=Second\n"
              "Type=i\nHost=+\n\nnonsense\nColour=red\n"}};
  // An entry may be named by its full path from the root: /d/a.txt in folder d is a.txt.
  f.names = {
      {"d/.names", "Path=./b.txt\nName=B\n\nPath=/d/a.txt\nName=A by its full path\nNumb=x\n"}};
  f.caps["gone.txt"] = {"d/.cap/gone.txt", "Name=Gone\n"};
  SourceMenu m = qbsite::buildLinksMenu(f);
  EXPECT_THAT(shown(m), ElementsAre("item ?|A by its full path|a.txt||", "info|Second",
                                    "item 0|Two records|/a||"));
  EXPECT_THAT(problems(m),
              ElementsAreArray<std::string>({
                  "d/.cap/gone.txt:0: describes gone.txt, which the folder lacks",
                  "d/.names:1: Path=./b.txt names no entry of this folder: record ignored",
                  "d/.names:4: Numb=x is not a place from 1: ignored",
                  "d/.Links:24: not a \"Key=value\" line: ignored",
                  "d/.Links:25: unknown key \"Colour\": ignored",
                  "d/.Links:1: a link without Type=: left out",
                  "d/.Links:4: Type=xx is not an item type: link left out",
                  "d/.Links:8: a link without Path=: left out",
                  "d/.Links:11: Port=http is not a port: link left out",
              }));
  // Comments and blank lines do not speak against a links file, but a line that is neither a
  // comment nor a "Key=value" pair does. Without this test a web server's settings would be read
  // as links.
  EXPECT_TRUE(qbsite::looksLikeLinks("# links\n\nName=x\n"));
  EXPECT_FALSE(qbsite::looksLikeLinks("Options -Indexes\n"));
}

TEST(Gph, DocumentedFormsOfTheFixture) {
  SourceMenu m = qbsite::parseGph("index.gph", fixture("gph/index.gph"));
  // A pipe can belong to a display text, as in the last item, without starting a new field. Where
  // a line names no other server, host and port come out empty.
  EXPECT_THAT(shown(m),
              ElementsAreArray<std::string>({
                  "info|Welcome to the small server.",
                  "info|[this line begins with a bracket, and it is text]",
                  "item 0|About the small server|/about the small server.txt||",
                  "item 1|Notes, by year|/notes||",
                  "item 1|Pictures|pictures||",
                  "item 0|About, by the old address|/about the small server.txt|old.example.org|70",
                  "item 1|Another small server|/|elsewhere.example.net|70",
                  "item h|A web page|URL:https://www.example.com/||",
                  "info|An information line in brackets",
                  "item 9|A tool | with a pipe in its name|/files/tool with a long name.bin||",
              }));
  EXPECT_THAT(
      problems(m),
      ElementsAre("index.gph:11: not an item \"[type|display|selector|host|port]\": left out"));
  // Each line breaks one rule: too few fields, an empty type, an empty selector, port 0. The words
  // server and port stand for the serving site's own address, so the third line fails for its
  // selector alone.
  SourceMenu bad =
      qbsite::parseGph("g", "[0|two fields]\n[|x|/y]\n[0|x||server|port]\n[0|x|/y|h|0]\n");
  EXPECT_THAT(shown(bad), IsEmpty());
  EXPECT_THAT(problems(bad),
              ElementsAre("g:1: not an item \"[type|display|selector|host|port]\": left out",
                          "g:2: \"\" is not an item type: left out",
                          "g:3: an item without a selector: left out",
                          "g:4: \"0\" is not a port: left out"));
}

// Checks the small functions that decide whether a link points back into the site and which path
// it then means.
TEST(SourceMenu, SelfLinksAndSitePaths) {
  qbsite::OldAddress from{"Old.Example.org", "7070"};
  struct Case {
    std::string host, port;
    bool self;
  };
  // A link without a host is the site's own whatever its port says. A named host must match
  // without regard to case, and a port that is given must match too, so localhost on port 70 is
  // another server when the old one used 7070.
  for (const Case& c : std::vector<Case>{{"", "", true},
                                         {"", "70", true},
                                         {"old.example.ORG", "7070", true},
                                         {"old.example.org", "", true},
                                         {"old.example.org", "70", false},
                                         {"localhost", "7070", true},
                                         {"127.0.0.1", "7070", true},
                                         {"localhost", "70", false},
                                         {"other.example", "7070", false}}) {
    EXPECT_EQ(qbsite::isSelfLink(c.host, c.port, from), c.self) << c.host << ":" << c.port;
  }
  struct Path {
    std::string dir, selector, path;
    bool ok;
  };
  // A selector with a leading slash starts from the root, and others start from the menu's folder.
  // Empty parts and single dots vanish: "/x//y/./z" gives "x/y/z". Climbing above the root fails,
  // so "../.." from "a" is refused although ".." from "a/b" is "a".
  for (const Path& p : std::vector<Path>{{"", "/", "", true},
                                         {"a/b", "c.txt", "a/b/c.txt", true},
                                         {"a/b", "./c/", "a/b/c", true},
                                         {"a/b", "..", "a", true},
                                         {"a/b", "/x//y/./z", "x/y/z", true},
                                         {"a", "../..", "", false},
                                         {"", "/../x", "", false}}) {
    std::string got;
    EXPECT_EQ(qbsite::sitePathOf(p.dir, p.selector, &got), p.ok) << p.dir << " " << p.selector;
    // The path is compared on success alone, as nothing is said here about what a failed call
    // leaves in it.
    if (p.ok) {
      EXPECT_EQ(got, p.path) << p.dir << " " << p.selector;
    }
  }
  struct Address {
    std::string text, host, port;
  };
  // An empty host in a row means that the text must be refused. A bare "::1" has too many colons
  // to hold a port, so it is an address with the default 70; brackets are needed to add a port, as
  // in "[::1]:71".
  for (const Address& a : std::vector<Address>{{"old.example", "old.example", "70"},
                                               {"old.example:7070", "old.example", "7070"},
                                               {"::1", "::1", "70"},
                                               {"[::1]:71", "::1", "71"},
                                               {"[::1]", "::1", "70"},
                                               {"h:0", "", ""},
                                               {"h:x", "", ""},
                                               {":70", "", ""},
                                               {"[::1", "", ""},
                                               {"[::1]x", "", ""},
                                               {"a b", "", ""}}) {
    // The starting values show that a refused text leaves the caller's address as it was.
    qbsite::OldAddress got{"unchanged", "1"};
    bool ok = qbsite::parseOldAddress(a.text, &got);
    EXPECT_EQ(ok, !a.host.empty()) << a.text;
    EXPECT_EQ(got.host, ok ? a.host : "unchanged") << a.text;
    EXPECT_EQ(got.port, ok ? a.port : "1") << a.text;
  }
  // The leading type goes only when it is the type of the link itself. With another type, or when
  // the digit is the whole selector, the text stays as it is.
  EXPECT_EQ(qbsite::withoutTypePrefix('0', "0/docs/a.txt"), "/docs/a.txt");
  EXPECT_EQ(qbsite::withoutTypePrefix('1', "0/docs"), "0/docs");
  EXPECT_EQ(qbsite::withoutTypePrefix('1', "1"), "1");
}

// The one reader of lines every syntax's parser uses.
TEST(SourceMenu, TextLinesDropLineEndsAndCountFromOne) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line end closes a line and does not open another, so "a" and "a\n" both give one line. One
  // CR is dropped with its LF; a second one belongs to the text.
  for (const Case& c : std::vector<Case>{{"", {}},
                                         {"a", {"a"}},
                                         {"a\n", {"a"}},
                                         {"a\r\nb\nc", {"a", "b", "c"}},
                                         {"\n\r\n", {"", ""}},
                                         {"a\r\r\n", {"a\r"}}}) {
    qbsite::TextLines reader(c.text);
    std::vector<std::string> got;
    std::string_view line;
    while (reader.next(&line)) {
      got.emplace_back(line);
      // The number is that of the line just returned, so after the first call it is 1.
      EXPECT_EQ(reader.number(), static_cast<int>(got.size())) << ::testing::PrintToString(c.text);
    }
    EXPECT_THAT(got, ElementsAreArray(c.lines)) << ::testing::PrintToString(c.text);
  }
  qbsite::TextLines reader("one\r\ntwo\n");
  std::string_view line = "unchanged";
  ASSERT_TRUE(reader.next(&line));
  // rest() starts after the line end of the line just read, which lets a parser look ahead at what
  // would be lost.
  EXPECT_EQ(reader.rest(), "two\n");
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(reader.rest(), "");
  // At the end of the text neither the caller's line nor the number changes, so a report made
  // after the loop still names the last line.
  EXPECT_FALSE(reader.next(&line));
  EXPECT_EQ(line, "two");
  EXPECT_EQ(reader.number(), 2);
}

TEST(ContentType, ContentDecidesAndTheNameOnlyWhenItSaysNothing) {
  qbsite::ContentTyper typer;
  // Without the database of file types most rows below would fail for that one reason, so the test
  // stops here.
  ASSERT_TRUE(typer.hasDatabase());
  // A GIF may hold no NUL byte and plenty of line ends; so may an archive's
  // start, which the database then leaves to the name.
  std::string zipLike = "PK\x03\x04\x14\x01\x01\x01\x08\x01\n\n\nrest";
  // A complete archive is known by its content even under the name tools.dat, while zipLike has
  // just the signature and needs its name to be typed.
  std::string zip = qbtest::storedZip("a.txt", "hello\n");
  std::string gif = qbtest::gifWithLineEnds();
  // The text flag is set for the rows of type 0 and no others: a page of HTML and UTF-16 text both
  // lack it. Empty files are typed by name. In the UTF-16 row the literal is split after the two
  // mark bytes, because the letter a would otherwise be read as another digit of the hex escape.
  struct Case {
    std::string name, head;
    char type;
    bool text;
  };
  const std::vector<Case> cases = {
      {"notes.txt", "plain\nlines\n", '0', true},
      {"README", "plain\nlines\n", '0', true},
      {"page.txt", "<!DOCTYPE html>\n<html><head><title>x</title></head><body></body></html>\n",
       'h', false},
      {"tools.zip", zipLike, '5', false},
      {"tools.dat", zip, '5', false},
      {"logo.gif", gif, 'g', false},
      {"logo", gif, 'g', false},
      {"photo", qbtest::pngStart(), 'I', false},
      {"sound.dat", qbtest::waveStart(), 's', false},
      {"paper.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", 'd', false},
      {"data.bin", std::string("\x01\x02\x03\0\xfe\xff", 6), '9', false},
      {"song.mp3", std::string("\0\0\0\0\x7f\x7e\x01", 7), 's', false},
      {"empty.txt", "", '0', true},
      {"empty.gif", "", 'g', false},
      {"utf16.txt",
       std::string("\xff\xfe"
                   "a\0b\0\n\0",
                   8),
       '9', false},
  };
  for (const Case& c : cases) {
    qbsite::ContentType t = typer.classify(c.head, c.name);
    // The label goes into the message because it shows what the content was taken for when a row
    // fails.
    EXPECT_EQ(t.type, c.type) << c.name << " (" << t.label << ")";
    EXPECT_EQ(t.text, c.text) << c.name << " (" << t.label << ")";
  }
  // Case is ignored. A dot at the start or at the end of a name makes no extension, and NUL says
  // that the name decides nothing.
  EXPECT_EQ(qbsite::typeByExtension("A.TGZ"), '5');
  EXPECT_EQ(qbsite::typeByExtension(".profile"), '\0');
  EXPECT_EQ(qbsite::typeByExtension("trailing."), '\0');
}

// Files by their path from the source's root; a path ending in "*" is a
// program.
qbsite::IncludeReader byPath(std::map<std::string, std::string> files) {
  return [files](const std::string& from, const std::string& target) {
    // A target is relative to the folder of the file that names it: "a.txt" from "d/gophermap" is
    // looked up as "d/a.txt". A file at the root has no slash and adds no folder.
    size_t slash = from.rfind('/');
    std::string path = (slash == std::string::npos ? "" : from.substr(0, slash + 1)) + target;
    Inclusion in;
    in.path = path;
    if (files.count(path + "*") > 0) {
      in.kind = Inclusion::Kind::kProgram;
    } else if (auto it = files.find(path); it != files.end()) {
      in.kind = Inclusion::Kind::kText;
      in.text = it->second;
    }
    return in;
  };
}

TEST(FolderMenu, TheFolderSaysWhichSyntaxItsMenuIsIn) {
  using qbsite::MenuStyle;
  struct Case {
    std::vector<qbsite::SourceFolder::Entry> entries;
    std::vector<std::string> caps;
    MenuStyle style;
    std::string menuFile;
    std::vector<std::string> shown;
    std::vector<std::string> problems;
  };
  // These files stay the same for the rows that follow, and just the entries of the folder change.
  // So a row without gophermap among its entries must ignore the one that the reader could still
  // deliver.
  const std::map<std::string, std::string> files = {
      {"d/gophermap", "Hello\n*\n"},
      {"d/index.gph", "[0|x|/x|server|port]\n"},
      {"d/.names", "Path=./a.txt\nName=The A\n"},
      {"d/.mylinks", "# mine\nName=Far\nType=1\nPath=/\nHost=far.example\nPort=70\n"},
      {"d/.htaccess", "Options -Indexes\n"},
      {"d/.cap/a.txt", "Numb=1\n"},
      {"e/gophermap*", ""},
      {"f/index.gph", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  // The rows give the order of choice: a gophermap wins over index.gph, that wins over links
  // files, and a folder with none of them is listed. A dot file under another name counts if it
  // looks like links, as .mylinks does and .htaccess does not. In the fourth row the cap's Numb=1
  // puts a.txt first.
  const std::vector<Case> cases = {
      {{{"gophermap", false}, {"index.gph", false}, {"a.txt", false}},
       {},
       MenuStyle::kGophermap,
       "gophermap",
       {"info|Hello", "listing"},
       {}},
      {{{"index.gph", false}, {".names", false}},
       {},
       MenuStyle::kGph,
       "index.gph",
       {"item 0|x|/x||"},
       {}},
      {{{"a.txt", false}, {"b", true}, {".htaccess", false}, {".names", false}},
       {},
       MenuStyle::kLinks,
       "",
       {"item 1|b|b||", "item ?|The A|a.txt||"},
       {}},
      {{{"a.txt", false}, {".mylinks", false}, {".cap", true}},
       {"a.txt"},
       MenuStyle::kLinks,
       "",
       {"item ?|a.txt|a.txt||@1", "item 1|Far|/|far.example|70"},
       {}},
      {{{"a.txt", false}, {".htaccess", false}}, {}, MenuStyle::kListing, "", {"listing"}, {}},
  };
  for (const Case& c : cases) {
    qbsite::SourceFolder f{"d", c.entries, c.caps};
    qbsite::FolderMenu plan = qbsite::planFolderMenu(f, byPath(files));
    EXPECT_EQ(plan.style, c.style) << ::testing::PrintToString(c.shown);
    EXPECT_EQ(plan.menuFile, c.menuFile) << ::testing::PrintToString(c.shown);
    EXPECT_THAT(shown(plan.menu), ElementsAreArray(c.shown));
    EXPECT_THAT(problems(plan.menu), ElementsAreArray(c.problems));
  }
  // The menu file is still named although it cannot be used, and the folder gets a listing so that
  // its documents stay reachable.
  qbsite::FolderMenu program =
      qbsite::planFolderMenu({"e", {{"gophermap", false}}, {}}, byPath(files));
  EXPECT_EQ(program.menuFile, "gophermap");
  EXPECT_THAT(shown(program.menu), ElementsAre("listing"));
  EXPECT_THAT(problems(program.menu),
              ElementsAre("e/gophermap:0: a program that the old server ran to make the menu; "
                          "programs are not run: the folder is listed instead"));
  // The 16 bytes are a PNG signature and the start of its first chunk: a file under a menu's name
  // is not parsed unless it is text.
  qbsite::FolderMenu binary =
      qbsite::planFolderMenu({"f", {{"index.gph", false}}, {}}, byPath(files));
  EXPECT_THAT(shown(binary.menu), ElementsAre("listing"));
  EXPECT_THAT(problems(binary.menu),
              ElementsAre("f/index.gph:0: not text: the folder is listed instead"));
}

TEST(DosText, LineEndsBecomeCrLfAndLongLinesWrapWhateverTheBlocks) {
  std::string words;
  for (int i = 0; words.size() < 300; ++i)
    words += (i > 0 ? " " : "") + std::string("w") + std::to_string(i);
  // The last blank at or before index 254 is at 253, so the first line is 253 bytes and ends with
  // w65. That blank is replaced by the line end, and the next line starts with w66.
  std::string cut = words.substr(0, words.rfind(' ', 254));
  std::string accents;
  while (accents.size() < 256) accents += "\xc3\xa9";  // 2 bytes a character
  struct Case {
    std::string in, out;
    int wrapped;
  };
  // A line of exactly 255 bytes stays whole and one of 256 is cut. Without a blank the cut falls
  // at 255, but the accents are cut at 254, since 255 would split a character of two bytes. A CR
  // without an LF after it is left as it is.
  const std::vector<Case> cases = {
      {"a\nb\r\nc", "a\r\nb\r\nc", 0},
      {"lone\rcr\n\r", "lone\rcr\r\n\r", 0},
      {"\r\n\n", "\r\n\r\n", 0},
      {words + "\n", cut + "\r\n" + words.substr(cut.size() + 1) + "\r\n", 1},
      {std::string(256, 'x'), std::string(255, 'x') + "\r\nx", 1},
      {accents, accents.substr(0, 254) + "\r\n" + accents.substr(254), 1},
      {std::string(255, 'y') + "\r\n", std::string(255, 'y') + "\r\n", 0},
  };
  for (const Case& c : cases) {
    // Blocks of one byte put a CR and its LF into different calls, and also the two halves of an
    // accented character. The output must not depend on where the blocks end; the last size feeds
    // the text in one call.
    for (size_t block : {size_t{1}, size_t{7}, c.in.size() + 1}) {
      qbsite::DosTextConverter conv;
      std::string out;
      for (size_t i = 0; i < c.in.size(); i += block)
        conv.feed(std::string_view(c.in).substr(i, block), &out);
      // What is still held back comes out here, such as a final CR that was waiting to see whether
      // an LF follows.
      conv.finish(&out);
      EXPECT_EQ(out, c.out) << c.in.substr(0, 20) << " in blocks of " << block;
      EXPECT_EQ(conv.wrappedLines(), c.wrapped) << c.in.substr(0, 20);
      EXPECT_FALSE(conv.sawNul());
    }
  }
  qbsite::DosTextConverter nul;
  std::string out;
  // The length keeps the NUL inside the string, which would otherwise end after the a.
  nul.feed(std::string("a\0b", 3), &out);
  EXPECT_TRUE(nul.sawNul());
}

namespace writer {

using qbsite::ImportedEntry;

// A small imported tree: each entry has its name, its path in the source, its DOS path, whether it
// is a folder, its type, whether it is text, and what its content was found to be. find and
// phlog() hand out pointers into the members, so a Site must outlive the call that uses them and
// its list must not change meanwhile.
struct Site {
  std::vector<ImportedEntry> all = {
      {"about me.txt", "about me.txt", "ABOUTM~1.TXT", false, '0', true, "text/plain"},
      {"phlog", "phlog", "PHLOG", true, '1', false, ""},
      {"first post.txt", "phlog/first post.txt", "PHLOG\\FIRSTP~1.TXT", false, '0', true,
       "text/plain"},
      {"photo.png", "phlog/photo.png", "PHLOG\\PHOTO.PNG", false, 'I', false, "image/png"},
      {"hidden.txt", "phlog/hidden.txt", "PHLOG\\HIDDEN.TXT", false, '0', true, "text/plain"},
      {"sub", "phlog/sub", "PHLOG\\SUB", true, '1', false, ""},
  };
  // The empty path is the root, which is not in the list and is answered from its own member. The
  // function holds this, so a copied Site would still search the one it was copied from.
  qbsite::EntryFinder find = [this](const std::string& path) -> const ImportedEntry* {
    if (path.empty()) return &root;
    for (const ImportedEntry& e : all) {
      if (e.sourcePath == path) return &e;
    }
    return nullptr;
  };
  ImportedEntry root{"", "", "", true, '1', false, ""};
  // The order here is the order in which a listing would show them, and it differs from the order
  // of the list.
  std::vector<const ImportedEntry*> phlog() const { return {&all[5], &all[2], &all[4], &all[3]}; }
};

// Entries made here claim to come from phlog/gophermap, so reports name that file. The line
// matters just for the entries that are expected to cause one.
qbsite::SourceEntry item(char type, std::string display, std::string selector,
                         std::string host = "", std::string port = "", int line = 0) {
  qbsite::SourceEntry e;
  e.kind = EntryKind::kItem;
  e.type = type;
  e.display = std::move(display);
  e.selector = std::move(selector);
  e.host = std::move(host);
  e.port = std::move(port);
  e.file = "phlog/gophermap";
  e.line = line;
  return e;
}

std::vector<std::string> menuLines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find("\r\n", i);
    out.push_back(text.substr(i, end - i));
    i = end + 2;
  }
  return out;
}

TEST(MenuWriter, SelfLinksMoveOthersStayListingsShowTheRest) {
  Site site;
  SourceMenu m;
  // The links to the first post reach one file in different ways: relative, by the old address,
  // with a type before the path and %20 for the blank, and as a gopher URL. A link to the folder's
  // menu file becomes a link to the folder. The old host on another port is another server and
  // stays.
  m.entries = {
      item('0', "Relative", "first post.txt"),
      item('0', "By the old address", "/phlog/first post.txt", "Old.Example.org", "70"),
      item('0', "By the loopback name", "../about me.txt", "localhost", "70"),
      item('1', "Up by its menu file", "../phlog/gophermap"),
      item('0', "Typed path", "0/phlog/first%20post.txt"),
      item('1', "Another server", "/", "other.example"),
      item('h', "The web", "URL:https://example.com/"),
      item('0', "Old host, other port", "/x", "old.example.org", "7071"),
      item('h', "As a URL", "URL:gopher://old.example.org:70/0/phlog/first%20post.txt"),
      item('h', "As a URL elsewhere", "URL:gopher://other.example/1/", "other.example", "70"),
      item('0', "Nothing there", "missing.txt", "", "", 9),
      item('0', "A picture called text", "photo.png", "", "", 10),
  };
  qbsite::SourceEntry listing;
  listing.kind = EntryKind::kListing;
  m.entries.push_back(listing);
  // The listing leaves out what is hidden and what the menu already links. Of sub, the first post,
  // hidden.txt and the photo, that leaves sub.
  m.hidden = {"hidden.txt"};
  std::vector<qbsite::Problem> found;
  // The two addresses are the old one, by which self links are known, and the new one, which is
  // written in their place. A link to another server without a port gets 70.
  std::string text = qbsite::writeMenu(m, "phlog", site.phlog(), site.find,
                                       {"old.example.org", "70"}, {"new.example", "7070"}, &found);
  EXPECT_THAT(menuLines(text),
              ElementsAreArray<std::string>({
                  "0Relative\t0PHLOG\\FIRSTP~1.TXT\tnew.example\t7070",
                  "0By the old address\t0PHLOG\\FIRSTP~1.TXT\tnew.example\t7070",
                  "0By the loopback name\t0ABOUTM~1.TXT\tnew.example\t7070",
                  "1Up by its menu file\t1PHLOG\tnew.example\t7070",
                  "0Typed path\t0PHLOG\\FIRSTP~1.TXT\tnew.example\t7070",
                  "1Another server\t/\tother.example\t70",
                  "hThe web\tURL:https://example.com/\tnew.example\t7070",
                  "0Old host, other port\t/x\told.example.org\t7071",
                  "0As a URL\t0PHLOG\\FIRSTP~1.TXT\tnew.example\t7070",
                  "hAs a URL elsewhere\tURL:gopher://other.example/1/\tother.example\t70",
                  "IA picture called text\tIPHLOG\\PHOTO.PNG\tnew.example\t7070",
                  "1sub\t1PHLOG\\SUB\tnew.example\t7070",
              }));
  // Wrapped in a menu so that problems() can format them.
  SourceMenu reported;
  reported.problems = found;
  EXPECT_THAT(problems(reported),
              ElementsAre("phlog/gophermap:9: \"missing.txt\" leads to nothing the source holds: "
                          "left out",
                          "phlog/gophermap:10: type 0 for phlog/photo.png, which holds image/png: "
                          "listed as type I"));
}

TEST(MenuWriter, NoLineIsLongerThanTheServerSends) {
  Site site;
  SourceMenu m;
  qbsite::SourceEntry info;
  // The fixed end of an info line, from the TAB before fake to the 0, is 14 bytes. With the type
  // that leaves 240 of 255 for text, so 300 letters fill one line and leave 60 for the next. The
  // TAB becomes four blanks, because it would otherwise start a new field.
  info.display = std::string(300, 'x') + "\tend";
  m.entries = {info, item('0', "\xc3\xa9" + std::string(300, 'y'), "first post.txt", "", "", 2),
               item('0', "far", std::string(260, 's'), "other.example", "70", 3)};
  std::vector<qbsite::Problem> problems;
  std::string text =
      qbsite::writeMenu(m, "phlog", site.phlog(), site.find, {}, {"h", "70"}, &problems);
  std::vector<std::string> got = menuLines(text);
  // Two info lines and the shortened item remain. The far link is dropped, since a display text
  // can be cut but a shortened selector would ask for something else.
  ASSERT_EQ(got.size(), 3u) << text;
  for (const std::string& l : got) EXPECT_LE(l.size(), 255u) << l;
  EXPECT_EQ(got[1], "i" + std::string(60, 'x') + "    end\tfake\t(NULL)\t0");
  EXPECT_THAT(got[2], ::testing::StartsWith("0\xc3\xa9yyy"));
  // Wrapping the info text loses nothing and is not reported; the cut display text and the dropped
  // link are.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_THAT(problems[0].text, ::testing::StartsWith("display text cut to "));
  EXPECT_THAT(problems[1].text, ::testing::HasSubstr("cannot send whole"));
}

TEST(MenuWriter, TheImportedFileDecidesWhatIsText) {
  ImportedEntry text{"a.txt", "a.txt", "A.TXT", false, '0', true, "text/plain"};
  ImportedEntry image{"a.png", "a.png", "A.PNG", false, 'I', false, "image/png"};
  ImportedEntry folder{"d", "d", "D", true, '1', false, ""};
  struct Case {
    char linked;
    const ImportedEntry* target;
    char type;
  };
  // A link that calls an image text or a menu is corrected to the image's type, while g and 9
  // already say binary and stay. Text linked as 9 becomes 0, a search stays a search, and a folder
  // is a menu whatever the link said.
  for (const Case& c : std::vector<Case>{{qbsite::kTypeByContent, &image, 'I'},
                                         {'0', &image, 'I'},
                                         {'1', &image, 'I'},
                                         {'g', &image, 'g'},
                                         {'9', &image, '9'},
                                         {'9', &text, '0'},
                                         {'7', &text, '7'},
                                         {'0', &folder, '1'}}) {
    EXPECT_EQ(qbsite::listedType(c.linked, *c.target), c.type) << c.linked << " " << c.target->name;
  }
}

}  // namespace writer

}  // namespace
