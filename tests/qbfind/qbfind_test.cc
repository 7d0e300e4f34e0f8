// The search index and its queries in-process, on small trees mapped as
// drive C: what is indexed, how words are matched, how the index follows
// a changing tree, and the result menu as the server will send it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/testing/crlf.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"
#include "tools/qbfind/index.h"
#include "tools/qbfind/query.h"

namespace {

namespace fs = std::filesystem;
using qbtest::crlf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The host and port fields that end a menu line of the site itself, each after its TAB.
const std::string kHere = "\t127.0.0.1\t7070";

// Keeps the indexed tree and the index file in two separate folders, since buildIndex refuses a
// place inside the tree. build() writes the index, and find() and check() open it anew on each
// call, so a refresh made by one call shows in the next only if it reached the file.
class QbfindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.path().empty());
    ASSERT_FALSE(state_.path().empty());
    pc::resetDos();
    ASSERT_TRUE(pc::mapDrive('C', tree_.path()));
    // Drives count from A as 0, so 2 is C.
    ASSERT_EQ(pc::setCurrentDrive(2), pc::kDosOk);
    ASSERT_EQ(pc::changeDir("C:\\"), pc::kDosOk);
  }
  void TearDown() override { pc::resetDos(); }

  std::string file() const { return state_ / "SITE.IDX"; }

  // An ASSERT in a helper ends just that helper, so the calling test goes on after a failed build.
  void build() {
    qbfind::Changes built;
    std::string why;
    ASSERT_TRUE(qbfind::buildIndex(file(), built, why)) << why;
  }

  // Opens the index, brings it up to the tree within `budgetMs` and
  // searches: the hits, or nothing with a failed expectation.
  std::vector<qbfind::Hit> find(const std::vector<std::string>& words, int64_t budgetMs = 60000) {
    qbfind::Index index;
    std::string why;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(qbfind::openIndex(index, file(), why)) << why;
    EXPECT_TRUE(qbfind::refreshIndex(index, budgetMs, changes_, why)) << why;
    std::vector<qbfind::Hit> hits;
    // The refresh lists in changes_.stale the documents it had no time to read again, and the
    // search leaves those out. Being a member, changes_ can still be looked at by the test after
    // the call.
    EXPECT_TRUE(
        qbfind::searchIndex(index, qbfind::matchExpression(words), changes_.stale, hits, why))
        << why;
    return hits;
  }
  std::vector<std::string> selectors(const std::vector<std::string>& words,
                                     int64_t budgetMs = 60000) {
    std::vector<std::string> out;
    for (const qbfind::Hit& h : find(words, budgetMs)) out.push_back(h.selector);
    return out;
  }
  // Compares the index with the tree without refreshing it first, and returns the differences.
  qbfind::Changes check() {
    qbfind::Index index;
    qbfind::Changes out;
    std::string why;
    EXPECT_TRUE(qbfind::openIndex(index, file(), why)) << why;
    EXPECT_TRUE(qbfind::checkIndex(index, out, why)) << why;
    return out;
  }

  qbtest::TempFolder tree_{"qbfind-tree"};
  qbtest::TempFolder state_{"qbfind-state"};
  qbfind::Changes changes_;
};

