// qbsite as a user runs it: check on a tree holding one fault of each kind,
// import of an ordinary Gopher tree that the real server then serves, and
// retarget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "tests/qbsite/run_qbsite.h"
#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;
using qbtest::importMap;
using qbtest::Outcome;
using qbtest::qbsite;
using qbtest::split;
using qbtest::TempFolder;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Every file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Paths are kept relative to the root, so two trees in different places compare equal. Folders
  // get an entry of their own, which makes an empty one count too.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    } else {
      out[rel] = "<folder>";
    }
  }
  return out;
}

// Begins with a TAB: put after "type and text, TAB, selector" it supplies the host and port fields
// of a menu line.
const std::string kHere = "\t127.0.0.1\t7070";

// Sound entries stand among the faulty ones, and the full list of reports is compared, so a false
// alarm fails the test as a missed fault does.
TEST(QbsiteCheck, ReportsEachFaultOnItsOwnLine) {
  TempFolder t;
  t.write("INDEX.GOP",
          crlf({"0About"
                "\t0ABOUT.TXT" +
                    kHere,
                "1Missing\t1NOPE" + kHere, "0Gone\t0GONE.TXT" + kHere,
                "0Untyped\tABOUT.TXT" + kHere, "0Short\t0ABOUT.TXT",
                "iInformation lines need no address", "0Old port\t0ABOUT.TXT\t127.0.0.1\t70",
                "0Another server\t/x\tother.example\t70", "7Unlisted\t7C:\\SEARCH\\EVIL" + kHere,
                "7Relative\t7SEARCH\\FIND" + kHere, "7Absent\t7C:\\SEARCH\\FINDX" + kHere,
                "7Fine\t7C:\\SEARCH\\FIND" + kHere, ".", "1Docs\t1DOCS" + kHere}));
  t.write("ABOUT.TXT", crlf({"About"}));
  // Needs a file system that tells capitals from small letters; elsewhere this would overwrite
  // ABOUT.TXT.
  t.write("about.txt", crlf({"the same DOS name"}));
  t.write("Long Name.txt", crlf({"x"}));
  t.write("GOPHPROG.DAT", crlf({"FIND", "find", "GREP  ", "FINDX"}));
  // The menu and the program list both say FIND without an extension, and this file must satisfy
  // them. Its execute bit is set on the next line.
  t.write("SEARCH/FIND.BAT", "#!/bin/sh\n");
  ::chmod((t / "SEARCH/FIND.BAT").c_str(), 0755);
  t.write("QBANKLOG.LOG", "20261223,100000,\"0.0.0.0\",\"Server started\"\r\n");
  // The selectors start from the served root, not from DOCS. All four lead to files that exist, so
  // what is reported is the fault inside each file.
  t.write("DOCS/INDEX.GOP",
          crlf({"0LF\t0DOCS\\LF.TXT" + kHere, "0Mixed\t0DOCS\\MIXED.TXT" + kHere,
                "0Long\t0DOCS\\LONG.TXT" + kHere, "0Cut\t0DOCS\\CUT.TXT" + kHere}));
  t.write("DOCS/MORE.GOP", crlf({"iA second menu file"}));
  t.write("DOCS/LF.TXT", "one\ntwo\n");
  t.write("DOCS/MIXED.TXT", "one\r\ntwo\nthree\r\n");
  // 256 is one more than the server sends. The short line before it makes the expected line number
  // 2.
  t.write("DOCS/LONG.TXT", crlf({"short", std::string(256, 'x')}));
  t.write("DOCS/CUT.TXT", crlf({"seen"}) + "\x1a" + "lost\r\n");
  t.write(".git/config", "not served, not reported\n");
  fs::create_symlink("/etc/hostname", t / "OUT.TXT");
  // Not served: the server shows .git by no name, so a link to it is none.
  fs::create_symlink(".git/config", t / "CONFIG.TXT");
  // The server, in its start directory, finds the tree there; so does check.
  fs::create_symlink("/proc/self/cwd/ABOUT.TXT", t / "CWD.TXT");
  // Opening a pipe for reading waits for a writer, so a check that opened this one to look inside
  // would hang.
  ASSERT_EQ(::mkfifo((t / "PIPE").c_str(), 0644), 0);
  // Root can read a file of mode 0, so the unreadable file and the report expected for it further
  // down exist just for other users.
  bool asRoot = ::geteuid() == 0;
  if (!asRoot) {
    t.write("SECRET.TXT", crlf({"x"}));
    ::chmod((t / "SECRET.TXT").c_str(), 0);
  }

  // Exit code 1 means faults were found; a bad command line gives 2.
  Outcome r = qbsite({"check", "--host", "127.0.0.1", "--port", "7070", t.path()});
  EXPECT_EQ(r.code, 1) << r.err;
  std::vector<std::string> got = split(r.out, '\n');

  std::vector<std::string> want = {
      "CONFIG.TXT:0: a link to .git/config, which the server shows by no name of its own: the "
      "server cannot see it",
      "DOCS:0: several menu files, sent one after another in this order: INDEX.GOP, MORE.GOP",
      "DOCS/CUT.TXT:2: byte 26 before the end: the server reads nothing after it",
      "DOCS/LF.TXT:0: LF line ends without CR: the server reads the whole file as one line",
      "DOCS/LONG.TXT:2: line of 256 characters: the server sends only the first 255",
      "DOCS/MIXED.TXT:2: line end without CR in a file of CR LF lines: the server joins this "
      "line to the next",
      "GOPHPROG.DAT:2: small letters: the entry \"find\" allows no program (names are compared "
      "in capitals)",
      "GOPHPROG.DAT:3: trailing blanks: the entry \"GREP  \" allows no program",
      "INDEX.GOP:2: selector \"1NOPE\": no such directory from the start directory",
      "INDEX.GOP:3: selector \"0GONE.TXT\": no such file from the start directory",
      "INDEX.GOP:4: selector \"ABOUT.TXT\" does not begin with its item type 0: the server "
      "takes the first character of a request as its type",
      "INDEX.GOP:5: 2 TAB-separated fields: a menu line needs four (type and text, selector, "
      "host, port)",
      "INDEX.GOP:7: points at 127.0.0.1 port 70, not at 127.0.0.1 port 7070 (--host, --port)",
      "INDEX.GOP:9: search program EVIL is not in GOPHPROG.DAT",
      "INDEX.GOP:10: search selector \"7SEARCH\\FIND\" is relative: the program runs in its own "
      "directory; write 7C:\\SEARCH\\FIND",
      "INDEX.GOP:11: search program C:\\SEARCH\\FINDX: the command interpreter does not find it",
      "INDEX.GOP:13: a line \".\" ends the menu for clients: the lines after it are lost",
      "Long Name.txt:0: not an 8.3 name: the server cannot see it",
      "OUT.TXT:0: a link that leaves the drive or leads nowhere: the server cannot see it",
      "PIPE:0: neither a file nor a folder: the server cannot see it",
      "QBANKLOG.LOG:0: the server's log file is inside the served tree",
  };
  if (!asRoot) want.push_back("SECRET.TXT:0: hidden: the server's user cannot read it");
  want.push_back(
      "about.txt:0: same DOS name as ABOUT.TXT (ABOUT.TXT), which the server sees instead");
  // The order in which a folder is listed is not fixed, and as text "INDEX.GOP:10" sorts before
  // "INDEX.GOP:2". Sorting both sides takes order out of the comparison, while a report given
  // twice still fails.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAreArray(want)) << r.out;

  // With --quiet the reports give way to their number: 23, or 22 when run as root.
  Outcome quiet = qbsite({"check", "--quiet", "--host", "127.0.0.1", "--port", "7070", t.path()});
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out, std::to_string(want.size()) + "\n");
}

