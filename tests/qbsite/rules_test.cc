// qbsite check's rule units, each on a small tree of its own opened as
// drive C, with a table of cases per rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/testing/crlf.h"
#include "tests/testing/temp_folder.h"
#include "tools/qbsite/check.h"
#include "tools/qbsite/check_items.h"
#include "tools/qbsite/check_log.h"
#include "tools/qbsite/check_menus.h"
#include "tools/qbsite/check_names.h"
#include "tools/qbsite/check_searches.h"
#include "tools/qbsite/check_texts.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Renders findings as "name:line: message" and keeps their order in the list, so a test that
// compares with ElementsAreArray checks the order of reporting as well as the wording.
std::vector<std::string> texts(const qbsite::Findings& f) {
  std::vector<std::string> out;
  for (const qbsite::Finding& x : f.list) out.push_back(qbsite::formatFinding(x));
  return out;
}

// Each test gets its own temporary tree in t_ and fills it by hand. A test whose rule looks at the
// disk must open the tree before it calls that rule.
class RulesTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE needs it. A failure here ends this helper only, and the
  // calling test runs on with the failure recorded.
  void open() { ASSERT_TRUE(qbsite::openSite(t_.path())); }
  qbtest::TempFolder t_;
};

TEST_F(RulesTest, TextsAreReadAsTheServerReadsThem) {
  struct Case {
    std::string bytes;
    // The complete list of findings in order; an empty list means the text must pass without any.
    std::vector<std::string> want;
  } cases[] = {
      {crlf({"one", "two"}), {}},
      {"", {}},
      {"last line without its end", {}},
      {crlf({"one"}) + "\x1a", {}},  // the DOS end mark
      {crlf({"seen"}) + "\x1a" + "lost\r\n",
       {"T.TXT:2: byte 26 before the end: the server reads nothing after it"}},
      {"one\ntwo\n",
       {"T.TXT:0: LF line ends without CR: the server reads the whole file as one line"}},
      {"one\r\ntwo\nthree\r\nfour\nfive\r\n",
       {"T.TXT:2: line end without CR in a file of CR LF lines: the server joins this line to "
        "the next"}},
      {crlf({"short", std::string(255, 'x'), std::string(256, 'y'), std::string(300, 'z')}),
       {"T.TXT:3: line of 256 characters: the server sends only the first 255"}},
      // A line end after 255 characters is still where the server ends the line.
      {std::string(4000, 'x') + "\r\n" + crlf({"next"}) + "\x1a" + "x",
       {"T.TXT:1: line of 4000 characters: the server sends only the first 255",
        "T.TXT:3: byte 26 before the end: the server reads nothing after it"}},
  };
  open();
  for (const Case& c : cases) {
    // T.TXT is overwritten for each case while the site stays open, so this test also relies on
    // checkText reading the file anew at every call.
    t_.write("T.TXT", c.bytes);
    qbsite::Findings found;
    qbsite::checkText("T.TXT", "C:\\T.TXT", found);
    // PrintToString writes control bytes as escapes, so a failing case shows its CR, LF and byte
    // 26 instead of sending them to the terminal.
    EXPECT_THAT(texts(found), ElementsAreArray(c.want)) << ::testing::PrintToString(c.bytes);
  }
}