TEST_F(QbfindTest, IndexesWhatTheServerServesAndNothingItHides) {
  tree_.write("INDEX.GOP", crlf({"0Alpha guide\t0DOCS\\A.TXT" + kHere, "1Docs\t1DOCS" + kHere,
                                 "0Elsewhere\t0DOCS\\B.TXT\tother.example\t70"}));
  tree_.write("DOCS/A.TXT", crlf({"first line of A", "the zebra lives here"}));
  tree_.write("DOCS/B.TXT", crlf({"Bravo notes", "a zebra too"}));
  // A blank and more than eight characters before the dot make this no DOS name, so the hits below
  // lack it.
  tree_.write("DOCS/long name.txt", "zebra\r\n");
  // The explicit length keeps the NUL and the two bytes after it: five letters and three more
  // bytes make 8. Without it the string would end at the NUL and be plain text.
  tree_.write("DOCS/BIN.DAT", std::string("zebra\0\x01\x02", 8));
  tree_.write("DOCS/LATE.TXT", "zebra\x1a and then more\r\n");
  tree_.write("QBANKLOG.LOG", "zebra\r\n");
  tree_.write("GOPHPROG.DAT", "ZEBRA\r\n");
  tree_.write("RESULTS.PDX", "0a zebra\tx\ty\t1\r\n");
  state_.write("outside.txt", "zebra from outside the drive\r\n");
  // Two links lead out of the tree, one by an absolute path and one by a relative path. The
  // relative one climbs from DOCS to the tree and then to the parent that both temporary folders
  // share.
  fs::create_symlink(state_ / "outside.txt", tree_ / "DOCS/PASSWD.TXT");
  fs::create_symlink("../../" + fs::path(state_.path()).filename().string() + "/outside.txt",
                     tree_ / "DOCS/REL.TXT");
  // A plain open for reading waits on a FIFO until someone writes, so an indexer that took this
  // name for a document would hang here.
  ASSERT_EQ(mkfifo((tree_ / "DOCS/FIFO.TXT").c_str(), 0644), 0);
  // Deeper than DOS's 67 characters for a directory, as the server serves it.
  std::string deep, deepSelector = "0DOCS\\";
  // Forty folders of two characters each add 80 characters below DOCS, which is past that limit.
  // The path with slashes and the selector with backslashes grow together so that they name the
  // same file.
  for (int i = 0; i < 40; ++i) {
    deep += "D/";
    deepSelector += "D\\";
  }
  tree_.write("DOCS/" + deep + "DEEP.TXT", "zebra\r\n");
  deepSelector += "DEEP.TXT";
  // The log and a search's results under names of documents.
  fs::create_symlink("../QBANKLOG.LOG", tree_ / "DOCS/LOG.TXT");
  // A hard link is a second name for the same file and does not show up as a link, so a check for
  // symbolic links alone would let the log in.
  fs::create_hard_link(tree_ / "QBANKLOG.LOG", tree_ / "DOCS/HARD.TXT");
  fs::create_symlink("../RESULTS.PDX", tree_ / "DOCS/FOUND.TXT");
  build();

  std::vector<qbfind::Hit> hits = find({"zebra"});
  std::vector<std::string> got;
  // Selector and title are joined so that one comparison checks both.
  for (const qbfind::Hit& h : hits) got.push_back(h.selector + " " + h.title);
  // A menu line gives its title and selector; a line of another server does
  // not, so B.TXT is titled by its first line.
  EXPECT_THAT(got, UnorderedElementsAre("0DOCS\\A.TXT Alpha guide", "0DOCS\\B.TXT Bravo notes",
                                        "0DOCS\\LATE.TXT zebra", deepSelector + " zebra"));
  EXPECT_THAT(selectors({"then"}), IsEmpty()) << "text after a byte 26 is not served";
  qbfind::Index index;
  std::string why;
  ASSERT_TRUE(qbfind::openIndex(index, file(), why)) << why;
  qbfind::SiteAddress site = qbfind::siteAddress(index);
  EXPECT_EQ(site.host + ":" + site.port, "127.0.0.1:7070");

  // Nor is the index ever where the server could send it.
  qbfind::Changes built;
  EXPECT_FALSE(qbfind::buildIndex(tree_ / "DOCS/SITE.IDX", built, why));
  EXPECT_FALSE(tree_.exists("DOCS/SITE.IDX"));
}

