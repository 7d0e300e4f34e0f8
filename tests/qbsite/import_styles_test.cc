// The whole path of a site that moves in from another server, once for
// each menu syntax: a tree written in that style (long names, nested
// folders, binaries, images, and what the style offers of includes,
// comments, hides and listings, links to other servers, self-links by the
// old address) is imported, checked, served by the real server, and every
// item a client can follow is fetched and compared with its source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "tests/qbsite/run_qbsite.h"
#include "tests/qbsite/sample_files.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qbtest::Outcome;
using qbtest::run;
using qbtest::split;
using qbtest::TempFolder;
using ::testing::HasSubstr;

// A text document as the server sends it: CR LF lines, a blank before a
// line that begins with ".", the end line.
std::string servedText(const std::string& source) {
  // One source line per turn, LF taken off and CR LF put on: "a\n.b" becomes "a", " .b" and the
  // end line. An empty source gives the end line alone. Sources are expected to have LF ends,
  // since a CR already there would be kept and doubled.
  std::string out;
  size_t i = 0;
  while (i < source.size()) {
    size_t nl = source.find('\n', i);
    std::string line = source.substr(i, nl == std::string::npos ? nl : nl - i);
    if (!line.empty() && line[0] == '.') line = " " + line;
    out += line + "\r\n";
    // Must come before the step below: npos + 1 is 0, so a last line without LF would start the
    // loop over from the top.
    if (nl == std::string::npos) break;
    i = nl + 1;
  }
  return out + ".\r\n";
}

// One parameter of the test. Entries of notes begin with "/" because they are appended to the
// source folder's path. neverShown is matched as a part of a display text, shown as the whole of
// one.
struct Style {
  std::string name;                             // the fixture folder
  std::map<std::string, std::string> binaries;  // added to the fixture: path -> bytes
  std::set<std::string> files;                  // every source file a client reaches
  std::string otherServer;                      // the one other server linked
  std::vector<std::string> notes;               // of the import, on the source
  std::vector<std::string> neverShown;          // in no menu line
  std::vector<std::string> shown;               // display texts some menu line has
};

// GoogleTest finds this by argument type; a failure then prints the style's name and not the bytes
// of its binaries.
void PrintTo(const Style& s, std::ostream* os) { *os << s.name; }

// The same bytes on every call, beginning with a NUL. For i = 7 the sum is 259 + 1 = 260, which
// the mask brings down to 4.
std::string someBytes() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += static_cast<char>((i * 37 + i / 7) & 0xFF);
  return s;
}

std::vector<Style> styles() {
  return {
      {"gophermap",
       {{"photo of the entrance.gif", qbtest::gifWithLineEnds()},
        {"guestbook archive 2025.dat", someBytes()},
        {"software/burrow-tools-1.2.zip", qbtest::storedZip("tools.txt", "the tools\n")},
        {"software/older versions/burrow-tools-1.0.zip",
         qbtest::storedZip("old.txt", "old tools\n")}},
       {"about this burrow.txt", "a very long name for the notes of the spring meeting.txt",
        "photo of the entrance.gif", "guestbook archive 2025.dat",
        "phlog/2026-01-01 a new year.txt", "phlog/2026-02-14 valentines dig.txt",
        "software/README.txt", "software/burrow-tools-1.2.zip",
        "software/older versions/what changed since version one.txt",
        "software/older versions/burrow-tools-1.0.zip"},
       "friend.example.net",
       {"/gophermap:18: \"=stats.sh\" runs a program on the old server",
        "/gophermap:19: \"=date -u\" runs a program on the old server",
        "/phlog/gophermap:6: after the end of the menu on line 5"},
       {"Nobody", "note to myself", "secret plans", "header.gophermap", "-secret", ":dat",
        "=header", "after the end is not shown", "unfinished", "drafts"},
       {"Welcome to the Burrow", "   |   THE BURROW   |",
        "[missing here: the output of the program stats.sh]", "guestbook archive 2025.dat",
        "photo of the entrance.gif", "The phlog"}},
      {"links",
       {{"pictures/front door of the office.png", qbtest::pngStart()},
        {"pictures/sound of the printer.wav", qbtest::waveStart()},
        {"pictures/archive 2025/old logo.gif", qbtest::gifWithLineEnds()},
        {"documents/the whole manual in one archive.zip",
         qbtest::storedZip("manual.txt", "the manual\n")}},
       {"documents/the user guide.txt", "documents/release notes for version two.txt",
        "documents/the whole manual in one archive.zip", "pictures/front door of the office.png",
        "pictures/sound of the printer.wav", "pictures/archive 2025/old logo.gif"},
       "neighbour.example.net",
       {},
       {"Name=", "Type=", "Path=", "Numb=", ".private", "Only for me", ".Links", ".names", ".cap"},
       {"Home", "Documents and guides", "Pictures of the office", "The User Guide",
        "Our neighbours' server"}},
      {"gph",
       {{"files/tool with a long name.bin", someBytes()},
        {"pictures/a photo of the server.png", qbtest::pngStart()},
        {"pictures/logo.gif", qbtest::gifWithLineEnds()}},
       {"about the small server.txt", "notes/2025/first note of the year.txt",
        "files/tool with a long name.bin", "pictures/a photo of the server.png",
        "pictures/logo.gif"},
       "elsewhere.example.net",
       {"/index.gph:11: not an item"},
       {"|server|", "[0|", "draft not linked", "A line that is not closed", "index.gph"},
       {"[this line begins with a bracket, and it is text]", "An information line in brackets",
        "A tool | with a pipe in its name", "The first note of 2025"}},
  };
}