// Fourteen entries stand in the root and eight of them must be reported. The tree needs a
// case-sensitive file system, since ABOUT.TXT and about.txt have to exist side by side, and links
// that a /proc file system resolves.
TEST_F(RulesTest, NamesAndLinksAsTheResolverSeesThem) {
  t_.write("ABOUT.TXT", "a\r\n");
  t_.write("about.txt", "b\r\n");
  t_.write("Long Name.txt", "x\r\n");
  // The dot folder itself brings no finding, but links into it do: KEY.TXT and CWDHID below are
  // both reported, because their names look servable while their targets are not.
  t_.write(".hidden/KEY.TXT", "secret\r\n");
  t_.write("private folder/NOTE.TXT", "note\r\n");
  t_.write("DOCS/README.TXT", "r\r\n");
  // This target lies outside the tree and the next link's target does not exist. Both get the same
  // message, so the result does not depend on whether the host has this file.
  fs::create_symlink("/etc/hostname", t_ / "OUT.TXT");
  fs::create_symlink("NOWHERE.TXT", t_ / "DANGLE.TXT");
  fs::create_symlink("ABOUT.TXT", t_ / "SAME.TXT");                // to what the server shows
  fs::create_symlink("DOCS", t_ / "ALSO");                         // a folder it shows
  fs::create_symlink(".hidden/KEY.TXT", t_ / "KEY.TXT");           // to a dot name
  fs::create_symlink("private folder/NOTE.TXT", t_ / "NOTE.TXT");  // to a long name
  // The server runs in its start directory, the tree's root: both follow
  // this link the same way, into the tree.
  fs::create_symlink("/proc/self/cwd/ABOUT.TXT", t_ / "CWD.TXT");
  // Unlike CWD.TXT this one ends at a dot name. The finding must name the target as .hidden,
  // relative to the tree, and not by the /proc path written in the link.
  fs::create_symlink("/proc/self/cwd/.hidden", t_ / "CWDHID");
  open();
  std::vector<pc::HostEntry> entries;
  // The listing has to hold the entries the server does not see too, since checkNames takes its
  // findings from it; ASSERT stops the test if there is no listing to judge.
  ASSERT_EQ(pc::viewHostFolder("C:\\", entries), pc::kDosOk);
  qbsite::Findings found;
  qbsite::checkNames("C:\\", ".", entries, found);
  // Order is left open here, but the set must match exactly: a finding for ABOUT.TXT, DOCS,
  // SAME.TXT, ALSO, CWD.TXT or .hidden would fail the test just as a lost one would.
  EXPECT_THAT(texts(found),
              ::testing::UnorderedElementsAreArray(std::vector<std::string>{
                  "CWDHID:0: a link to .hidden, which the server shows by no name of its own: the "
                  "server cannot see it",
                  "DANGLE.TXT:0: a link that leaves the drive or leads nowhere: the server cannot "
                  "see it",
                  "KEY.TXT:0: a link to .hidden/KEY.TXT, which the server shows by no name of its "
                  "own: the server cannot see it",
                  "Long Name.txt:0: not an 8.3 name: the server cannot see it",
                  "NOTE.TXT:0: a link to private folder/NOTE.TXT, which the server shows by no "
                  "name of its own: the server cannot see it",
                  "OUT.TXT:0: a link that leaves the drive or leads nowhere: the server cannot see "
                  "it",
                  "about.txt:0: same DOS name as ABOUT.TXT (ABOUT.TXT), which the server sees "
                  "instead",
                  "private folder:0: not an 8.3 name: the server cannot see it",
              }));
}

// Works on entries built by hand, so no tree is written or opened. Only the sight changes between
// cases, which ties each message to its enum value.
TEST_F(RulesTest, ReasonsForWhatTheServerDoesNotSee) {
  struct Case {
    pc::Sight sight;
    const char* want;
  } cases[] = {
      {pc::Sight::kHidden, "hidden: the server's user cannot read it"},
      {pc::Sight::kNotDosName, "not an 8.3 name: the server cannot see it"},
      {pc::Sight::kShadowed, "same DOS name as DOCS/A.TXT (A.TXT), which the server sees instead"},
      {pc::Sight::kBadLink,
       "a link that leaves the drive or leads nowhere: the server cannot see it"},
      {pc::Sight::kNotFile, "neither a file nor a folder: the server cannot see it"},
      {pc::Sight::kUnseen, "the server cannot see it"},
  };
  for (const Case& c : cases) {
    pc::HostEntry e;
    e.hostName = "a.txt";
    e.dosName = "A.TXT";
    // Shows up only in the kShadowed message, where the folder passed to whyUnseen is put before
    // it: "DOCS" and "A.TXT" give DOCS/A.TXT.
    e.seenInstead = "A.TXT";
    e.sight = c.sight;
    // Sight is a scoped enum and has no stream output of its own, so the cast lets a failure print
    // which value it was.
    EXPECT_EQ(qbsite::whyUnseen(e, "DOCS"), c.want) << static_cast<int>(c.sight);
  }
}

