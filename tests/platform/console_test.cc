/*
 * Checks the console's cursor and window, the visible form of control characters, keys, stop
 * signals and error lines. All of this is state shared by the whole process, so the fixture resets
 * it around each test and captures what is written. Most tests write, then compare the captured
 * text and the cursor. The last two put a pipe or a socket in place of a standard descriptor and
 * restore it afterwards.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetConsole();
    pc::captureConsole(true);
  }
  void TearDown() override {
    pc::captureConsole(false);
    pc::resetConsole();
  }
};

TEST_F(ConsoleTest, WritesAdvanceTheCursorAndWrapInTheWindow) {
  EXPECT_EQ(pc::cursorColumn(), 1);
  EXPECT_EQ(pc::cursorRow(), 1);
  pc::consoleWrite("abc");
  pc::consoleWriteChar('d');
  EXPECT_EQ(pc::cursorColumn(), 5);
  pc::consoleWriteLine("e");
  EXPECT_EQ(pc::cursorColumn(), 1);
  EXPECT_EQ(pc::cursorRow(), 2);

  // Both edges belong to the window, so 11 to 20 is ten columns. The cursor goes to the window's
  // top left corner and counts from there.
  pc::setConsoleWindow(pc::ConsoleWindow{11, 5, 20, 7});  // 10 by 3
  EXPECT_EQ(pc::cursorColumn(), 1);
  EXPECT_EQ(pc::cursorRow(), 1);
  // Ten characters fill the first row and two go to the second, which leaves the cursor at column
  // 3.
  pc::consoleWrite("123456789012");
  EXPECT_EQ(pc::cursorColumn(), 3);
  EXPECT_EQ(pc::cursorRow(), 2);
  // The last row stays the last row: the window scrolls.
  for (int i = 0; i < 5; ++i) pc::consoleWriteLine();
  EXPECT_EQ(pc::cursorRow(), 3);
  // The wrap moved only the cursor; the captured text has no line end where the row was full.
  EXPECT_EQ(pc::capturedConsole(), "abcde\n123456789012\n\n\n\n\n");
}

TEST_F(ConsoleTest, MovesOutsideTheWindowLeaveTheCursor) {
  pc::setConsoleWindow(pc::ConsoleWindow{1, 1, 40, 10});
  pc::moveCursor(7, 4);
  // One step past each edge, then both coordinates at once. A single bad coordinate drops the
  // whole move, so the good one is not applied either.
  const struct { int column, row; } outside[] = {{0, 4}, {41, 4}, {7, 0}, {7, 11}, {-1, -1}};
  for (const auto& m : outside) {
    pc::moveCursor(m.column, m.row);
    EXPECT_EQ(pc::cursorColumn(), 7) << m.column << "," << m.row;
    EXPECT_EQ(pc::cursorRow(), 4) << m.column << "," << m.row;
  }
  pc::moveCursor(40, 10);
  EXPECT_EQ(pc::cursorColumn(), 40);
  EXPECT_EQ(pc::cursorRow(), 10);
  // Moving writes nothing into captured output.
  EXPECT_EQ(pc::capturedConsole(), "");
}

TEST_F(ConsoleTest, ABadWindowIsRefused) {
  pc::setConsoleWindow(pc::ConsoleWindow{5, 5, 30, 20});
  pc::moveCursor(3, 3);
  // In turn: left of 0, top of 0, right before left, bottom before top. An accepted window would
  // send the cursor home, so column 3 shows that nothing was taken over.
  const pc::ConsoleWindow bad[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {10, 1, 9, 25}, {1, 10, 80, 9}};
  for (const auto& w : bad) {
    pc::setConsoleWindow(w);
    EXPECT_EQ(pc::consoleWindow().left, 5);
    EXPECT_EQ(pc::consoleWindow().right, 30);
    EXPECT_EQ(pc::cursorColumn(), 3);
  }
}

TEST_F(ConsoleTest, ControlCharactersAreShownVisibly) {
  // A control character is shown as ^ and the character 64 places higher, so 0x1B becomes ^[. A
  // tab stays as it is, 0x7F is ^?, and bytes from 0x80 are shown in hex. The zero byte needs an
  // explicit length, as the literal alone would give an empty string.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"a\tb", "a\tb"},
      {"\x1b[2J", "^[[2J"},
      {std::string("\0", 1), "^@"},
      {"\r\n", "^M^J"},
      {"\x07", "^G"},
      {"\x7f", "^?"},
      {"\x80\xff\x9b", "\\x80\\xFF\\x9B"},
      {"plain ~", "plain ~"},
  };
  for (const auto& c : cases) {
    pc::clearCapturedConsole();
    pc::resetConsole();
    pc::consoleWrite(c.text);
    EXPECT_EQ(pc::capturedConsole(), c.shown);
    // The cursor counts what is shown.
    EXPECT_EQ(pc::cursorColumn(), 1 + static_cast<int>(c.shown.size())) << c.shown;
  }
  pc::clearCapturedConsole();
  pc::consoleWriteChar('\x1b');
  // Split in two because a hex escape takes in every hex digit that follows, and the 1 would
  // become part of it.
  pc::consoleWriteLine(
      "\x9b"
      "1m");
  EXPECT_EQ(pc::capturedConsole(), "^[\\x9B1m\n");
}

TEST_F(ConsoleTest, InjectedKeyStaysUntilReset) {
  pc::injectKey();
  EXPECT_TRUE(pc::keyPressed());
  EXPECT_TRUE(pc::keyPressed());  // a test does not consume the key
  pc::resetConsole();
  pc::injectKey();
  EXPECT_TRUE(pc::keyPressed());
}

// SIGHUP stops like SIGINT and SIGTERM (a closed terminal, an ssh drop);
// a second stop signal is counted, a third changes nothing; the ignored
// signals neither end the program nor count.
TEST_F(ConsoleTest, StopSignalsAreCountedAndOthersIgnored) {
  // Must come before the signals are raised: their default action would end the test program.
  pc::startConsole();
  for (int sig : {SIGUSR2, SIGALRM, SIGPIPE}) {
    ASSERT_EQ(std::raise(sig), 0);
    EXPECT_EQ(pc::stopRequests(), 0) << sig;
  }
  EXPECT_FALSE(pc::keyPressed());
  const int stops[] = {SIGHUP, SIGTERM, SIGINT};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(std::raise(stops[i]), 0);
    // Gives 1, 2, 2: the count stays at two.
    EXPECT_EQ(pc::stopRequests(), i < 2 ? i + 1 : 2) << stops[i];
    EXPECT_TRUE(pc::keyPressed());
  }
  pc::resetConsole();
  EXPECT_EQ(pc::stopRequests(), 0);
  pc::injectStopSignal();
  EXPECT_EQ(pc::stopRequests(), 1);
}

TEST_F(ConsoleTest, ErrorLinesAreShownSafelyApartFromTheConsole) {
  pc::consoleWriteLine("out");
  pc::consoleWriteError("log file: \x1b[2J gone");
  EXPECT_EQ(pc::capturedConsole(), "out\n");
  EXPECT_EQ(pc::capturedErrors(), "log file: ^[[2J gone\n");
}

// A byte on a piped standard input is a key; its end is not.
TEST_F(ConsoleTest, PipedInputByteIsAKeyAndEndOfInputIsNot) {
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  // Descriptor 0 now holds the read end, so this second copy is not needed.
  close(fds[0]);

  EXPECT_FALSE(pc::keyPressed());  // nothing written yet
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  EXPECT_TRUE(pc::keyPressed());
  // Only one byte was written, so the key must be remembered after it has been seen.
  EXPECT_TRUE(pc::keyPressed());
  pc::resetConsole();
  // Closes the only write end. End of input stays in force from then on, hence the repeated checks
  // that it is never taken for a key.
  close(fds[1]);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(pc::keyPressed()) << i;
  pc::injectKey();
  EXPECT_TRUE(pc::keyPressed());

  dup2(saved, STDIN_FILENO);
  close(saved);
}

// Standard output as a packet socket: each write arrives as one packet, so
// the packets count the writes.
TEST_F(ConsoleTest, EachLineGoesOutInOneWrite) {
  pc::captureConsole(false);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  // Sends out text that stdio still holds; flushed later, it would land in the socket and count as
  // a packet.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  auto packet = [&] {
    char buf[256];
    // Does not wait, so a missing packet shows as "(none)" instead of hanging the test.
    ssize_t n = recv(fds[0], buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
  };

  for (int i = 0; i < 6; ++i) pc::consoleWriteChar(' ');
  pc::consoleWrite("127.0.0.1");
  pc::consoleWriteChar(' ');
  // Text without a line end must still be held back here; the whole line then arrives as one
  // packet.
  std::string early = packet();
  pc::consoleWriteLine("Server started");
  std::string line = packet();
  std::string after = packet();
  pc::consoleWriteChar('|');  // the busy indicator: a character, then the cursor back
  pc::moveCursor(pc::cursorColumn() - 1, pc::cursorRow());
  std::string spinner = packet();

  // Standard output is restored before the checks, so that their failure messages do not go into
  // the socket.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(early, "(none)");
  EXPECT_EQ(line, "      127.0.0.1 Server started\n");
  EXPECT_EQ(after, "(none)");
  EXPECT_EQ(spinner, "|");
}

}  // namespace
