#include <gtest/gtest.h>

#include <cstdlib>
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
    ASSERT_EQ(pc::resizeMemoryBlock(pc::prefixSegment(), 0x1000), 0);
  }
};

TEST_F(DosExec, RunsInTheCurrentDirectoryWithOneArgument) {
  ASSERT_EQ(pc::changeDir("SEARCH"), 0);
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
  ASSERT_EQ(pc::execProgram("C:REC.BAT", ""), 0);
  EXPECT_EQ(get("d/data/CWD.OUT"), "D:\\DATA;C:\\SEARCH");
}

TEST_F(DosExec, FailedStartsGiveDosCodes) {
  put("c/plain.bat", "#!/bin/sh\nexit 0\n");
  mode("c/plain.bat", 0644);
  put("c/JUNK.EXE", "no header at all");
  mode("c/JUNK.EXE", 0755);
  dir("c/adir");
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
  EXPECT_EQ(pc::execProgram("SEARCH\\REC.BAT", "/C X"), pc::kDosNotEnoughMemory);
  EXPECT_FALSE(exists("c/GOT.OUT"));
}

TEST_F(DosExec, MemoryBlockIsRecordedInItsControlBlock) {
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