// Runs single menu lines through MenuRules twice, first with the extensions off and then with both
// on. The first character of a selector is its item type and the rest is the path, so "0ABOUT.TXT"
// looks for ABOUT.TXT and a bare "1" means the root folder.
TEST_F(RulesTest, MenuLinesLeadWhereTheServerTakesThem) {
  t_.write("ABOUT.TXT", crlf({"about"}));
  // An empty menu file is enough: the root and DOCS pass because a *.GOP file exists there, while
  // EMPTY, which has none, is reported.
  t_.write("INDEX.GOP", "");
  t_.write("DOCS/INDEX.GOP", "");
  t_.makeDir("EMPTY");
  // The length is given because the data starts with a NUL byte; without it the string would end
  // there and the file would be empty.
  t_.write("TOOL.BIN", std::string("\0\1", 2));
  open();
  // Ends a line with the same host and port that MenuRules is given below, which marks the line as
  // pointing at this site. Lines with another host, such as other.example, are not checked against
  // the tree.
  const std::string here = "\th\t70";
  struct Case {
    std::string line;
    std::string want;  // "" for none
  } cases[] = {
      {"0About\t0ABOUT.TXT" + here, ""},
      {"0About\t0about.txt" + here, ""},
      {"1Docs\t1DOCS" + here, ""},
      {"1Docs\t1\\DOCS\\" + here, ""},
      {"1Root\t1" + here, ""},
      {"iText only", ""},
      {"3Error line", ""},
      {"hWeb\tURL:http://example.org/" + here,
       "M.GOP:1: URL: link: a client that asks the server for it (rather than opening it itself) "
       "gets the page only with QB_EXTENSIONS=url"},
      {"hElsewhere\tURL:http://example.org/\tother.example\t70", ""},
      {"hScript\tURL:javascript:alert(1)" + here,
       "M.GOP:1: URL: link to \"javascript:alert(1)\": not an http, https, gopher or gophers "
       "address without blanks; the server's page only shows it, and clients may refuse or "
       "misread it"},
      {"8Telnet\tlogin\tbbs.example\t23", ""},
      {"1Empty\t1EMPTY" + here,
       "M.GOP:1: selector \"1EMPTY\": the directory has no menu file (*.GOP): the client "
       "receives an empty menu"},
      {"9Tool\t9TOOL.BIN" + here,
       "M.GOP:1: type 9: served only with QB_EXTENSIONS=files; without it the client receives "
       "nothing"},
      {"2Phone book\t2BOOK" + here,
       "M.GOP:1: type 2: the server answers such a request with nothing: the client receives an "
       "empty reply"},
      {"0Elsewhere\t/x\tother.example\t70", ""},
      {".", "M.GOP:1: a line \".\" ends the menu for clients: the lines after it are lost"},
      {"0Gone\t0GONE.TXT" + here,
       "M.GOP:1: selector \"0GONE.TXT\": no such file from the start directory"},
      {"0A folder\t0DOCS" + here,
       "M.GOP:1: selector \"0DOCS\": no such file from the start directory"},
      {"1A file\t1ABOUT.TXT" + here,
       "M.GOP:1: selector \"1ABOUT.TXT\": no such directory from the start directory"},
      {"0Untyped\tABOUT.TXT" + here,
       "M.GOP:1: selector \"ABOUT.TXT\" does not begin with its item type 0: the server takes "
       "the first character of a request as its type"},
      {"0Short\t0ABOUT.TXT",
       "M.GOP:1: 2 TAB-separated fields: a menu line needs four (type and text, selector, host, "
       "port)"},
      {"0Old port\t0ABOUT.TXT\th\t7070",
       "M.GOP:1: points at h port 7070, not at h port 70 (--host, --port)"},
  };
  for (const Case& c : cases) {
    qbsite::SearchRules searches;
    // The empty braces leave both extensions off, so type 9 items and URL: links to this site are
    // reported even when the file exists or the address is well formed.
    qbsite::MenuRules menus({"h", "70"}, {}, searches);
    qbsite::Findings found;
    // M.GOP is never written: the line is passed in directly, and the name and number 1 serve only
    // to label the finding.
    menus.checkLine("M.GOP", 1, c.line, found);
    std::vector<std::string> want;
    // A case allows one finding at most, so a line that breaks two rules must still be reported
    // once.
    if (!c.want.empty()) want.push_back(c.want);
    EXPECT_THAT(texts(found), ElementsAreArray(want)) << c.line;
  }

  // With the extensions on, what is left is what they cannot serve either.
  Case served[] = {
      {"9Tool\t9TOOL.BIN" + here, ""},
      {"ITool as a picture\tITOOL.BIN" + here, ""},
      {"hWeb\tURL:http://example.org/" + here, ""},
      {"hBlank\tURL:https://example.org/a b" + here,
       "M.GOP:1: URL: link to \"https://example.org/a b\": not an http, https, gopher or "
       "gophers address without blanks; the server's page only shows it, and clients may "
       "refuse or misread it"},
      {"9Gone\t9GONE.BIN" + here,
       "M.GOP:1: selector \"9GONE.BIN\": no such file from the start directory: the client "
       "receives nothing"},
      {"+Mirror\t+x" + here,
       "M.GOP:1: type +: the server answers such a request with nothing: the client receives an "
       "empty reply"},
  };
  for (const Case& c : served) {
    qbsite::SearchRules searches;
    qbsite::MenuRules menus({"h", "70"}, {true, true}, searches);
    qbsite::Findings found;
    menus.checkLine("M.GOP", 1, c.line, found);
    std::vector<std::string> want;
    if (!c.want.empty()) want.push_back(c.want);
    EXPECT_THAT(texts(found), ElementsAreArray(want)) << c.line;
  }
}