class ImportStyle : public ::testing::TestWithParam<Style> {};

// Asks the program itself, by its help text. The answer decides whether binaries are compared over
// the network or in the imported tree.
bool serverHasFilesExtension() {
  return run("quillbank", {"--help"}).out.find("QB_EXTENSIONS") != std::string::npos;
}

// Walks the served site breadth first from the root menu, following the selectors the server
// sends. What the walk collects is compared with the style's lists at the end.
TEST_P(ImportStyle, EveryItemIsServedAsItsSourceAndNothingHiddenShows) {
  const Style& style = GetParam();
  TempFolder work;
  std::string src = work / "old site";
  fs::copy(std::string(QB_SOURCE_DIR) + "/tests/qbsite/fixtures/" + style.name, src,
           fs::copy_options::recursive);
  // Written into the copy before the import runs, so the import has to carry them over. The same
  // copy is the source that replies are compared with later.
  for (const auto& [path, bytes] : style.binaries) work.write("old site/" + path, bytes);
  // Sets the execute bit here, so the test does not depend on the mode the fixture file has.
  if (style.name == "gophermap") ::chmod((src + "/stats.sh").c_str(), 0755);

  // Chosen before the import, because the import writes the port into the menus. The check and the
  // server must then be given the same one.
  uint16_t port = qbtest::freePort();
  ASSERT_NE(port, 0);
  std::string portText = std::to_string(port);
  // The site is checked for the server that serves it with the files and
  // url extensions on.
  bool files = serverHasFilesExtension();
  std::vector<std::pair<std::string, std::string>> env = {{"QB_EXTENSIONS", "files,url"}};

  std::string site = work / "site";
  Outcome imported = run("qbsite",
                         {"import", "--from", "old.example.org:70", "--host", "127.0.0.1", "--port",
                          portText, src, site},
                         env);
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  // For example, "/gophermap:18: ..." is looked for as the full path of the source folder, then
  // the menu file and its line.
  for (const std::string& note : style.notes) {
    EXPECT_THAT(imported.out, HasSubstr(src + note)) << imported.out;
  }
  EXPECT_FALSE(fs::exists(site + "/IMPORT.MAP"));
  // Key is the DOS path with backslashes, value the path in the source tree with slashes.
  std::map<std::string, std::string> byDos = qbtest::importMap(work.read("site.IMPORT.MAP"));
  ASSERT_FALSE(byDos.empty());

  Outcome checked = run("qbsite", {"check", "--host", "127.0.0.1", "--port", portText, site}, env);
  EXPECT_EQ(checked.code, 0) << checked.out;
  EXPECT_EQ(checked.out, "");

  qbtest::Process server;
  std::vector<std::pair<std::string, std::string>> extensions;
  if (files) extensions.push_back({"QB_EXTENSIONS", "files,url"});
  ASSERT_TRUE(qbtest::startServing(server, qbtest::serverOptions(site, {portText}, extensions)))
      << server.out() << server.err();

  // Selectors already queued, so that menus linking back to each other do not keep the walk going.
  // "1" is the menu type with an empty path, the root menu.
  std::set<std::string> seen = {"1"};
  std::vector<std::string> queue = {"1"};
  std::set<std::string> reached;
  std::set<std::string> others;
  std::set<std::string> displays;
  std::vector<std::string> unfetched;  // items only the files extension serves
  while (!queue.empty()) {
    std::string request = queue.front();
    queue.erase(queue.begin());
    qbtest::Reply reply = qbtest::exchange(port, request + "\r\n");
    // The closed connection marks the end of a reply; without it the bytes could be a part of the
    // item.
    ASSERT_TRUE(reply.closed) << request;
    char type = request[0];
    if (type != '1') {
      std::string dosPath = request.substr(1);
      // Checked before byDos is indexed, since operator[] would quietly add an empty entry for an
      // unknown path.
      ASSERT_EQ(byDos.count(dosPath), 1u) << request;
      std::string source = work.read("old site/" + byDos[dosPath]);
      if (type == '0') {
        EXPECT_EQ(reply.bytes, servedText(source)) << request;
      } else if (files) {
        // EXPECT_TRUE and the size, not EXPECT_EQ, keep binary data out of the failure message.
        EXPECT_TRUE(reply.bytes == source) << request << ": " << reply.bytes.size() << " bytes";
      } else {
        // Without the extension the file is compared where the import put it. The DOS path needs
        // slashes before it can name a file on this system.
        unfetched.push_back(request);
        std::string hostPath = dosPath;
        std::replace(hostPath.begin(), hostPath.end(), '\\', '/');
        EXPECT_TRUE(work.read("site/" + hostPath) == source) << request;
      }
      reached.insert(byDos[dosPath]);
      continue;
    }
    ASSERT_TRUE(reply.bytes.ends_with(".\r\n")) << request;
    for (std::string l : split(reply.bytes, '\n')) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l == "." || l.empty()) continue;
      std::vector<std::string> f = split(l, '\t');
      // Guards the reads of f[1] to f[3] below.
      ASSERT_GE(f.size(), 4u) << request << ": " << l;
      displays.insert(f[0].substr(1));
      for (const std::string& hidden : style.neverShown) {
        EXPECT_THAT(f[0], ::testing::Not(HasSubstr(hidden))) << request << ": " << l;
      }
      EXPECT_NE(f[2], "old.example.org") << l;
      EXPECT_NE(f[2], "localhost") << l;
      // Information and error lines lead nowhere, but by now their text has been recorded and
      // tested for hidden words.
      if (l[0] == 'i' || l[0] == '3') continue;
      if (f[2] != "127.0.0.1" || f[3] != portText) {
        others.insert(f[2]);
        continue;
      }
      // Such a selector names a web address, not a file of the site. It has to be passed over
      // before the next line, which wants the item type as first character.
      if (f[1].starts_with("URL:")) continue;
      // Also stops an empty selector: its first character reads as NUL and matches no type, so
      // each queued request has a type to read.
      ASSERT_EQ(f[1][0], l[0]) << l;
      if (seen.insert(f[1]).second) queue.push_back(f[1]);
    }
  }
  // Equality works both ways: a file no menu leads to fails the test, and so does a draft that
  // became reachable.
  EXPECT_EQ(reached, style.files);
  for (const std::string& d : style.shown) EXPECT_EQ(displays.count(d), 1u) << d;
  EXPECT_EQ(others, std::set<std::string>{style.otherServer});
  server.signal(SIGTERM);
  server.wait();
  // Comes last, after the comparisons have run and the server has stopped. A failure recorded
  // earlier still counts as a failure.
  if (!files && !unfetched.empty()) {
    GTEST_SKIP() << unfetched.size()
                 << " items of other types were compared in the tree, not over the network: "
                    "this server has no QB_EXTENSIONS=files yet";
  }
}

