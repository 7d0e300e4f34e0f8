/*
 * Runs small shell scripts through pc::execProgram and judges each run by what it left behind. The
 * fixture plants a recorder in C:\SEARCH and shrinks the program's memory block, which has to
 * happen before a start can succeed. The return value tells whether the program started; its exit
 * code and the way it ended are asked for afterwards. Scripts write into the directory they run
 * in, so the place where an .OUT file appears is itself a result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/testing.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

// A stand-in interpreter: notes what it was given and where it ran.
const char kRecorder[] =
    "#!/bin/sh\n"
    "printf '%s' \"$1\" > GOT.OUT\n"
    "printf '%s' \"$#\" > COUNT.OUT\n"
    "printf '%s' \"$QB_CWD\" > CWD.OUT\n"
    "printf '%s' \"$QB_DRIVE_C\" > DRIVE.OUT\n"
    "exit 7\n";

class DosExec : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    put("c/search/REC.BAT", kRecorder);
    mode("c/search/REC.BAT", 0755);
    // 0x1000 paragraphs of 16 bytes keep 64 KB for the running program; what lies above becomes
    // free for a child. Without this, starts would end in kDosNotEnoughMemory.
    ASSERT_EQ(pc::resizeMemoryBlock(pc::prefixSegment(), 0x1000), 0);
  }
};

TEST_F(DosExec, RunsInTheCurrentDirectoryWithOneArgument) {
  ASSERT_EQ(pc::changeDir("SEARCH"), 0);
  // The semicolon and $(x) must arrive as plain text in a single argument, so no shell may
  // interpret the command line on the way. The script's own exit 7 shows up in lastExitCode, not
  // here.
  EXPECT_EQ(pc::execProgram("C:\\SEARCH\\REC.BAT", "/C WAIS gopher server; $(x)"), 0);
  EXPECT_EQ(pc::lastExitCode(), 7);
  EXPECT_EQ(get("c/search/GOT.OUT"), "/C WAIS gopher server; $(x)");
  EXPECT_EQ(get("c/search/COUNT.OUT"), "1");
  EXPECT_EQ(get("c/search/CWD.OUT"), "C:\\SEARCH");
  EXPECT_EQ(get("c/search/DRIVE.OUT"), pc::driveFolder(2));

  // By host path too, as the default COMSPEC is given; the text is cut to 126.
  ASSERT_EQ(pc::changeDir("\\"), 0);
  EXPECT_EQ(pc::execProgram(host("c/search/REC.BAT"), std::string(200, 'w')), 0);
  EXPECT_EQ(get("c/GOT.OUT"), std::string(126, 'w'));
}

TEST_F(DosExec, ChildLearnsEveryDrivesDirectory) {
  dir("d/data");
  ASSERT_TRUE(pc::mapDrive('D', host("d")));
  ASSERT_EQ(pc::changeDir("D:\\DATA"), 0);
  ASSERT_EQ(pc::changeDir("SEARCH"), 0);
  ASSERT_EQ(pc::execProgram("REC.BAT", ""), 0);
  EXPECT_EQ(get("c/search/CWD.OUT"), "C:\\SEARCH;D:\\DATA");
  ASSERT_EQ(pc::setCurrentDrive(3), 0);
  // C:REC.BAT is found through C's own directory, SEARCH, while the child runs in D:\DATA, the
  // directory of the current drive, which also comes first in the list.
  ASSERT_EQ(pc::execProgram("C:REC.BAT", ""), 0);
  EXPECT_EQ(get("d/data/CWD.OUT"), "D:\\DATA;C:\\SEARCH");
}

TEST_F(DosExec, FailedStartsGiveDosCodes) {
  put("c/plain.bat", "#!/bin/sh\nexit 0\n");
  mode("c/plain.bat", 0644);
  put("c/JUNK.EXE", "no header at all");
  mode("c/JUNK.EXE", 0755);
  dir("c/adir");
  // The kind of failure picks the code: a missing file, folder or drive is not found, a folder or
  // a file without execute permission is denied, and an executable file whose content the host
  // cannot run is a bad format.
  struct Case {
    std::string program;
    int16_t rc;
  } cases[] = {
      {"", pc::kDosFileNotFound},
      {"C:\\NOWHERE\\COMMAND.COM", pc::kDosFileNotFound},
      {"/nonexistent/qbshell", pc::kDosFileNotFound},
      {"Q:\\COMMAND.COM", pc::kDosFileNotFound},
      {"PLAIN.BAT", pc::kDosAccessDenied},
      {"ADIR", pc::kDosAccessDenied},
      {"JUNK.EXE", pc::kDosBadFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::execProgram(c.program, "/C X"), c.rc) << c.program;
  }

  // Without memory given back, nothing can be started.
  ASSERT_EQ(pc::resizeMemoryBlock(pc::prefixSegment(), 0xA000 - pc::prefixSegment()), 0);
  // The block now ends at paragraph 0xA000, which is 655360 bytes, so no paragraph is left for a
  // child.
  EXPECT_EQ(pc::execProgram("SEARCH\\REC.BAT", "/C X"), pc::kDosNotEnoughMemory);
  EXPECT_FALSE(exists("c/GOT.OUT"));
}

TEST_F(DosExec, CommandLineThatDosCannotPassIsRefused) {
  using namespace std::string_literals;
  for (const std::string& text : {"/C EVIL\0\\WAIS x"s, "/C WAIS\r"s, "/C WAIS\nEVIL"s}) {
    EXPECT_EQ(pc::execProgram("SEARCH\\REC.BAT", text), pc::kDosInvalidData);
  }
  EXPECT_FALSE(exists("c/GOT.OUT"));
}

TEST_F(DosExec, ProgramReadsNothingOfOurInput) {
  put("c/READER.BAT", "#!/bin/sh\nread line\nprintf '%s' \"$line\" > IN.OUT\n");
  mode("c/READER.BAT", 0755);
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "stop key\n", 9), 9);
  close(input[1]);
  int saved = dup(STDIN_FILENO);
  dup2(input[0], STDIN_FILENO);
  close(input[0]);
  int16_t rc = pc::execProgram("READER.BAT", "");
  char left[16];
  // Had the child shared this input, its read line would have taken the text; finding all nine
  // bytes here shows that it read from somewhere else.
  ssize_t n = read(STDIN_FILENO, left, sizeof left);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(get("c/IN.OUT"), "");
  EXPECT_EQ(std::string(left, n > 0 ? static_cast<size_t>(n) : 0), "stop key\n");
}

// A program that starts another and waits for it: both are ended.
const char kSpawner[] =
    "#!/bin/sh\n"
    "sleep 60 &\n"
    "echo $! > KID.OUT\n"
    ": > STARTED\n"
    "wait\n";

// Whether a process has ended (gone, or a zombie), waiting up to 5 s.
bool ends(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may hold some itself, so the last one is the
    // mark, and the state letter is two further on: in "123 (sleep) Z" they are at 10 and 12.
    size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || text.compare(paren + 2, 1, "Z") == 0) return true;
    usleep(50 * 1000);
  }
  return false;
}

std::string startedMark;
bool programStarted() { return access(startedMark.c_str(), F_OK) == 0; }

TEST_F(DosExec, TimeLimitAndStopEndTheProgramWithEverythingItStarted) {
  put("c/SPAWN.BAT", kSpawner);
  mode("c/SPAWN.BAT", 0755);
  startedMark = host("c/STARTED");
  struct Case {
    pc::ExecLimits limits;
    pc::ExecEnd end;
    uint32_t seconds;
  } cases[] = {
      {{1, nullptr}, pc::ExecEnd::kTimedOut, 1},
      {{0, programStarted}, pc::ExecEnd::kStopped, 0},
  };
  for (const Case& c : cases) {
    // A mark left by the round before would stop the new run at once. The script writes KID.OUT
    // first and STARTED second, so that the pid is on disk when the stop comes.
    unlink(startedMark.c_str());
    pc::setExecLimits(c.limits);
    ASSERT_EQ(pc::execProgram("SPAWN.BAT", ""), 0);
    EXPECT_EQ(pc::lastExecEnd(), c.end);
    EXPECT_EQ(pc::lastExecSeconds(), c.seconds);
    EXPECT_EQ(pc::lastExitCode(), 128 + SIGKILL);
    // The leading 0 turns an empty KID.OUT into 0, which the next check reports; stol would throw
    // on empty text.
    pid_t kid = static_cast<pid_t>(std::stol("0" + get("c/KID.OUT")));
    ASSERT_GT(kid, 0);
    EXPECT_TRUE(ends(kid)) << "the program's own child is still running";
  }
  pc::setExecLimits({});
  ASSERT_EQ(pc::execProgram("SEARCH\\REC.BAT", ""), 0);
  EXPECT_EQ(pc::lastExecEnd(), pc::ExecEnd::kExited);
}

TEST_F(DosExec, MemoryBlockIsRecordedInItsControlBlock) {
  // The control block is the one paragraph below the memory it describes. Times 16 turns the
  // segment into a linear address, in 32 bits because the product can outgrow 16. The mark is at
  // offset 0, the owner at 1, the size in paragraphs at 3.
  uint32_t mcb = (uint32_t{pc::prefixSegment()} - 1) * 16;
  EXPECT_EQ(pc::peekByte(mcb), 'Z');
  EXPECT_EQ(pc::peekWord(mcb + 1), pc::prefixSegment());
  EXPECT_EQ(pc::peekWord(mcb + 3), 0x1000);
  EXPECT_EQ(pc::memoryBlockParagraphs(), 0x1000);
  EXPECT_EQ(pc::resizeMemoryBlock(0x1234, 0x10), pc::kDosInvalidBlock);
  EXPECT_EQ(pc::resizeMemoryBlock(pc::prefixSegment(), 0xA001 - pc::prefixSegment()),
            pc::kDosNotEnoughMemory);
  EXPECT_EQ(pc::memoryBlockParagraphs(), 0x1000);
}

TEST_F(DosExec, VectorsAreHandedBackForTheRun) {
  const uint8_t taken[] = {0x00, 0x21, 0x23, 0x24, 0x3F};
  pc::FarPtr own[sizeof taken];
  for (size_t i = 0; i < sizeof taken; ++i) own[i] = pc::readVector(taken[i]);
  pc::FarPtr untouched = pc::readVector(0x50);

  // The same call swaps both ways, so calls come in pairs; each run notes which set was in place
  // for it.
  pc::swapVectors();
  EXPECT_TRUE(pc::vectorsHandedBack());
  for (size_t i = 0; i < sizeof taken; ++i) {
    EXPECT_NE(pc::readVector(taken[i]), own[i]) << int(taken[i]);
  }
  ASSERT_EQ(pc::execProgram("SEARCH\\REC.BAT", ""), 0);
  EXPECT_TRUE(pc::lastExecHadSystemVectors());

  pc::swapVectors();
  EXPECT_FALSE(pc::vectorsHandedBack());
  for (size_t i = 0; i < sizeof taken; ++i) EXPECT_EQ(pc::readVector(taken[i]), own[i]);
  EXPECT_EQ(pc::readVector(0x50), untouched);
  ASSERT_EQ(pc::execProgram("SEARCH\\REC.BAT", ""), 0);
  EXPECT_FALSE(pc::lastExecHadSystemVectors());
}

}  // namespace

namespace {

// Q:\QBFIND is the program installed beside the running one, whatever Q:
// holds; no other name, folder or drive reaches beside it.
TEST_F(DosExec, TheServersOwnProgramsLiveOnDriveQ) {
  dir("q");
  put("q/LS", "#!/bin/sh\n");
  ASSERT_TRUE(pc::mapDrive('Q', host("q")));
  std::string self = pc::programPath();
  std::string beside = self.substr(0, self.rfind('/') + 1) + "qbfind";
  // The name must match in full, without extension or folder, but in either case. At the root ..
  // stays at the root, so Q:\..\QBFIND is the same name again.
  struct Case {
    const char* path;
    bool own;
  } cases[] = {
      {"Q:\\QBFIND", true},      {"q:\\qbfind", true},       {"Q:QBFIND", true},
      {"Q:\\QBFIND.EXE", false}, {"Q:\\SUB\\QBFIND", false}, {"C:\\QBFIND", false},
      {"Q:\\LS", false},         {"Q:\\QBSHELL", false},     {"Q:\\..\\QBFIND", true},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(pc::ownProgramPath(c.path, got), c.own) << c.path;
    if (c.own) {
      EXPECT_EQ(got, beside) << c.path;
    }
  }
  std::string found;
  EXPECT_EQ(pc::findCommandProgram("Q:\\LS", found), 0) << "an ordinary file of Q: is found too";
  EXPECT_EQ(found, host("q/LS"));
}

}  // namespace