// Without --host and --port, the site is known by the address of the lines
// that lead into it; links to other servers are then left alone, whatever
// their selectors look like.
TEST_F(RulesTest, WithoutAnAddressTheSiteIsTheOneItsOwnLinesCarry) {
  // Three lines in the two menus carry this address and one carries port 70, so port 7070 must be
  // taken as the site's own and the odd line reported.
  const std::string here = "\t127.0.0.1\t7070";
  t_.write("ABOUT.TXT", crlf({"about"}));
  t_.write("DOCS/INDEX.GOP", crlf({"0About\t0ABOUT.TXT" + here}));
  t_.write("INDEX.GOP",
           crlf({"0About\t0ABOUT.TXT" + here, "1Docs\t1DOCS" + here,
                 "0Old port\t0ABOUT.TXT\t127.0.0.1\t70", "0Elsewhere\t/x\tother.example\t70",
                 "0Typed elsewhere\t0/docs/a.txt\tother.example\t70",
                 "7Their search\t7/search\tother.example\t70"}));
  open();
  qbsite::Address site = qbsite::siteAddress();
  EXPECT_EQ(site.host, "127.0.0.1");
  EXPECT_EQ(site.port, "7070");
  // No address is passed, so the check has to work it out from the menus itself. It returns a
  // plain vector and not Findings, which is why texts() is not used on it.
  std::vector<qbsite::Finding> found = qbsite::checkSite({});
  std::vector<std::string> got;
  for (const qbsite::Finding& f : found) got.push_back(qbsite::formatFinding(f));
  EXPECT_THAT(
      got, ::testing::ElementsAre("INDEX.GOP:3: points at 127.0.0.1 port 70, not at 127.0.0.1 port "
                                  "7070 (--host, --port)"));
}