TEST_F(QbfindTest, EveryWordIsTextThatEveryHitMustHold) {
  tree_.write("ONE.TXT", "NEAR and OR are words, NOT syntax\r\n");
  tree_.write("TWO.TXT", "a-b c:d quote\"d star* col:umn\r\n");
  tree_.write("THREE.TXT", std::string("caf\x82 au lait, na\x8bve\r\n"));  // the DOS code page
  tree_.write("FOUR.TXT", "Caf\xc3\xa9 in UTF-8\r\n");
  build();

  // A word with punctuation inside becomes a phrase of its parts: "c:d" asks for c followed by d.
  // So "title:words" finds nothing although ONE.TXT holds "words", because no text has "title"
  // before it, and "st*" finds nothing although TWO.TXT holds "star". Accents do not count, so
  // "cafe" finds both spellings of the accented word, in UTF-8 and in the DOS code page.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> hits;
  } cases[] = {
      {{"NEAR"}, {"0ONE.TXT"}},
      {{"near", "OR", "AND"}, {"0ONE.TXT"}},
      {{"NOT"}, {"0ONE.TXT"}},
      {{"NEAR(and", "or)"}, {"0ONE.TXT"}},  // the phrase "near and", and "or"
      {{"and(NEAR"}, {}},                   // "and near" is no phrase of ONE.TXT
      {{"words", "lait"}, {}},              // every word, in one document
      {{"c:d"}, {"0TWO.TXT"}},
      {{"col:umn"}, {"0TWO.TXT"}},
      {{"title:words"}, {}},
      {{"-b"}, {"0TWO.TXT"}},
      {{"a*"}, {"0TWO.TXT"}},
      {{"st*"}, {}},  // no prefix query
      {{"quote\"d"}, {"0TWO.TXT"}},
      {{"\"quote", "d\""}, {"0TWO.TXT"}},
      {{"^a", "+b", "{c}", "(d)"}, {"0TWO.TXT"}},
      {{"cafe"}, {"0FOUR.TXT", "0THREE.TXT"}},
      {{"CAF\xc3\x89"}, {"0FOUR.TXT", "0THREE.TXT"}},  // UTF-8
      {{"caf\x82"}, {"0FOUR.TXT", "0THREE.TXT"}},      // the DOS code page
      {{"naive"}, {"0THREE.TXT"}},
      {{"\xff\xfe"}, {}},            // a blank and a square in the DOS code page
      {{"\xfe\x80"}, {"0TWO.TXT"}},  // a square and a C with cedilla: the word "c"
      {{"\xc3"}, {}},
      {{"\xe2\x80\xa6"}, {}},  // a word of punctuation alone
      {{"\"\"\"", "*", "-", ":", "\\"}, {}},
  };
  for (const Case& c : cases) {
    // The brackets show in a failure message where one word ends and the next begins.
    std::string shown;
    for (const std::string& w : c.words) shown += "[" + w + "]";
    EXPECT_THAT(selectors(c.words), UnorderedElementsAreArray(c.hits)) << shown;
  }
  // Punctuation alone leaves an empty expression. The last row of the table searches for such
  // words too, and that search must succeed with no hits.
  EXPECT_EQ(qbfind::matchExpression({"\"", "*", ":", "-"}), "") << "no word left";
}

TEST_F(QbfindTest, FollowsTheTreeAsItChanges) {
  tree_.write("INDEX.GOP", crlf({"0Old title\t0KEEP.TXT" + kHere}));
  tree_.write("KEEP.TXT", "apple\r\n");
  tree_.write("EDIT.TXT", "apple pie\r\n");
  tree_.write("GONE.TXT", "apple tart\r\n");
  build();
  EXPECT_TRUE(check().current());

  // KEEP.TXT itself is not touched here. Its title comes from the menu, so the new menu line alone
  // must make it count as changed, while INDEX.GOP adds nothing to the counts.
  tree_.write("INDEX.GOP", crlf({"0New title\t0KEEP.TXT" + kHere}));
  tree_.write("EDIT.TXT", "banana split, no longer the fruit it was\r\n");
  fs::remove(tree_ / "GONE.TXT");
  tree_.write("SUB/NEW.TXT", "banana bread\r\n");
  qbfind::Changes pending = check();
  EXPECT_EQ(pending.added, 1);
  EXPECT_EQ(pending.changed, 2);  // EDIT.TXT's text, KEEP.TXT's title
  EXPECT_EQ(pending.removed, 1);

  // The refresh inside this call takes in the pending changes, so the calls after it find the
  // index up to date.
  EXPECT_THAT(selectors({"apple"}), ElementsAre("0KEEP.TXT"));
  EXPECT_THAT(selectors({"banana"}), UnorderedElementsAre("0EDIT.TXT", "0SUB\\NEW.TXT"));
  EXPECT_EQ(find({"apple"}).at(0).title, "New title");
  EXPECT_TRUE(check().current());

  // Without the time to read it, a changed document is left out rather
  // than answered from its old text.
  tree_.write("KEEP.TXT", "cherry, and apple no more\r\n");
  tree_.write("LATER.TXT", "cherry\r\n");
  // With a budget of 0 nothing is read. KEEP.TXT has an old text that must be held back, so it is
  // the stale one; LATER.TXT is new, has no old text and is the one counted as unread.
  EXPECT_THAT(selectors({"apple"}, 0), IsEmpty());
  EXPECT_EQ(changes_.stale.size(), 1u);
  EXPECT_EQ(changes_.unread, 1);
  // The default budget is enough to read both, and KEEP.TXT is found again by its new text.
  EXPECT_THAT(selectors({"cherry"}), UnorderedElementsAre("0KEEP.TXT", "0LATER.TXT"));
}

