/*
 * Puts files into host folders that serve as drives, reaches them by DOS names and compares the
 * bytes on the host with what the calls delivered. Text files go through open, read or write, and
 * close, with a buffer in between, so the writing tests look at the disk both before and after a
 * flush or close. Byte files are read by position and obey the file mode, which is shared state
 * that has to be set before the open. Failures come back as DOS codes, with 0 for success, and a
 * closed file answers further calls with kDosFileNotOpen.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dos.h"
#include "platform/testing.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

class DosFiles : public DosTree {
 protected:
  // Everything openText delivers up to its end-of-file test.
  std::string readAll(const std::string& path) {
    pc::TextFile f;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_EQ(pc::openText(f, path), 0) << path;
    std::string out;
    // The guard ends the loop should textEof never turn true; it also caps what this helper can
    // read at 100000 characters.
    for (int guard = 0; !pc::textEof(f) && guard < 100000; ++guard) {
      char c = 0;
      EXPECT_EQ(pc::readTextChar(f, c), 0);
      out += c;
    }
    EXPECT_EQ(pc::closeText(f), 0);
    return out;
  }
};

TEST_F(DosFiles, TextReadingStopsAtMark26) {
  // Two literals, because in one the a and f of "after" would be read as further hex digits of the
  // \x1a escape.
  put("c/doc.txt",
      "A\r\nB\x1a"
      "after");
  pc::TextFile f;
  ASSERT_EQ(pc::openText(f, "DOC.TXT"), 0);
  std::string seen;
  while (!pc::textEof(f)) {
    char c = 0;
    ASSERT_EQ(pc::readTextChar(f, c), 0);
    seen += c;
  }
  EXPECT_EQ(seen, "A\r\nB");
  char c = 0;
  // At the mark, peek and read alike give 26 with code 0, so a caller has to ask textEof to tell
  // the end from data.
  EXPECT_EQ(pc::peekTextChar(f, c), 0);
  EXPECT_EQ(c, 26);
  EXPECT_EQ(pc::readTextChar(f, c), 0);  // stays in front of the mark
  EXPECT_EQ(c, 26);
  EXPECT_TRUE(pc::textEof(f));
  EXPECT_EQ(pc::closeText(f), 0);
  EXPECT_EQ(pc::closeText(f), pc::kDosFileNotOpen);

  put("c/big.txt", std::string(1000, 'x'));  // several buffer loads
  EXPECT_EQ(readAll("big.txt"), std::string(1000, 'x'));
  put("c/empty.txt", "");
  EXPECT_EQ(readAll("EMPTY.TXT"), "");
  ASSERT_EQ(pc::openText(f, "EMPTY.TXT"), 0);
  EXPECT_EQ(pc::readTextChar(f, c), 0);
  EXPECT_EQ(c, 26);
  EXPECT_EQ(pc::closeText(f), 0);
}

// Files read side by side, more of them than the DOS has read-ahead blocks,
// each keep their own bytes; so does a file that gets the descriptor of one
// that was never closed.
TEST_F(DosFiles, FilesReadSideBySideKeepTheirOwnBytes) {
  constexpr int kFiles = 6;
  std::string content[kFiles];
  pc::TextFile f[kFiles];
  for (int i = 0; i < kFiles; ++i) {
    // The letter changes every 100 bytes and each file is shifted by 7: file 1 at byte 250 has 7 +
    // 2 = 9, a J. The six shifts come to 0, 7, 14, 21, 2 and 9, all different, so a byte served
    // from the same place of another file shows.
    for (int j = 0; j < 40000; ++j) content[i] += static_cast<char>('A' + (i * 7 + j / 100) % 26);
    put("c/f" + std::to_string(i) + ".txt", content[i]);
    ASSERT_EQ(pc::openText(f[i], "F" + std::to_string(i) + ".TXT"), 0);
  }
  std::string seen[kFiles];
  // Turns of 97 bytes make the files stop at uneven places in their buffers. It takes 413 turns to
  // cover 40000 bytes, and the last ends at textEof after 36.
  for (size_t step = 0; step < 40000; step += 97) {
    for (int i = 0; i < kFiles; ++i) {
      for (size_t k = 0; k < 97 && !pc::textEof(f[i]); ++k) {
        char c = 0;
        ASSERT_EQ(pc::readTextChar(f[i], c), 0);
        seen[i] += c;
      }
    }
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(seen[i], content[i]) << i;
    EXPECT_EQ(pc::closeText(f[i]), 0);
  }

  put("c/old.txt", std::string(20000, 'o'));
  put("c/new.txt", "new");
  pc::TextFile old;
  ASSERT_EQ(pc::openText(old, "OLD.TXT"), 0);
  char c = 0;
  // This read gets data loaded for the descriptor before it is closed from outside. The next open
  // receives the lowest free number, which can be the same one, and must not be served the old
  // bytes.
  ASSERT_EQ(pc::readTextChar(old, c), 0);
  close(old.fd);  // lost without closeText: its descriptor comes free
  EXPECT_EQ(readAll("NEW.TXT"), "new");
}

TEST_F(DosFiles, ReadErrorEndsTheFileAndIsReportedOnce) {
  put("c/doc.txt", "text");
  dir("c/adir");
  pc::TextFile f;
  ASSERT_EQ(pc::openText(f, "DOC.TXT"), 0);
  // A folder can be opened for reading, yet read on it fails. dup2 puts it under f.fd, so the text
  // file meets the error on its first load.
  int broken = open(host("c/adir").c_str(), O_RDONLY | O_DIRECTORY);  // reads fail
  ASSERT_GE(broken, 0);
  ASSERT_GE(dup2(broken, f.fd), 0);
  close(broken);
  // textEof has no code to return, so a failed load counts as the end. The next read carries the
  // code, and closing then succeeds.
  EXPECT_TRUE(pc::textEof(f));
  char c = 0;
  EXPECT_EQ(pc::readTextChar(f, c), pc::kDosReadFault);
  EXPECT_EQ(c, 26);
  EXPECT_EQ(pc::closeText(f), 0);
}

TEST_F(DosFiles, WrittenTextReachesTheDiskByBufferAndAtClose) {
  pc::TextFile f;
  ASSERT_EQ(pc::rewriteText(f, "log.txt"), 0);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    std::string line = "line " + std::to_string(i);
    ASSERT_EQ(pc::writeTextLine(f, line), 0);
    expected += line + "\r\n";
  }
  EXPECT_LT(get("c/LOG.TXT").size(), expected.size());  // the last buffer is still held
  // Comparing with a prefix keeps the test independent of the buffer's size; the whole text is 10
  // * 8 + 10 * 9 = 170 bytes.
  EXPECT_TRUE(expected.starts_with(get("c/LOG.TXT")));
  EXPECT_EQ(pc::closeText(f), 0);
  EXPECT_EQ(get("c/LOG.TXT"), expected);
  EXPECT_EQ(pc::writeText(f, "late"), pc::kDosFileNotOpen);

  // Rewriting truncates the file DOS sees, whatever its host case.
  put("c/old.txt", "old contents");
  ASSERT_EQ(pc::rewriteText(f, "OLD.TXT"), 0);
  ASSERT_EQ(pc::writeText(f, "new"), 0);
  ASSERT_EQ(pc::closeText(f), 0);
  EXPECT_EQ(get("c/old.txt"), "new");
  // New files get names in capitals, so a lookup that missed old.txt would have left an OLD.TXT
  // beside it.
  EXPECT_FALSE(exists("c/OLD.TXT"));

  // Long names are cut to 8 + 3 as DOS does.
  ASSERT_EQ(pc::rewriteText(f, "toolongname.text"), 0);
  ASSERT_EQ(pc::closeText(f), 0);
  EXPECT_TRUE(exists("c/TOOLONGN.TEX"));
}

// What a log needs: a flush or a text longer than the buffer reaches the
// disk at once, and an append lands at the file's end even after someone
// else cut the file (as a log rotation by copy and truncate does).
TEST_F(DosFiles, AppendedTextReachesTheFileEndAtFlushOrWhenLong) {
  put("c/log.txt", "");
  pc::TextFile f;
  ASSERT_EQ(pc::appendText(f, "LOG.TXT"), 0);
  ASSERT_EQ(pc::writeText(f, "short\r\n"), 0);
  EXPECT_EQ(get("c/log.txt"), "");
  ASSERT_EQ(pc::flushText(f), 0);
  EXPECT_EQ(get("c/log.txt"), "short\r\n");
  std::string longText(300, 'x');
  ASSERT_EQ(pc::writeText(f, "a"), 0);
  ASSERT_EQ(pc::writeText(f, longText), 0);  // after the buffered "a", both at once
  EXPECT_EQ(get("c/log.txt"), "short\r\na" + longText);

  // The file stands at 7 + 1 + 300 = 308 bytes; a writer that kept this offset would leave 308 NUL
  // bytes before the new text.
  ASSERT_EQ(truncate(host("c/log.txt").c_str(), 0), 0);
  ASSERT_EQ(pc::writeText(f, "after"), 0);
  ASSERT_EQ(pc::flushText(f), 0);
  EXPECT_EQ(get("c/log.txt"), "after");  // no hole of NUL bytes in front

  pc::TextFile same, other;
  put("c/other.txt", "");
  // Another spelling of the same path, so the comparison has to rest on the file and not on the
  // name it was opened by.
  ASSERT_EQ(pc::openText(same, "C:\\.\\log.txt"), 0);
  ASSERT_EQ(pc::openText(other, "OTHER.TXT"), 0);
  EXPECT_TRUE(pc::sameFile(same, f));
  EXPECT_FALSE(pc::sameFile(other, f));
  EXPECT_EQ(pc::closeText(same), 0);
  EXPECT_EQ(pc::closeText(other), 0);
  EXPECT_EQ(pc::closeText(f), 0);
  EXPECT_FALSE(pc::sameFile(same, other));  // closed files are no file
  EXPECT_EQ(pc::flushText(f), pc::kDosFileNotOpen);
}

TEST_F(DosFiles, AppendCutsAtAMarkInTheLast128Bytes) {
  // The first mark within the last 128 bytes decides, and everything from it on goes. In a file of
  // 200 bytes that window begins at offset 72: a mark at 10 stays as data, one at 72 is cut.
  // Shorter files are searched whole.
  struct Case {
    std::string before;
    std::string after;  // once "X" is appended
  } cases[] = {
      {"", "X"},
      {"abc", "abcX"},
      {"abc\x1a", "abcX"},
      {"abc\x1a"
       "def\x1a",
       "abcX"},
      {std::string(200, 'a') + "\x1a", std::string(200, 'a') + "X"},
      {std::string(10, 'a') + "\x1a" + std::string(189, 'b'),
       std::string(10, 'a') + "\x1a" + std::string(189, 'b') + "X"},  // mark too far back
      {std::string(72, 'a') + "\x1a" + std::string(127, 'b'), std::string(72, 'a') + "X"},
  };
  for (const Case& c : cases) {
    put("c/QBANKLOG.LOG", c.before);
    pc::TextFile f;
    ASSERT_EQ(pc::appendText(f, "QBANKLOG.LOG"), 0);
    ASSERT_EQ(pc::writeText(f, "X"), 0);
    ASSERT_EQ(pc::closeText(f), 0);
    EXPECT_EQ(get("c/QBANKLOG.LOG"), c.after) << c.before.size();
  }
}

TEST_F(DosFiles, FailuresAreDosCodes) {
  dir("c/sub");
  put("c/ro.txt", "read only");
  mode("c/ro.txt", 0444);
  pc::TextFile t;
  pc::ByteFile b;
  EXPECT_EQ(pc::openText(t, "MISSING.TXT"), pc::kDosFileNotFound);
  // A missing folder and a missing file have different codes. For a name that cannot exist, such
  // as one with a wildcard, opening answers file not found while creating answers path not found.
  EXPECT_EQ(pc::openText(t, "NODIR\\A.TXT"), pc::kDosPathNotFound);
  EXPECT_EQ(pc::openText(t, "SUB"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::openText(t, "\\"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::openText(t, "Q:\\A.TXT"), pc::kDosInvalidDrive);
  EXPECT_EQ(pc::openText(t, "*.TXT"), pc::kDosFileNotFound);
  EXPECT_EQ(pc::openFile(b, "SUB"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::appendText(t, "MISSING.TXT"), pc::kDosFileNotFound);
  EXPECT_EQ(pc::appendText(t, "RO.TXT"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::rewriteText(t, "RO.TXT"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::rewriteText(t, "SUB"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::rewriteText(t, "NODIR\\A.TXT"), pc::kDosPathNotFound);
  EXPECT_EQ(pc::rewriteText(t, "A*B.TXT"), pc::kDosPathNotFound);
  EXPECT_EQ(pc::rewriteText(t, "A B.TXT"), pc::kDosPathNotFound);
  EXPECT_EQ(get("c/ro.txt"), "read only");
  EXPECT_EQ(t.fd, -1);
  EXPECT_EQ(b.fd, -1);
}

// A name that holds a control character (DEL too) names nothing, even where the 8.3
// cut would drop the character and leave an existing name.
TEST_F(DosFiles, ControlCharactersNameNothing) {
  // The folder name fills all 8 places, so a control character after it is the ninth and would
  // vanish in the cut.
  put("c/subdirxy/doc.txt", "doc");
  using namespace std::string_literals;
  const std::string files[] = {"SUBDIRXY\\DOC.TXT\0X"s, "SUBDIRXY\\DOC.TXT\x01"s,
                               "SUBDIRXY\\DOCDOCDO\x1f.TXT"s, "SUBDIRXY\\DOC.TX\tT"s,
                               "SUBDIRXY\\DOC.TXT\x7f"s};
  const std::string dirs[] = {"SUBDIRXY\0\\DOC.TXT"s, "SUBDIRXY\n\\DOC.TXT"s,
                              "SUBDIRXY\r\\DOC.TXT"s, "SUBDIRXY\x1b\\DOC.TXT"s,
                              "SUBDIRXY\x7f\\DOC.TXT"s};
  for (const std::string& path : files) {
    pc::TextFile t;
    pc::ByteFile b;
    std::string where;
    pc::SearchRec rec;
    EXPECT_EQ(pc::openText(t, path), pc::kDosFileNotFound) << path;
    EXPECT_EQ(pc::openFile(b, path), pc::kDosFileNotFound) << path;
    EXPECT_EQ(pc::appendText(t, path), pc::kDosFileNotFound) << path;
    EXPECT_EQ(pc::eraseFile(path), pc::kDosFileNotFound) << path;
    EXPECT_EQ(pc::hostPathOf(path, where), pc::kDosFileNotFound) << path;
    EXPECT_EQ(pc::findFirst(path, pc::kAttrArchive, rec), pc::kDosNoMoreFiles) << path;
    EXPECT_EQ(pc::rewriteText(t, path), pc::kDosPathNotFound) << path;  // cannot be a DOS name
  }
  for (const std::string& path : dirs) {
    pc::TextFile t;
    EXPECT_EQ(pc::openText(t, path), pc::kDosPathNotFound) << path;
    EXPECT_EQ(pc::rewriteText(t, path), pc::kDosPathNotFound) << path;
    EXPECT_EQ(pc::changeDir(path.substr(0, 9)), pc::kDosPathNotFound) << path;
  }
  EXPECT_EQ(get("c/subdirxy/doc.txt"), "doc");
}

// A name flipped between a file and a link out of the drive, or a FIFO,
// while it is opened: what is read is the file the open checked, and no open
// waits on a FIFO.
TEST_F(DosFiles, AFlippingNameNeverServesWhatWasNotChecked) {
  put("secret.txt", "outside");
  put("c/flip.txt", "inside");
  // Two dots keep a name out of the DOS view, so neither the pipe nor next.x.y can be reached
  // under its own name.
  ASSERT_EQ(mkfifo(host("c/pipe.x.y").c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    const std::string to = host("c/flip.txt");
    for (int i = 0; !done; ++i) {
      const std::string next = host("c/next.x.y");
      unlink(next.c_str());
      if (i % 3 == 0) {
        static_cast<void>(symlink(host("secret.txt").c_str(), next.c_str()));
      } else if (i % 3 == 1) {
        static_cast<void>(link(host("c/pipe.x.y").c_str(), next.c_str()));
      } else {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the rename shows it.
        std::ofstream(next, std::ios::binary) << "inside";
      }
      // rename replaces the old name in one step, so flip.txt is there at each moment and only
      // what it stands for changes.
      rename(next.c_str(), to.c_str());
      // Lets a reader caught in an open of the FIFO go on, so the test ends.
      int w = open(host("c/pipe.x.y").c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
    }
  });
  int opened = 0;
  for (int i = 0; i < 199; ++i) {
    pc::TextFile t;
    // A refused open is a right answer while the name is a link or a FIFO; the count checked at
    // the end makes sure that not every round was skipped.
    if (pc::openText(t, "FLIP.TXT") != pc::kDosOk) continue;
    ++opened;
    struct stat st;
    // Asks the descriptor and not the path, since the name may stand for something else by now.
    ASSERT_EQ(fstat(t.fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "round " << i;
    std::string seen;
    for (int guard = 0; !pc::textEof(t) && guard < 100; ++guard) {
      char c = 0;
      if (pc::readTextChar(t, c) != pc::kDosOk) break;
      seen += c;
    }
    EXPECT_EQ(seen, "inside") << "round " << i;
    EXPECT_EQ(pc::closeText(t), 0);
  }
  done = true;
  flipper.join();
  EXPECT_GT(opened, 0);
}

TEST_F(DosFiles, FileModeGovernsByteOpens) {
  put("c/data.bin", "0123456789");
  put("c/ro.bin", "ro");
  mode("c/ro.bin", 0444);
  // Mode 0 reads, 1 writes and 2 does both. The two that write fail with 5 on a read-only file,
  // and 3 is no valid mode, which gives 12.
  struct Case {
    uint8_t mode;
    const char* path;
    int16_t rc;
  } cases[] = {
      {0, "RO.BIN", 0},   {1, "RO.BIN", 5},   {2, "RO.BIN", 5},    {0, "DATA.BIN", 0},
      {1, "DATA.BIN", 0}, {2, "DATA.BIN", 0}, {3, "DATA.BIN", 12},
  };
  for (const Case& c : cases) {
    pc::setFileMode(c.mode);
    pc::ByteFile b;
    EXPECT_EQ(pc::openFile(b, c.path), c.rc) << int(c.mode) << " " << c.path;
    if (b.fd >= 0) static_cast<void>(pc::closeFile(b));  // cleanup only
  }
  pc::setFileMode(2);
  pc::TextFile t;  // reading text never needs write permission
  ASSERT_EQ(pc::openText(t, "RO.BIN"), 0);
  EXPECT_EQ(pc::closeText(t), 0);

  pc::setFileMode(1);
  pc::ByteFile w;
  ASSERT_EQ(pc::openFile(w, "DATA.BIN"), 0);
  char buf[4];
  uint32_t got = 99;
  EXPECT_EQ(pc::readFile(w, buf, 4, got), pc::kDosAccessDenied);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(pc::closeFile(w), 0);
}

TEST_F(DosFiles, ByteFileBlocksPositionAndSize) {
  put("c/data.bin", "0123456789");
  pc::setFileMode(0);
  pc::ByteFile b;
  ASSERT_EQ(pc::openFile(b, "data.bin"), 0);
  int32_t size = 0;
  EXPECT_EQ(pc::fileSize(b, size), 0);
  EXPECT_EQ(size, 10);
  char buf[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(pc::seekFile(b, 7), 0);
  // Seven of the ten bytes are behind, so three come back for eight asked. A short count, or 0 at
  // the end, is not an error.
  EXPECT_EQ(pc::readFile(b, buf, 8, got), 0);
  EXPECT_EQ(std::string(buf, got), "789");
  EXPECT_EQ(pc::readFile(b, buf, 8, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(pc::seekFile(b, -1), pc::kDosSeekError);
  EXPECT_EQ(pc::closeFile(b), 0);
  EXPECT_EQ(pc::readFile(b, buf, 8, got), pc::kDosFileNotOpen);
  EXPECT_EQ(pc::seekFile(b, 0), pc::kDosFileNotOpen);
  EXPECT_EQ(pc::fileSize(b, size), pc::kDosFileNotOpen);
  EXPECT_EQ(pc::closeFile(b), pc::kDosFileNotOpen);
}

TEST_F(DosFiles, OwnProgramFileAndVersion) {
  EXPECT_EQ(pc::dosMajorVersion(), 5);
  EXPECT_EQ(pc::dosMinorVersion(), 0);
  pc::setDosVersion(2, 11);
  EXPECT_EQ(pc::dosMajorVersion(), 2);
  EXPECT_EQ(pc::dosMinorVersion(), 11);

  std::string self = pc::programPath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  pc::setFileMode(0);
  pc::ByteFile b;
  ASSERT_EQ(pc::openFile(b, self), 0);  // outside every drive, yet accepted
  int32_t size = 0;
  EXPECT_EQ(pc::fileSize(b, size), 0);
  EXPECT_GT(size, 1000);
  EXPECT_EQ(pc::closeFile(b), 0);

  put("c/FAKE.EXE", "fake program");
  pc::setProgramPath(host("c/FAKE.EXE"));
  EXPECT_EQ(pc::programPath(), host("c/FAKE.EXE"));
  ASSERT_EQ(pc::openFile(b, pc::programPath()), 0);
  EXPECT_EQ(pc::fileSize(b, size), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(pc::closeFile(b), 0);

  // Brings back program path, version and file mode together; the mode was 0 here and returns to
  // 2.
  pc::resetDos();
  EXPECT_EQ(pc::programPath(), self);
  EXPECT_EQ(pc::dosMajorVersion(), 5);
  EXPECT_EQ(pc::fileMode(), 2);
}

}  // namespace

namespace {

TEST_F(DosFiles, EraseTakesOnlyWritableOrdinaryFiles) {
  put("c/sub/results.pdx", "old");
  put("c/sub/keep.txt", "kept");
  // The host asks for write permission on the folder, not on the file, before it removes one, so
  // the refusal has to come from a look at the file's own mode.
  mode("c/sub/keep.txt", 0444);
  EXPECT_EQ(pc::eraseFile("C:\\SUB\\RESULTS.PDX"), 0);
  EXPECT_FALSE(exists("c/sub/results.pdx"));
  EXPECT_EQ(pc::eraseFile("C:\\SUB\\RESULTS.PDX"), pc::kDosFileNotFound);
  EXPECT_EQ(pc::eraseFile("C:\\SUB"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::eraseFile("SUB\\KEEP.TXT"), pc::kDosAccessDenied);  // read-only
  put("outside.txt", "not on any drive");
  // At the root .. stays at the root, so this looks for C:\OUTSIDE.TXT.
  EXPECT_EQ(pc::eraseFile("..\\OUTSIDE.TXT"), pc::kDosFileNotFound);
  EXPECT_TRUE(exists("outside.txt"));
}

}  // namespace