// check reads the setting as the server does: a name the server refuses
// is refused.
TEST(CheckExtensions, TheSettingIsReadAsTheServerReadsIt) {
  // Blanks around a name are ignored, and a known name such as robots is accepted though it sets
  // neither flag. One unknown name refuses the whole setting: "files,bogus" leaves files false
  // although it comes first.
  struct Case {
    const char* value;
    bool ok, files, url;
    std::string unknown;
  };
  for (const Case& c : std::vector<Case>{{"", true, false, false, ""},
                                         {"files", true, true, false, ""},
                                         {" url , robots", true, false, true, ""},
                                         {"all", true, true, true, ""},
                                         {"files,bogus", false, false, false, "bogus"}}) {
    // The environment belongs to the whole process, so each case overwrites the last one's value
    // and the variable is removed after the loop to keep it from later tests.
    ASSERT_EQ(::setenv("QB_EXTENSIONS", c.value, 1), 0);
    qbsite::ServedExtensions on;
    std::string unknown;
    EXPECT_EQ(qbsite::loadServedExtensions(&on, &unknown), c.ok) << c.value;
    EXPECT_EQ(on.files, c.files) << c.value;
    EXPECT_EQ(on.url, c.url) << c.value;
    EXPECT_EQ(unknown, c.unknown) << c.value;
  }
  ::unsetenv("QB_EXTENSIONS");
}

TEST_F(RulesTest, SearchesAreJudgedByTheServersOwnDecision) {
  // Only FIND is both listed and runnable. FINDX is listed but has no file, and NOEXEC has a file
  // without execute permission; those two are faulted when a selector asks for them, not when the
  // list is loaded.
  t_.write("GOPHPROG.DAT", crlf({"FIND", "find", "GREP  ", "FINDX", "NOEXEC"}));
  t_.write("SEARCH/FIND.BAT", "#!/bin/sh\n");
  ::chmod((t_ / "SEARCH/FIND.BAT").c_str(), 0755);
  t_.write("SEARCH/NOEXEC.BAT", "#!/bin/sh\n");
  ::chmod((t_ / "SEARCH/NOEXEC.BAT").c_str(), 0644);
  open();
  qbsite::SearchRules searches;
  qbsite::Findings list;
  // Must come before the selectors are checked, because they are judged against the names loaded
  // here.
  searches.loadPrograms(list);
  EXPECT_THAT(texts(list),
              ElementsAreArray(std::vector<std::string>{
                  "GOPHPROG.DAT:2: small letters: the entry \"find\" allows no program (names are "
                  "compared in capitals)",
                  "GOPHPROG.DAT:3: trailing blanks: the entry \"GREP  \" allows no program",
              }));
  struct Case {
    std::string selector;
    // The message without its "M.GOP:4: " prefix, which the loop adds; empty when the selector
    // must pass.
    std::string want;
  } cases[] = {
      {"7C:\\SEARCH\\FIND", ""},
      {"7\\SEARCH\\FIND.BAT", ""},
      {"7C:\\SEARCH\\FIND words after the program", ""},
      {"7C:\\SEARCH\\EVIL", "search program EVIL is not in GOPHPROG.DAT"},
      {"7SEARCH\\FIND",
       "search selector \"7SEARCH\\FIND\" is relative: the program runs in its own directory; "
       "write 7C:\\SEARCH\\FIND"},
      {"7C:\\SEARCH\\FINDX",
       "search program C:\\SEARCH\\FINDX: the command interpreter does "
       "not find it"},
      {"7C:\\SEARCH\\NOEXEC",
       "search program C:\\SEARCH\\NOEXEC: found, but it may not be executed"},
      // What the server refuses although the name is listed: the program
      // that would run is not the one checked.
      {"7C:\\EVIL.EXE:FIND",
       "search selector \"7C:\\EVIL.EXE:FIND\": the server refuses it (its "
       "program's name is not the one that would run)"},
      {"7C:\\SEARCH\\FIND.X/EVIL",
       "search selector \"7C:\\SEARCH\\FIND.X/EVIL\": the server "
       "refuses it (its program's name is not the one that would run)"},
      {std::string("7C:\\EVIL\x01\\FIND"),
       "search selector \"7C:\\EVIL\\x01\\FIND\": the server refuses it (its program's name is "
       "not the one that would run)"},
  };
  // All cases share the one SearchRules object, since it holds the loaded list; only the findings
  // are fresh each time.
  for (const Case& c : cases) {
    qbsite::Findings found;
    searches.checkSelector("M.GOP", 4, c.selector, found);
    std::vector<std::string> want;
    if (!c.want.empty()) want.push_back("M.GOP:4: " + c.want);
    EXPECT_THAT(texts(found), ElementsAreArray(want)) << c.selector;
  }
  qbsite::Findings end;
  // With a program list present there is nothing left to report at the end, even after refused
  // selectors.
  searches.finish(end);
  EXPECT_THAT(texts(end), IsEmpty());
}