TEST_F(QbfindTest, ARebuildReplacesTheIndexWhileItIsOpen) {
  tree_.write("A.TXT", "first\r\n");
  build();
  // Opened before the second build, so this handle stays on the file that the build replaces.
  qbfind::Index old;
  std::string why;
  ASSERT_TRUE(qbfind::openIndex(old, file(), why)) << why;
  tree_.write("A.TXT", "second version\r\n");
  build();
  // The search that had the old file open reads it to its end, and writes
  // nothing into the file that replaced it.
  std::vector<qbfind::Hit> hits;
  // The expression is written out, quotes included, as searchIndex takes it, and no document is
  // named as stale.
  ASSERT_TRUE(qbfind::searchIndex(old, "\"first\"", {}, hits, why)) << why;
  EXPECT_EQ(hits.size(), 1u);
  qbfind::Changes changes;
  EXPECT_FALSE(qbfind::refreshIndex(old, 60000, changes, why));
  // The new index answers with the new text and is current, so the refused refresh left it alone.
  EXPECT_THAT(selectors({"second"}), ElementsAre("0A.TXT"));
  EXPECT_TRUE(check().current());
}

// Once the transaction is gone, a further rollback would fail with an error of its own. The reason
// given must still be the first failure, not that one.
TEST_F(QbfindTest, AFailedRefreshSaysWhyItFailed) {
  tree_.write("A.TXT", "first\r\n");
  build();
  qbfind::Index index;
  std::string why;
  ASSERT_TRUE(qbfind::openIndex(index, file(), why)) << why;
  // A failure after which SQLite has already rolled the transaction back.
  ASSERT_EQ(sqlite3_exec(index.db,
                         "CREATE TRIGGER planted BEFORE INSERT ON docs"
                         " BEGIN SELECT RAISE(ROLLBACK, 'the planted failure'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // A new document makes the refresh insert into docs, which fires the trigger.
  tree_.write("B.TXT", "second\r\n");
  qbfind::Changes changes;
  EXPECT_FALSE(qbfind::refreshIndex(index, 60000, changes, why));
  EXPECT_THAT(why, ::testing::HasSubstr("the planted failure"));
  // B.TXT did not get into the index, so it still counts as unread.
  EXPECT_EQ(changes.unread, 1);
}

TEST(QbfindResults, MenuLinesKeepTheServersRules) {
  // The titles are in UTF-8, and the row marked true has its title sent in the DOS code page,
  // where the accented e is byte 82 hex. A title in the third field wins over the one in the
  // second. A title can be cut to fit, but a selector of 261 bytes cannot go into a line of 255.
  std::vector<qbfind::Hit> hits = {
      {"0DOCS\\A.TXT", std::string(300, 'T'), "", "tab\there\r\nnext \x1b[31m", false},
      {"0B.TXT", "caf\xc3\xa9", "", "na\xc3\xafve caf\xc3\xa9", true},
      {"0" + std::string(260, 'S'), "too long a selector to send", "", "", false},
      {"0C.TXT", "caf\xc3\xa9", "Caf\x82 as the menu has it", "", false},
  };
  std::string menu = qbfind::resultsMenu(hits, {"gopher.example", "70"}, true, 2);
  std::vector<std::string> lines;
  for (size_t i = 0; i < menu.size();) {
    size_t end = menu.find("\r\n", i);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(menu.substr(i, end - i));
    i = end + 2;
  }
  ASSERT_EQ(lines.size(), 7u) << menu;
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), 255u) << l;
    // Three TABs make the four fields of a menu line: text, selector, host and port.
    EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 3) << l;
    // Where char is signed, bytes from 80 hex up are negative and would seem to be below 32
    // without the cast.
    for (char c : l) EXPECT_TRUE(c == '\t' || static_cast<unsigned char>(c) >= 32) << l;
  }
  EXPECT_EQ(lines[0].substr(0, 2), "0T");
  EXPECT_EQ(lines[0].substr(lines[0].find('\t')), "\t0DOCS\\A.TXT\tgopher.example\t70");
  // A run of blanks and control bytes gives one blank: CR and LF become one together, and the
  // escape byte merges with the blank before it.
  EXPECT_EQ(lines[1], "itab here next [31m\t\terror.host\t1") << "control bytes become blanks";
  EXPECT_EQ(lines[2], "0caf\x82\t0B.TXT\tgopher.example\t70") << "a DOS document's own code page";
  EXPECT_EQ(lines[4], "0Caf\x82 as the menu has it\t0C.TXT\tgopher.example\t70");
  EXPECT_EQ(lines[6].substr(0, 3), "i(2");

  // With no hits the third argument picks the message: true when there were words to search for,
  // false when there were none.
  EXPECT_EQ(qbfind::resultsMenu({}, {}, true, 0),
            "3No document holds every search word\t\terror.host\t1\r\n");
  EXPECT_EQ(qbfind::resultsMenu({}, {}, false, 0),
            "3Give a word to search for\t\terror.host\t1\r\n");
}

