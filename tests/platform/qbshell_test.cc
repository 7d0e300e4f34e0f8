/*
 * Runs the built qbshell with DOS command lines and checks which program it finds, how it hands on
 * the arguments and what it refuses. The programs are small scripts that leave a file in the
 * current directory: RAN.OUT names the script that ran and ARGS.OUT lists its arguments. Each test
 * judges by those files, the exit code and the captured standard error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/dos.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

const std::string kShell = QB_BINARY_DIR "/bin/qbshell";

// Writes each argument it gets on a line of its own, bracketed.
const char kArgs[] =
    "#!/bin/sh\n"
    ": > ARGS.OUT\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> ARGS.OUT; done\n"
    "exit 3\n";

class Qbshell : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    // Keeps 0x1000 paragraphs of 16 bytes, 64 KiB, and gives back the rest, as a DOS program does
    // before it starts another.
    ASSERT_EQ(pc::resizeMemoryBlock(pc::prefixSegment(), 0x1000), 0);
    program("c/bin/ARGS.BAT", kArgs);
  }

  void program(const std::string& rel, const std::string& text) {
    put(rel, text);
    mode(rel, 0755);
  }
  void marker(const std::string& rel) {
    program(rel, "#!/bin/sh\nprintf '%s' \"" + rel + "\" > RAN.OUT\n");
  }

  // Runs qbshell as the server does; its standard error is kept.
  int run(const std::string& text) {
    std::string errFile = host("stderr.out");
    // The child inherits descriptor 2, so it is pointed at the file for the run and put back
    // before the checks, whose messages then go to the usual place.
    int saved = dup(2);
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    int16_t rc = pc::execProgram(kShell, text);
    dup2(saved, 2);
    close(saved);
    stderr_ = get("stderr.out");
    // This code only says that qbshell itself was started; the result of the command is the exit
    // code.
    EXPECT_EQ(rc, 0) << text;
    return pc::lastExitCode();
  }

  std::string stderr_;
};

TEST_F(Qbshell, ResolvesProgramsAsDos) {
  marker("c/bin/T1.COM");
  marker("c/bin/T2.EXE");
  marker("c/bin/T3.BAT");
  marker("c/bin/T4");
  // Of three files with one base name, a bare TWIN must find the .COM.
  marker("c/bin/TWIN.EXE");
  marker("c/bin/TWIN.COM");
  marker("c/bin/TWIN");
  // Found as WAISPLUSX too: a DOS name has eight letters, so the ninth is cut off, and case does
  // not count.
  marker("c/bin/waisplus.bat");
  marker("c/tools/T5.BAT");
  marker("d/dtools/RUNME.BAT");
  ASSERT_TRUE(pc::mapDrive('D', host("d")));
  // Sets the current folder of D: only; C: stays the current drive, so D:RUNME is found there but
  // writes its RAN.OUT in c/bin.
  ASSERT_EQ(pc::changeDir("D:\\DTOOLS"), 0);
  ASSERT_EQ(pc::changeDir("BIN"), 0);
  struct Case {
    const char* text;
    const char* ran;  // "" = not found
  } cases[] = {
      {"/C T1", "c/bin/T1.COM"},
      {"/c t2", "c/bin/T2.EXE"},
      {"  /C   T3  ", "c/bin/T3.BAT"},
      {"/C T4", "c/bin/T4"},
      {"/C TWIN", "c/bin/TWIN.COM"},
      {"/C TWIN.EXE", "c/bin/TWIN.EXE"},
      {"/C WAISPLUSX", "c/bin/waisplus.bat"},
      {"/C ..\\TOOLS\\T5", "c/tools/T5.BAT"},
      {"/C C:\\TOOLS\\T5.BAT -v", "c/tools/T5.BAT"},
      {"/C D:RUNME", "d/dtools/RUNME.BAT"},
      {"/C T4.COM", ""},
      {"/C NOSUCH", ""},
      {"/C /bin/true", ""},
      {"/C ..\\..\\..\\..\\bin\\true", ""},
      // 67 characters at most, as a checker that cuts there saw them
      {"/C "
       "X\\..\\X\\..\\X\\..\\X\\..\\X\\..\\XX\\..\\XX\\..\\XX\\..\\XX\\..\\XX\\..\\XX\\..\\T1.COM",
       "c/bin/T1.COM"},
      {"/C "
       "X\\..\\X\\..\\X\\..\\X\\..\\X\\..\\X\\..\\XX\\..\\XX\\..\\XX\\..\\XX\\..\\XX\\..\\T2\\.."
       "\\T1",
       ""},
  };
  for (const Case& c : cases) {
    // Old marks go first, or a case that runs nothing would pass for the one before it.
    std::remove(host("c/bin/RAN.OUT").c_str());
    std::remove(host("d/dtools/RAN.OUT").c_str());
    int code = run(c.text);
    if (*c.ran != '\0') {
      EXPECT_EQ(code, 0) << c.text;
      EXPECT_EQ(get("c/bin/RAN.OUT"), c.ran) << c.text;
    } else {
      EXPECT_NE(code, 0) << c.text;
      EXPECT_FALSE(exists("c/bin/RAN.OUT")) << c.text;
      EXPECT_NE(stderr_.find("Bad command or file name"), std::string::npos) << c.text;
    }
  }
}

TEST_F(Qbshell, HostileWordsStayLiteral) {
  ASSERT_EQ(pc::changeDir("BIN"), 0);
  EXPECT_NE(run("/C x;touch PWNED"), 0);
  EXPECT_NE(run("/C $(touch PWNED)"), 0);
  EXPECT_NE(run("/C `touch PWNED`"), 0);
  // The 3 is the script's own exit code, so qbshell passes it on.
  EXPECT_EQ(run("/C ARGS $(touch PWNED) `touch PWNED` ;touch PWNED & && \"q\" 'q' * ? > PWNED"), 3);
  EXPECT_EQ(get("c/bin/ARGS.OUT"),
            "[$(touch]\n[PWNED)]\n[`touch]\n[PWNED`]\n[;touch]\n[PWNED]\n[&]\n[&&]\n"
            "[\"q\"]\n['q']\n[*]\n[?]\n[>]\n[PWNED]\n");
  for (const char* where : {"c/bin/PWNED", "c/PWNED", "PWNED", "c/bin/PWNED)", "c/bin/PWNED`"}) {
    EXPECT_FALSE(exists(where)) << where;
  }
}

TEST_F(Qbshell, AFileWithoutInterpreterLineIsNeverHandedToAShell) {
  // Without a "#!" line the kernel refuses to run the file, and a fallback to a shell would carry
  // out the touch.
  program("c/bin/DOSLIKE.BAT", "touch PWNED\r\n");
  ASSERT_EQ(pc::changeDir("BIN"), 0);
  EXPECT_NE(run("/C DOSLIKE"), 0);
  EXPECT_NE(stderr_.find("cannot start"), std::string::npos) << stderr_;
  EXPECT_FALSE(exists("c/bin/PWNED"));
}

TEST_F(Qbshell, OddCommandLines) {
  EXPECT_EQ(run("/C"), 0);  // nothing to run
  EXPECT_NE(run("ARGS"), 0);
  EXPECT_NE(stderr_.find("usage"), std::string::npos);
  EXPECT_NE(run("/C \x1b[2Jevil"), 0);
  EXPECT_EQ(stderr_.find('\x1b'), std::string::npos);  // no control bytes reach the terminal
}

}  // namespace