// One Findings object goes through all the calls, so the final comparison proves that neither
// loading nor the two selectors added a finding and that finish added exactly one for both.
TEST_F(RulesTest, SearchesWithoutAProgramListAreReportedOnceAtTheEnd) {
  open();
  qbsite::SearchRules searches;
  qbsite::Findings found;
  searches.loadPrograms(found);
  searches.checkSelector("M.GOP", 1, "7C:\\FIND", found);
  searches.checkSelector("M.GOP", 2, "7C:\\GREP", found);
  // A missing list allows no program at all, rather than letting every program through.
  EXPECT_FALSE(searches.allowed("7C:\\FIND"));
  searches.finish(found);
  EXPECT_THAT(
      texts(found),
      ElementsAreArray(std::vector<std::string>{
          "GOPHPROG.DAT:0: missing, so searches are off: the server refuses every search"}));
}

// An unset and an empty QBANKLOG both mean QBANKLOG.LOG in the root. A setting with backslashes is
// matched to the file in the tree and reported with slashes; in the last case the default name
// exists but the setting points elsewhere, so nothing is reported.
TEST_F(RulesTest, TheLogIsFoundWhereTheServerWouldWriteIt) {
  struct Case {
    const char* setting;  // QBANKLOG; nullptr for unset
    const char* file;     // written into the tree; nullptr for none
    const char* want;     // "" for no finding
  } cases[] = {
      {nullptr, nullptr, ""},
      {nullptr, "QBANKLOG.LOG", "QBANKLOG.LOG:0: the server's log file is inside the served tree"},
      {"", "QBANKLOG.LOG", "QBANKLOG.LOG:0: the server's log file is inside the served tree"},
      {"LOGS\\SERVER.LOG", "LOGS/SERVER.LOG",
       "LOGS/SERVER.LOG:0: the server's log file is inside the served tree"},
      {"LOGS\\SERVER.LOG", "QBANKLOG.LOG", ""},
  };
  for (const Case& c : cases) {
    // A new tree for each case, in place of the fixture's t_, so that a log written by an earlier
    // case cannot cause a finding in a later one.
    qbtest::TempFolder t;
    if (c.file != nullptr) t.write(c.file, "20261223,100000,\"0.0.0.0\",\"Server started\"\r\n");
    // A null setting has to remove the variable explicitly, or the value of the previous case, or
    // of the caller's environment, would still apply.
    if (c.setting != nullptr) {
      ::setenv("QBANKLOG", c.setting, 1);
    } else {
      ::unsetenv("QBANKLOG");
    }
    ASSERT_TRUE(qbsite::openSite(t.path()));
    qbsite::Findings found;
    qbsite::checkLog(found);
    std::vector<std::string> want;
    if (*c.want != '\0') want.push_back(c.want);
    EXPECT_THAT(texts(found), ElementsAreArray(want))
        << (c.setting ? c.setting : "(unset)") << " " << (c.file ? c.file : "(none)");
  }
  ::unsetenv("QBANKLOG");
}

}  // namespace
