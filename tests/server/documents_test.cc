/*
 * Checks how a client's path becomes a full DOS path, how text lines are read from a file, and how
 * documents and menus are sent, on temporary folders that stand for drives C and D. A test writes
 * files, connects a client, then calls serveDocument with a path, or sets the global selector and
 * calls serveMenu. It compares what the client received and what the console shows. The current
 * drive and directories, the selector, ownAddress and dosErrorCode are shared with the server
 * code, so they must be set before the call that uses them. Loops dispose of one connection before
 * they open the next.
 */
#include "server/documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/testing.h"
#include "server/dos_paths.h"
#include "server/held_back.h"
#include "server/server_globals.h"
#include "server/text_lines.h"
#include "tests/server/server_fixture.h"
#include "tests/testing/crlf.h"
#include "tests/testing/temp_folder.h"

namespace {

using servertest::Halted;

class DocumentsTest : public servertest::ServerTest {};

// The tests start on drive C in \GOPHER, with \DATA current on D. A path without a backslash after
// the drive starts from that drive's own current directory, and ".." at the root stays there:
// "D:..\..\Y" goes from D:\DATA to D:\, stays, and gives D:\Y. An empty path or a drive alone
// keeps the final backslash.
TEST_F(DocumentsTest, ExpandPath) {
  struct Case {
    const char* path;
    const char* full;
  } cases[] = {
      {"", "C:\\GOPHER\\"},
      {"DOCS\\A.TXT", "C:\\GOPHER\\DOCS\\A.TXT"},
      {"docs\\a.txt", "C:\\GOPHER\\DOCS\\A.TXT"},
      {"\\", "C:\\"},
      {"..", "C:\\"},
      {"..\\..\\..", "C:\\"},
      {"\\..\\X", "C:\\X"},
      {"C:\\a\\.\\b\\..\\c", "C:\\A\\C"},
      {"c:", "C:\\GOPHER\\"},
      {"C:\\", "C:\\"},
      {".\\X\\.", "C:\\GOPHER\\X"},
      {"d:x", "D:\\DATA\\X"},
      {"D:", "D:\\DATA\\"},
      {"D:\\", "D:\\"},
      {"D:..\\..\\Y", "D:\\Y"},
      {"1:X", "C:\\GOPHER\\1:X"},  // not a drive: a name of the current directory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandPath(c.path).str(), c.full) << c.path;
  }
}

TEST_F(DocumentsTest, ExpandPathCutsAt255) {
  std::string longPath(300, 'a');
  String255 full = expandPath(longPath);
  // "C:\GOPHER\" takes 10 characters, so 245 of the 300 letters fit. The cut is silent, and the
  // front of the path is what stays.
  EXPECT_EQ(full.length(), 255u);
  EXPECT_EQ(full.view().substr(0, 11), "C:\\GOPHER\\A");
}

TEST_F(DocumentsTest, ChangeDirectory) {
  driveC.makeDir("GOPHER/SUB");
  EXPECT_TRUE(changeDirectory("SUB"));
  EXPECT_EQ(expandPath("").str(), "C:\\GOPHER\\SUB\\");

  // A drive alone changes only which drive is current.
  EXPECT_TRUE(changeDirectory("d:"));
  // Drives count from 0 for A, so 2 is C and 3 is D.
  EXPECT_EQ(pc::currentDrive(), 3);
  EXPECT_EQ(expandPath("").str(), "D:\\DATA\\");

  // With a backslash after the drive, both the drive and its current directory change, unlike "d:"
  // above.
  EXPECT_TRUE(changeDirectory("C:\\"));
  EXPECT_EQ(pc::currentDrive(), 2);
  EXPECT_EQ(expandPath("").str(), "C:\\");

  // A change that fails must leave the current drive alone, or later relative paths would be
  // resolved in the wrong place.
  EXPECT_FALSE(changeDirectory("C:\\MISSING"));
  EXPECT_FALSE(changeDirectory("Q:"));  // not mapped
  EXPECT_EQ(pc::currentDrive(), 2);
  EXPECT_FALSE(changeDirectory("1:"));
}

// Writes the bytes to a file and reads them back line by line until the end of the text. The bound
// of 100 lines stops a reader that never reaches the end, so a case can expect no more than that.
std::vector<std::string> lines(const qbtest::TempFolder& drive, std::string_view bytes) {
  drive.write("GOPHER/T.TXT", bytes);
  pc::TextFile file;
  EXPECT_EQ(pc::openText(file, "C:\\GOPHER\\T.TXT"), pc::kDosOk);
  std::vector<std::string> out;
  while (!pc::textEof(file) && out.size() < 100) out.push_back(readTextLine(file).str());
  static_cast<void>(pc::closeText(file));  // read-only: nothing to check
  return out;
}

TEST_F(DocumentsTest, ReadTextLine) {
  using V = std::vector<std::string>;
  std::string longLine(300, 'x');
  // CR ends a line and takes an LF directly after it along, so "a\r\r\nb" has an empty line in the
  // middle. Byte 26 ends the text wherever it stands, and a line end last in the file adds no
  // empty line. Of a line over 255 characters the rest is skipped, not given as a further line.
  struct Case {
    std::string bytes;
    V lines;
  } cases[] = {
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\rb", V{"a", "b"}},
      {"a\nb\r\n", V{"a\nb"}},  // a lone LF is an ordinary character
      {"a\r\r\nb", V{"a", "", "b"}},
      {"\r\n\r\n", V{"", ""}},
      {"last", V{"last"}},
      {"a\r\nb\x1a"
       "c\r\nd\r\n",
       V{"a", "b"}},
      {"\x1a"
       "a\r\n",
       V{}},
      {"", V{}},
      {longLine + "\r\nnext", V{std::string(255, 'x'), "next"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines(driveC, c.bytes), c.lines) << testing::PrintToString(c.bytes);
  }
}

// The same rules where a line end, a long line or the mark 26 meets the end
// of a buffer load or of a host read: each case is placed so that the byte
// at `at` is the first of a new load, for loads of 128 bytes up to 64 KiB.
TEST_F(DocumentsTest, ReadTextLineAcrossBufferBoundaries) {
  using V = std::vector<std::string>;
  // For at = 128 the first case has 127 filler bytes at 0 to 126, the CR at 127 and the LF at 128.
  // A reader that forgot the CR between two loads would give an extra character or line here.
  for (size_t at : {128u, 4096u, 16384u, 65536u}) {
    auto filler = [](size_t n) { return std::string(n, 'f'); };
    // Cuts the expected line as readTextLine does. The 127 bytes for at = 128 stay whole, while
    // the larger sizes give 255 characters, so one table serves all sizes.
    auto kept = [](std::string line) { return line.substr(0, 255); };
    struct Case {
      const char* what;
      std::string bytes;
      V lines;
    } cases[] = {
        {"CR LF split", filler(at - 1) + "\r\nnext", V{kept(filler(at - 1)), "next"}},
        {"CR alone before a load", filler(at - 1) + "\rb\r\n", V{kept(filler(at - 1)), "b"}},
        {"lone LF before a load", "a\r\n" + filler(at - 4) + "\nb",
         V{"a", kept(filler(at - 4) + "\nb")}},
        {"26 opens a load", filler(at - 2) + "\r\n\x1a" + "after\r\n", V{kept(filler(at - 2))}},
        {"26 ends a load", filler(at - 3) + "\r\nz\x1a" + "after", V{kept(filler(at - 3)), "z"}},
        {"long line across", filler(at - 10) + "\r\n" + std::string(300, 'x') + "\r\nend",
         V{kept(filler(at - 10)), std::string(255, 'x'), "end"}},
        {"line across", filler(at - 5) + "\r\nabcdefgh\r\n", V{kept(filler(at - 5)), "abcdefgh"}},
    };
    for (const Case& c : cases)
      EXPECT_EQ(lines(driveC, c.bytes), c.lines) << c.what << " at " << at;
  }
  // Short lines over many loads come back whole and in order.
  std::string text;
  V expected;
  for (int i = 0; i < 90; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '-');
    // Lines that end in CR alone are mixed with CR LF ones, so the reader must look at the byte
    // after each CR. From i = 36 on (7 + 252 = 259 characters) lines are too long and are expected
    // cut to 255.
    text += line + (i % 3 == 0 ? "\r" : "\r\n");
    expected.push_back(line.substr(0, 255));
  }
  EXPECT_EQ(lines(driveC, text), expected);
}

// A failed read is no end of the file. The program list read at start-up
// stops the server; a reply ends there, without its ".", with a log line,
// and the server serves on.
TEST_F(DocumentsTest, ReadFailureEndsOnlyThatReply) {
  driveC.write("GOPHER/T.TXT", "a\r\nb\r\n");
  pc::TextFile file;
  ASSERT_EQ(pc::openText(file, "C:\\GOPHER\\T.TXT"), pc::kDosOk);
  file.error = pc::kDosReadFault;  // what a failed read of the disk leaves
  EXPECT_THROW(textEnded(file), Halted);
  // Set anew so that this check does not depend on what textEnded did with the error before it
  // halted.
  file.error = pc::kDosReadFault;
  // The empty string alone looks like an empty line. The error stays in the file, and only that
  // tells the caller that the read failed.
  EXPECT_EQ(readTextLine(file).str(), "");
  EXPECT_EQ(file.error, pc::kDosReadFault) << "left for the end-of-file test";
  static_cast<void>(pc::closeText(file));  // cleanup only

  // The first page of a process's memory is never mapped: every read of
  // /proc/self/mem from its start fails.
  ASSERT_TRUE(pc::mapDrive('P', "/proc"));
  ownAddress = {10, 0, 0, 1};
  connectClient();
  serveDocument("P:\\SELF\\MEM");
  // Not even the closing "." is sent, so the client can tell a broken reply from an empty
  // document.
  EXPECT_EQ(received(), "");
  EXPECT_EQ(console(), "       10.0.0.1 Cannot read file P:\\SELF\\MEM\n");
  // The same connection serves the next document in full, so the failed read has left nothing
  // behind.
  serveDocument("T.TXT");
  EXPECT_EQ(received(), qbtest::crlf({"a", "b", "."}));
}

// What the server and its search programs write is no document and no
// menu file, whatever name or link leads there.
TEST_F(DocumentsTest, TheLogAndResultFilesAreNeverServed) {
  namespace fs = std::filesystem;
  openLog();
  driveC.write("SEARCH/RESULTS.PDX", "another client's results\r\n");
  driveC.write("GOPHER/OWN.TXT", "own\r\n");
  // The links cover the ways around a check by name: another name, the same name in lower case
  // and, with the hard link, a second directory entry that has no target path to follow.
  fs::create_symlink("QBANKLOG.LOG", driveC / "GOPHER/LOG.TXT");
  fs::create_symlink("../SEARCH/RESULTS.PDX", driveC / "GOPHER/RES.TXT");
  fs::create_symlink("../SEARCH/RESULTS.PDX", driveC / "GOPHER/results.pdx");
  fs::create_hard_link(driveC / "SEARCH/RESULTS.PDX", driveC / "GOPHER/COPY.TXT");
  pc::FileStamp met;
  ASSERT_EQ(pc::fileStamp("C:\\SEARCH\\RESULTS.PDX", met), pc::kDosOk);
  // Tells the server which file holds search results, by its stamp and not its path. That is how
  // COPY.TXT can be recognised although neither its name nor its folder gives it away.
  noteResultFile(met);  // a search ran there
  connectClient();
  for (const char* path : {"QBANKLOG.LOG", "LOG.TXT", "..\\SEARCH\\RESULTS.PDX",
                           "c:\\search\\results.pdx", "RES.TXT", "RESULTS.PDX", "COPY.TXT"}) {
    // The answer is the one for a missing file, with the path as asked for, so it does not reveal
    // that something is there.
    serveDocument(path);
    EXPECT_EQ(received(), qbtest::crlf({"Server: cannot find file " + expandPath(path).str(), "."}))
        << path;
    // Forgets the recorded driver calls, so that the next received() holds only the next reply on
    // this same connection.
    fake->calls.clear();
  }
  // An ordinary file beside the links is still served, so the refusals above come from the files
  // themselves and not from the folder.
  serveDocument("OWN.TXT");
  EXPECT_EQ(received(), qbtest::crlf({"own", "."}));

  fake->calls.clear();
  driveC.write("GOPHER/M/OK.GOP", "iok\r\n");
  fs::create_symlink("../QBANKLOG.LOG", driveC / "GOPHER/M/INDEX.GOP");
  fs::create_symlink("../../SEARCH/RESULTS.PDX", driveC / "GOPHER/M/R.GOP");
  pc::clearCapturedConsole();
  selector = "M";
  serveMenu();
  // In a menu the two links are skipped and logged like files that cannot be opened, and OK.GOP is
  // still sent. The client sees no sign of them.
  EXPECT_EQ(received(), qbtest::crlf({"iok", "."}));
  EXPECT_EQ(console(),
            "        0.0.0.0 Cannot open file C:\\GOPHER\\M\\INDEX.GOP\n"
            "        0.0.0.0 Cannot open file C:\\GOPHER\\M\\R.GOP\n");
}

TEST_F(DocumentsTest, DocumentLinesAreDotStuffed) {
  // 255 characters is the longest line. The blank put before the dot would make it 256, so the
  // last character falls off: the blank and the first 254 characters are sent.
  std::string dotted(255, 'y');
  dotted[0] = '.';
  driveC.write("GOPHER/DOC.TXT", qbtest::crlf({".", ".x", "", "x.", dotted}) +
                                     "z\x1a"
                                     "after\r\n");
  connectClient();
  serveDocument("doc.txt");
  std::string expected =
      qbtest::crlf({" .", " .x", "", "x.", " " + dotted.substr(0, 254), "z", "."});
  EXPECT_EQ(received(), expected);
  // Six lines of the document and the closing "." make seven, each followed by a pause of 50.
  EXPECT_EQ(clock.totalDelayed(), 7u * 50);
}

TEST_F(DocumentsTest, DocumentThatDoesNotOpen) {
  driveC.makeDir("GOPHER/DIR");
  struct Case {
    const char* path;
    const char* reply;
  } cases[] = {
      {"nope.txt", "Server: cannot find file C:\\GOPHER\\NOPE.TXT"},
      {"", "Server: cannot find file C:\\GOPHER\\"},
      {"dir", "Server: cannot find file C:\\GOPHER\\DIR"},
      {"Q:\\X", "Server: cannot find file Q:\\X"},
  };
  // A missing file, an empty path, a directory and an unmapped drive all get the same reply, which
  // names the full path in capitals.
  for (const Case& c : cases) {
    connectClient();
    serveDocument(c.path);
    EXPECT_EQ(received(), qbtest::crlf({c.reply, "."})) << c.path;
    tcpDispose(clientConnection);
  }
  EXPECT_EQ(console(), "");  // nothing is logged
}

TEST_F(DocumentsTest, MenuSendsEveryMenuFileUnchanged) {
  // The line that starts with a dot goes out without a blank before it: unlike documents, menu
  // files are not dot-stuffed. NOTES.TXT and the directory DIR.GOP show that only files with the
  // ending .GOP count.
  driveC.write("GOPHER/INDEX.GOP", qbtest::crlf({"1Sub\tSUB\th\t70", ".dot stays"}));
  driveC.write("GOPHER/NOTES.TXT", "not a menu\r\n");
  driveC.makeDir("GOPHER/DIR.GOP");
  connectClient();
  selector = "";
  // A stale error from before; serveMenu must end with 0 here.
  dosErrorCode = 7;
  serveMenu();
  EXPECT_EQ(received(), qbtest::crlf({"1Sub\tSUB\th\t70", ".dot stays", "."}));
  // serveMenu replaces the selector with the full path of the directory, so it has to be set again
  // before each call.
  EXPECT_EQ(selector.str(), "C:\\GOPHER");
  EXPECT_EQ(dosErrorCode, 0);
}

TEST_F(DocumentsTest, MenuOfSeveralFilesKeepsEachFileWhole) {
  driveD.write("DATA/A.GOP", qbtest::crlf({"a1", "a2"}));
  driveD.write("DATA/B.GOP", qbtest::crlf({"b1"}));
  connectClient();
  selector = "d:\\data\\";
  serveMenu();
  // The "." comes once, after the last file, not after each one.
  EXPECT_EQ(received(), qbtest::crlf({"a1", "a2", "b1", "."}));  // in the order of the names
  EXPECT_EQ(pc::currentDrive(), 3);
}

// Listed, then gone before its turn: the menu goes on without it.
TEST_F(DocumentsTest, MenuFileThatCannotBeOpenedIsSkippedAndLogged) {
  driveC.write("GOPHER/A.GOP", qbtest::crlf({"a1"}));
  driveC.write("GOPHER/B.GOP", qbtest::crlf({"b1"}));
  driveC.write("GOPHER/C.GOP", qbtest::crlf({"c1"}));
  ownAddress = {10, 0, 0, 1};
  // The driver is asked for the connection's state while A.GOP is being sent, which is after the
  // directory was listed and before B.GOP is opened. Removing the file again on later calls does
  // nothing. The 6 reports an established connection, so no lines about its state are logged.
  fake->override[{kDriverInterrupt, kDriverState}] = [this](pc::Registers& r) {
    std::filesystem::remove(driveC / "GOPHER/B.GOP");
    r.ax = 6;
  };
  connectClient();
  selector = "";
  serveMenu();
  EXPECT_EQ(received(), qbtest::crlf({"a1", "c1", "."}));
  EXPECT_EQ(console(), "       10.0.0.1 Cannot open file C:\\GOPHER\\B.GOP\n");
}

TEST_F(DocumentsTest, MenuOfAMissingOrEmptyDirectory) {
  driveC.makeDir("GOPHER/EMPTY");
  ownAddress = {10, 0, 0, 1};
  struct Case {
    const char* selector;
    const char* log;
  } cases[] = {
      {"nope\\", "       10.0.0.1 Cannot change into directory C:\\GOPHER\\NOPE\n"},
      {"Q:\\A", "       10.0.0.1 Cannot change into directory Q:\\A\n"},
      {"empty", ""},
  };
  // The client gets a lone "." in each case. Only a directory that cannot be entered is logged,
  // with its full path; an empty one is no error.
  for (const Case& c : cases) {
    pc::clearCapturedConsole();
    connectClient();
    selector = c.selector;
    serveMenu();
    EXPECT_EQ(received(), ".\r\n") << c.selector;
    EXPECT_EQ(console(), c.log) << c.selector;
    tcpDispose(clientConnection);
  }
}

TEST_F(DocumentsTest, RootSelectorGivesTheMenuOfTheDrivesCurrentDirectory) {
  driveC.write("GOPHER/HERE.GOP", "start\r\n");
  // Lies in the real root to show that it is not what these selectors give: both "C:\" and "\"
  // answer with the menu of \GOPHER, although expandPath turns "\" into "C:\".
  driveC.write("ROOT.GOP", "root\r\n");
  for (const char* root : {"C:\\", "\\"}) {
    connectClient();
    selector = root;
    serveMenu();
    EXPECT_EQ(received(), "start\r\n.\r\n") << root;
    tcpDispose(clientConnection);
  }
}

}  // namespace