// The style's name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Styles, ImportStyle, ::testing::ValuesIn(styles()),
                         [](const ::testing::TestParamInfo<Style>& p) { return p.param.name; });

TEST(ImportText, LinesTheServerWouldCutAreWrappedAtABlank) {
  TempFolder work;
  std::string words;
  // Each word carries the length of the text before it: burrow0, burrow7, burrow15 and so on. No
  // two are alike, so a lost or swapped word shows. The text ends at 605 characters.
  while (words.size() < 600)
    words += (words.empty() ? "" : " ") + std::string("burrow") + std::to_string(words.size());
  // No blank to wrap at, so this line has to be cut inside the run.
  std::string unbroken(300, 'x');
  work.write("src/notes.txt", "short\r\n" + words + "\n" + unbroken + "\nend\n");
  Outcome r = run("qbsite", {"import", work / "src", work / "site"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("/notes.txt:0: 3 lines longer than the server sends (255 "
                               "characters) wrapped at a blank"));
  std::string copied = work.read("site/NOTES.TXT");
  std::vector<std::string> got = split(copied, '\n');
  for (std::string& l : got) {
    ASSERT_TRUE(l.ends_with("\r")) << l;
    l.pop_back();
    EXPECT_LE(l.size(), 255u) << l;
  }
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(got.front(), "short");
  EXPECT_EQ(got.back(), "end");
  std::string joined;
  // With 7 lines, 1 to 3 are the wrapped words and 4 and 5 the two parts of the unbroken run. The
  // words are joined with the blank that the wrap took away, the run without one.
  for (size_t i = 1; i + 3 < got.size(); ++i) joined += (i > 1 ? " " : "") + got[i];
  EXPECT_EQ(joined, words);
  EXPECT_EQ(got[got.size() - 3] + got[got.size() - 2], unbroken);
}

}  // namespace