TEST(QbfindResults, WrittenAsANewFileNeverThroughALink) {
  qbtest::TempFolder results, elsewhere;
  elsewhere.write("QBANKLOG.LOG", "the log\r\n");
  // Both names already lead to the log, so a plain write to either one would overwrite it. The
  // log's text is checked afterwards for that reason.
  fs::create_symlink(elsewhere / "QBANKLOG.LOG", results / "RESULTS.PDX");
  fs::create_symlink(elsewhere / "QBANKLOG.LOG", results / "RESULTS.NEW");
  std::string here = fs::current_path();
  // writeResults takes no folder and writes into the current one. The call is under EXPECT so that
  // a failure still reaches the line that changes back.
  fs::current_path(results.path());
  std::string why;
  EXPECT_TRUE(qbfind::writeResults("3none\t\terror.host\t1\r\n", why)) << why;
  fs::current_path(here);
  EXPECT_EQ(elsewhere.read("QBANKLOG.LOG"), "the log\r\n");
  // The name must now be a file of its own, not the link with a new target.
  EXPECT_FALSE(fs::is_symlink(results / "RESULTS.PDX"));
  EXPECT_EQ(results.read("RESULTS.PDX"), "3none\t\terror.host\t1\r\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(results.path())) left.push_back(e.path().filename());
  EXPECT_THAT(left, UnorderedElementsAre("RESULTS.PDX", "RESULTS.NEW")) << "nothing else is left";
}

// qbsite index as an operator runs it: build, check, and the exit statuses
// a script can test.
TEST(QbsiteIndex, BuildsTellsWhetherCurrentAndRefusesAnIndexInTheTree) {
  qbtest::TempFolder tree, state;
  tree.write("A.TXT", "apple\r\n");
  // Runs the real program and returns its exit status with both outputs joined, so a check of the
  // text does not depend on which stream carried it.
  auto qbsite = [&](std::vector<std::string> args) {
    qbtest::Process p;
    qbtest::Process::Options o;
    o.program = qbtest::binaryPath("qbsite");
    o.args = std::move(args);
    EXPECT_TRUE(p.start(o));
    int code = p.wait(60000);
    return std::make_pair(code, p.out() + p.err());
  };
  std::string file = state / "SITE.IDX";
  // Status 1 stands for no index, a stale index or a refused place, 0 for success or a current
  // index, and 2 for an unknown option.
  EXPECT_EQ(qbsite({"index", "--check", "--index", file, tree.path()}).first, 1) << "none yet";
  EXPECT_EQ(qbsite({"index", "--index", file, tree.path()}).first, 0);
  auto current = qbsite({"index", "--check", "--index", file, tree.path()});
  EXPECT_EQ(current.first, 0) << current.second;
  tree.write("B.TXT", "banana\r\n");
  auto stale = qbsite({"index", "--check", "--index", file, tree.path()});
  EXPECT_EQ(stale.first, 1);
  EXPECT_THAT(stale.second, ::testing::HasSubstr("1 new, 0 changed, 0 gone"));
  EXPECT_EQ(qbsite({"index", "--index", tree / "SITE.IDX", tree.path()}).first, 1);
  EXPECT_FALSE(tree.exists("SITE.IDX"));
  EXPECT_EQ(qbsite({"index", "--bogus", tree.path()}).first, 2);
}

}  // namespace