// Neither program exists, yet the missing list is the one thing reported: it stands for both
// search lines.
TEST(QbsiteCheck, SearchWithoutProgramListIsReportedOnce) {
  TempFolder t;
  t.write("INDEX.GOP", crlf({"7One\t7C:\\FIND" + kHere, "7Two\t7C:\\GREP" + kHere}));
  Outcome r = qbsite({"check", t.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "GOPHPROG.DAT:0: missing, so searches are off: the server refuses every "
            "search\n");
}

TEST(QbsiteCheck, LinkLoopsEndAndControlBytesAreShownAsText) {
  TempFolder t;
  t.makeDir("SUB");
  // SUB/UP leads back to the root, so a walk that followed links would go through SUB/UP/SUB/UP
  // without end.
  fs::create_symlink("..", t / "SUB/UP");
  t.write("bad\x1b[31mname", crlf({"x"}));
  // SUB\UP\SUB is SUB itself by way of the link. The folder is found, and the report is about its
  // lack of a menu. The second selector holds a raw escape byte, which must not reach the
  // terminal.
  t.write("INDEX.GOP", crlf({"1Loop\t1SUB\\UP\\SUB" + kHere, "0Escape\t\x1b[2J" + kHere}));
  Outcome r = qbsite({"check", t.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "INDEX.GOP:1: selector \"1SUB\\UP\\SUB\": the directory has no menu file (*.GOP): the "
            "client receives an empty menu\n"
            "INDEX.GOP:2: selector \"\\x1B[2J\" does not begin with its item type 0: the server "
            "takes the first character of a request as its type\n"
            "bad\\x1B[31mname:0: not an 8.3 name: the server cannot see it\n");
  // The escape byte is spelled out in reports alone; in the menu file retarget has to keep it as
  // it is and change just host and port.
  EXPECT_EQ(qbsite({"retarget", "--host", "h", "--port", "1", t.path()}).code, 0);
  EXPECT_EQ(t.read("INDEX.GOP"), crlf({"1Loop\t1SUB\\UP\\SUB\th\t1", "0Escape\t\x1b[2J\th\t1"}));
}

// The example site as shipped, without what a run leaves in it.
void copyExampleSite(const std::string& to) {
  std::string from = std::string(QB_SOURCE_DIR) + "/examples/site";
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    std::string name = e.path().filename().string();
    // The server's log and the search results are leftovers of a run. A copied log would itself be
    // reported by check.
    if (name == "QBANKLOG.LOG" || name.starts_with("RESULTS.")) continue;
    fs::path target = fs::path(to) / fs::relative(e.path(), from);
    // The iterator names a folder before what is in it, so the target folder is there when its
    // files are copied.
    if (e.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(e.path(), target);
      // Sets the mode explicitly, so that programs of the site stay executable in the copy.
      fs::permissions(target, e.status().permissions());
    }
  }
}

// The address given must be the one in the shipped menus, or their own lines would be reported as
// pointing elsewhere.
TEST(QbsiteCheck, ExampleSiteHasNothingToReport) {
  TempFolder t;
  copyExampleSite(t.path());
  Outcome r = qbsite({"check", "--host", "127.0.0.1", "--port", "7070", t.path()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(QbsiteRetarget, RewritesOnlyTheSitesOwnLines) {
  TempFolder t;
  std::string menu =
      crlf({"0About\t0ABOUT.TXT" + kHere, "1Self\t1" + kHere, "7Find\t7C:\\FIND" + kHere,
            "1Another server\t1\tother.example\t7070", "1Same host, another port\t1\t127.0.0.1\t70",
            "iText\tfake\t127.0.0.1\t7070"}) +
      "0Last line without its end\t0ABOUT.TXT" + kHere;
  t.write("INDEX.GOP", menu);
  t.write("ABOUT.TXT", crlf({"About"}));
  Outcome r = qbsite({"retarget", "--host", "gopher.example", "--port", "7071", t.path()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      t.read("INDEX.GOP"),
      crlf({"0About\t0ABOUT.TXT\tgopher.example\t7071", "1Self\t1\tgopher.example\t7071",
            "7Find\t7C:\\FIND\tgopher.example\t7071", "1Another server\t1\tother.example\t7070",
            "1Same host, another port\t1\t127.0.0.1\t70", "iText\tfake\t127.0.0.1\t7070"}) +
          "0Last line without its end\t0ABOUT.TXT\tgopher.example\t7071");
}

TEST(QbsiteRetarget, ExampleSiteWorksOnAnotherPort) {
  TempFolder t;
  copyExampleSite(t.path());
  uint16_t port = qbtest::freePort();
  ASSERT_NE(port, 0);
  std::string portText = std::to_string(port);
  // The present address is not given: retarget takes the new one and has to tell the site's own
  // lines by itself.
  ASSERT_EQ(
      qbsite({"retarget", "--quiet", "--host", "127.0.0.1", "--port", portText, t.path()}).code, 0);
  Outcome r = qbsite({"check", "--host", "127.0.0.1", "--port", portText, t.path()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");

  // The search's results follow the site to its new port.
  qbtest::Process server;
  // A folder of its own keeps the search index out of the served tree.
  TempFolder state;
  ASSERT_TRUE(qbtest::startServing(
      server, qbtest::serverOptions(t.path(), {portText}, {{"QB_INDEX", state / "SITE.IDX"}})))
      << server.err();
  // A search request is the selector, a TAB and the words to look for.
  qbtest::Reply reply = qbtest::exchange(port, "7Q:\\QBFIND\toperator\r\n");
  // Compares the first line of the reply alone, up to its CR LF; the port in it must be the new
  // one.
  EXPECT_EQ(reply.bytes.substr(0, reply.bytes.find("\r\n")),
            "0Operator's log\t0DOCS\\NOTES\\OPLOG.TXT\t127.0.0.1\t" + portText);
  // The state folder was made after the server object and is destroyed before it. Stopping the
  // server here keeps the index from vanishing under a running process.
  server.signal(SIGTERM);
  server.wait();
}

// An ordinary tree: long names, LF text, gophermaps with relative, absolute
// and "/" selectors, a folder without gophermap, names that meet in 8.3.
void writeOrdinarySite(const TempFolder& src) {
  // The first line has no TAB and is plain text. "/long folder name/" ends in a slash and "plain"
  // does not; both name folders. The last line belongs to another server and must keep its
  // address.
  src.write("gophermap",
            "Welcome, this line has no TAB\n"
            "0About this site\tabout-this-site.txt\n"
            "1Long folder name\t/long folder name/\n"
            "1Plain\tplain\n"
            "1Home\t/\n"
            "0Elsewhere\t/x\tother.example\t70\n");
  src.write("about-this-site.txt", "About this site.\nSecond line.\n");
  // The first selector climbs out of the folder, the second is relative to it, and the third is
  // the root.
  src.write("long folder name/gophermap",
            "0Back to the about page\t../about-this-site.txt\n"
            "0The note\tnote number one.txt\n"
            "1Up\t/\n");
  src.write("long folder name/note number one.txt", "A note.\n");
  // These two differ in case alone, so they claim the same DOS name. The two reports below share
  // their first six letters and need numbered tails.
  src.write("plain/README", "upper\n");
  src.write("plain/readme", "lower\n");
  src.write("plain/report-2025-january.txt", "January\n");
  src.write("plain/report-2025-february.txt", "February\n");
  // Copied under this name, it would be taken for the folder's menu. It has to arrive as a
  // document that can be fetched.
  src.write("plain/deeper/index.gop", "an ordinary file that only looks like a menu\n");
}

TEST(QbsiteImport, ServedTreeFollowsEveryItemToItsSource) {
  TempFolder src, dest;
  writeOrdinarySite(src);
  // Compared again after the import, which must leave its source as it was.
  auto before = snapshot(src.path());
  uint16_t port = qbtest::freePort();
  ASSERT_NE(port, 0);
  std::string portText = std::to_string(port);
  Outcome r = qbsite({"import", "--port", portText, src.path(), dest / "site"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(snapshot(src.path()), before);
  EXPECT_FALSE(dest.exists("site/IMPORT.MAP"));
  std::map<std::string, std::string> byDos = importMap(dest.read("site.IMPORT.MAP"));
  ASSERT_FALSE(byDos.empty());

  qbtest::Process server;
  ASSERT_TRUE(qbtest::startServing(server, qbtest::serverOptions(dest / "site", {portText})))
      << server.out() << server.err();

  // Selectors are entered when queued, so each is requested once even though the menus here link
  // back to the root.
  std::set<std::string> seen = {"1"};
  std::vector<std::string> queue = {"1"};
  std::set<std::string> documents;
  while (!queue.empty()) {
    std::string request = queue.front();
    queue.erase(queue.begin());
    qbtest::Reply reply = qbtest::exchange(port, request + "\r\n");
    ASSERT_TRUE(reply.closed) << request;
    if (request[0] == '0') {
      std::string dosPath = request.substr(1);
      ASSERT_EQ(byDos.count(dosPath), 1u) << request;
      std::string source = src.read(byDos[dosPath]);
      std::string expected;
      // Turns LF into CR LF character by character. This is enough because no line of these
      // sources begins with a ".", which the server would send with a blank before it.
      for (char c : source) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
      EXPECT_EQ(reply.bytes, expected + ".\r\n") << request;
      documents.insert(byDos[dosPath]);
      continue;
    }
    // A reply of nothing but the end line is what a folder without a menu file gives. "plain" has
    // no gophermap, so the import must have made a menu for it.
    EXPECT_NE(reply.bytes, ".\r\n") << request << " gave an empty menu";
    for (std::string l : split(reply.bytes, '\n')) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      std::vector<std::string> f = split(l, '\t');
      // The field count is tested first, so an empty line is passed over before its first
      // character is looked at. Just texts and menus are queued, which is why a request that is
      // not "0" can be read as a menu above.
      if (f.size() < 4 || (l[0] != '0' && l[0] != '1')) continue;
      if (f[2] != "127.0.0.1" || f[3] != portText) {
        EXPECT_EQ(f[2], "other.example") << l;
        continue;
      }
      if (seen.insert(f[1]).second) queue.push_back(f[1]);
    }
  }
  // Holds both README and readme: names that meet in 8.3 must each still lead to their own source.
  EXPECT_EQ(documents,
            (std::set<std::string>{"about-this-site.txt", "long folder name/note number one.txt",
                                   "plain/README", "plain/readme", "plain/report-2025-january.txt",
                                   "plain/report-2025-february.txt", "plain/deeper/index.gop"}));
  server.signal(SIGTERM);
  server.wait();
  // Read after the server has ended, when nothing more can be added to it. The message would mean
  // that a menu led to a folder that is not there.
  std::string log = dest.read("site/QBANKLOG.LOG");
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Cannot change into directory")));
}

TEST(QbsiteImport, NamesAreEightThreeAndStableAcrossRuns) {
  TempFolder src, a, b;
  writeOrdinarySite(src);
  ASSERT_EQ(qbsite({"import", src.path(), a / "site"}).code, 0);
  // Another destination and another place for the map, which must leave no trace in the tree or in
  // the map.
  ASSERT_EQ(qbsite({"import", "--map", b / "elsewhere.map", src.path(), b / "site"}).code, 0);
  EXPECT_EQ(snapshot(a / "site"), snapshot(b / "site"));
  EXPECT_EQ(a.read("site.IMPORT.MAP"), b.read("elsewhere.map"));
  // "about-this-site.txt" keeps six characters and gets ~1. README is a DOS name already and
  // stays, so readme takes the tail. February comes before January, so numbers follow the order of
  // names, and index.gop loses its menu extension.
  EXPECT_EQ(importMap(a.read("site.IMPORT.MAP")),
            (std::map<std::string, std::string>{
                {"ABOUT-~1.TXT", "about-this-site.txt"},
                {"LONGFO~1", "long folder name"},
                {"LONGFO~1\\NOTENU~1.TXT", "long folder name/note number one.txt"},
                {"PLAIN", "plain"},
                {"PLAIN\\DEEPER", "plain/deeper"},
                {"PLAIN\\DEEPER\\INDEX~1.GO_", "plain/deeper/index.gop"},
                {"PLAIN\\README", "plain/README"},
                {"PLAIN\\README~1", "plain/readme"},
                {"PLAIN\\REPORT~1.TXT", "plain/report-2025-february.txt"},
                {"PLAIN\\REPORT~2.TXT", "plain/report-2025-january.txt"},
            }));
}

// Past ~9 the tail takes a digit from the base, so the search for a free
// name moves to a shorter base; names already taken are skipped at every
// width, and a name of the source that is a DOS name keeps it.
TEST(QbsiteImport, TailsWidenPastNineAroundTakenNames) {
  // In name order the reports come first and "reportage" last, as "-" sorts before "a". report-101
  // takes ~1, and ~2 is occupied. 102 to 108 take ~3 to ~9. ~10 is occupied, so 109 to 111 take
  // ~11 to ~13, which leaves ~14 for reportage.
  TempFolder src, dest;
  std::vector<std::string> names = {"REPORT~2.TXT", "REPOR~10.TXT", "reportage.txt"};
  for (int i = 1; i <= 11; ++i) names.push_back("report-" + std::to_string(100 + i) + ".txt");
  for (const std::string& n : names) src.write(n, n + "\n");
  ASSERT_EQ(qbsite({"import", "--quiet", src.path(), dest / "site"}).code, 0);
  std::map<std::string, std::string> expected = {{"REPORT~2.TXT", "REPORT~2.TXT"},
                                                 {"REPOR~10.TXT", "REPOR~10.TXT"},
                                                 {"REPOR~14.TXT", "reportage.txt"},
                                                 {"REPORT~1.TXT", "report-101.txt"}};
  // One ahead of the report's number because of the occupied ~2: i = 2 gives ~3 and i = 8 gives
  // ~9.
  for (int i = 2; i <= 8; ++i) {
    expected["REPORT~" + std::to_string(i + 1) + ".TXT"] =
        "report-" + std::to_string(100 + i) + ".txt";
  }
  // Two ahead, as ~10 is occupied as well: i = 9 gives REPOR~11. The base is one letter shorter to
  // keep the name at eight characters.
  for (int i = 9; i <= 11; ++i) {
    expected["REPOR~" + std::to_string(i + 2) + ".TXT"] =
        "report-" + std::to_string(100 + i) + ".txt";
  }
  EXPECT_EQ(importMap(dest.read("site.IMPORT.MAP")), expected);
}

TEST(QbsiteImport, RefusesADestinationThatIsNotEmpty) {
  TempFolder src, dest;
  writeOrdinarySite(src);
  dest.write("KEEP.TXT", "mine\n");
  Outcome r = qbsite({"import", src.path(), dest.path()});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("is not an empty folder"));
  // The refusal must come before the first write: the old file is unchanged and nothing has joined
  // it.
  EXPECT_EQ(snapshot(dest.path()), (std::map<std::string, std::string>{{"KEEP.TXT", "mine\n"}}));
  // A destination inside the source would make the import part of its own input. The folder must
  // not even be created.
  EXPECT_EQ(qbsite({"import", src.path(), src / "plain/inside"}).code, 2);
  EXPECT_FALSE(src.exists("plain/inside"));
  // The map is never served: not in DEST, nor in SRC.
  TempFolder out;
  // One map path inside the destination and one inside the source; both are refused. The import
  // into the same destination further down has to succeed, so these runs must leave nothing in it.
  for (const std::string& map : {out / "site/IMPORT.MAP", src / "IMPORT.MAP"}) {
    r = qbsite({"import", "--map", map, src.path(), out / "site"});
    EXPECT_EQ(r.code, 2) << map;
    EXPECT_THAT(r.err, HasSubstr("would lie inside")) << map;
  }
  EXPECT_FALSE(out.exists("site/IMPORT.MAP"));
  // A map named by a link replaces the link, never the file it leads to.
  out.write("QBANKLOG.LOG", "the log\r\n");
  // Writing through the link would overwrite the log. The checks below want the log unchanged and
  // a regular map file where the link was.
  fs::create_symlink(out / "QBANKLOG.LOG", out / "linked.map");
  r = qbsite({"import", "--map", out / "linked.map", src.path(), out / "site"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(out.read("QBANKLOG.LOG"), "the log\r\n");
  EXPECT_FALSE(fs::is_symlink(out / "linked.map"));
  // A folder is no map, and is known before anything is written.
  r = qbsite({"import", "--map", out.path(), src.path(), out / "other"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("is a folder"));
  EXPECT_FALSE(out.exists("other"));
}

TEST(QbsiteUsage, BadCommandLinesExitWithTwo) {
  TempFolder t;
  // Ports 0 and 70000 lie just outside the valid range and well beyond it. "host:port" has a word
  // where a number belongs, and --from is an option of import that check must refuse. A folder
  // that does not exist counts as bad usage too.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"frob", t.path()},
      {"check"},
      {"check", t.path(), t.path()},
      {"check", "--port", "0", t.path()},
      {"check", "--port", "70000", t.path()},
      {"check", "--host"},
      {"check", "--bogus", t.path()},
      {"check", t / "missing"},
      {"retarget", t.path()},
      {"import", t.path()},
      {"import", "--from", "host:port", t.path(), t / "site"},
      {"check", "--from", "old.example", t.path()},
  };
  for (const auto& args : cases) {
    Outcome r = qbsite(args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    // The usage text goes to the error stream here. Help that was asked for goes to standard
    // output with exit code 0.
    EXPECT_THAT(r.err, HasSubstr("usage: qbsite")) << ::testing::PrintToString(args);
  }
  Outcome help = qbsite({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("qbsite import [--host H] [--port P] [--from HOST[:PORT]]"));
}

}  // namespace
