/*
 * Boots the DOS layer from various host directories and settings, then checks the drives,
 * directories and COMSPEC that result. Each test sets the variables, and bootIn changes the host
 * directory, boots and keeps the error text. Directory and environment belong to the whole
 * process, so the fixture saves what it needs and puts it back.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/dos.h"
#include "platform/system.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

class DosBoot : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    home_ = buf;
    comspec_ = pc::getEnv("COMSPEC");
    // An empty value works as not set; without QB_DRIVE_C, for example, C becomes the current host
    // directory.
    for (const char* v : {"QB_DRIVE_C", "QB_DRIVE_D", "QB_CWD", "COMSPEC"}) pc::setEnv(v, "");
    dir("c/gopher/docs");
    dir("c/long_folder_name");
    dir("d/data");
    dir("elsewhere");
  }
  void TearDown() override {
    // Leaves the test tree before the base class takes its turn.
    ASSERT_EQ(chdir(home_.c_str()), 0);
    for (const char* v : {"QB_DRIVE_C", "QB_DRIVE_D", "QB_CWD"}) pc::setEnv(v, "");
    pc::setEnv("COMSPEC", comspec_);
    DosTree::TearDown();
  }

  // Returns the boot's own status, 0 for success, so that tests can also expect a refusal.
  int bootIn(const std::string& rel, bool inherited = false) {
    EXPECT_EQ(chdir(host(rel).c_str()), 0) << rel;
    testing::internal::CaptureStderr();
    int rc = inherited ? pc::bootDosInherited() : pc::bootDos();
    stderr_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string directory(uint8_t drive) {
    std::string d;
    EXPECT_EQ(pc::getCurrentDirectory(drive, d), 0);
    return d;
  }

  std::string home_, comspec_, stderr_;
};

TEST_F(DosBoot, StartDirectoryIsTheHostDirectorySeenOnC) {
  pc::setEnv("QB_DRIVE_C", host("c"));
  pc::setEnv("QB_DRIVE_D", host("d"));
  ASSERT_EQ(bootIn("c/gopher/docs"), 0) << stderr_;
  // Two ways of counting drives meet here: currentDrive and driveFolder use 2 for C and 3 for D,
  // while directory takes 0 for the current drive, 3 for C and 4 for D.
  EXPECT_EQ(pc::currentDrive(), 2);
  EXPECT_EQ(directory(0), "GOPHER\\DOCS");
  EXPECT_EQ(directory(4), "");  // other drives start at their root
  EXPECT_EQ(pc::driveFolder(3), host("d"));

  pc::setEnv("QB_DRIVE_C", "");  // C defaults to where we are
  ASSERT_EQ(bootIn("c/gopher"), 0) << stderr_;
  EXPECT_EQ(directory(0), "");
  EXPECT_EQ(pc::driveFolder(2), host("c/gopher"));
}

TEST_F(DosBoot, RefusesToStartWhereDosCannotBe) {
  pc::setEnv("QB_DRIVE_C", host("c"));
  EXPECT_NE(bootIn("elsewhere"), 0);
  EXPECT_NE(stderr_.find("drive C"), std::string::npos) << stderr_;
  // This folder lies on C, but its name is longer than the eight characters DOS allows.
  EXPECT_NE(bootIn("c/long_folder_name"), 0);
  EXPECT_FALSE(stderr_.empty());
  pc::setEnv("QB_DRIVE_D", host("nothing-here"));
  EXPECT_NE(bootIn("c"), 0);
  EXPECT_NE(stderr_.find("QB_DRIVE_D"), std::string::npos) << stderr_;
}

TEST_F(DosBoot, ComspecDefaultsToQbshellNextToTheProgram) {
  pc::setEnv("QB_DRIVE_C", host("c"));
  ASSERT_EQ(bootIn("c"), 0) << stderr_;
  std::string self = pc::programPath();
  // The part up to and including the last slash is the program's own folder.
  EXPECT_EQ(pc::getEnv("COMSPEC"), self.substr(0, self.rfind('/') + 1) + "qbshell");
  pc::setEnv("COMSPEC", "C:\\COMMAND.COM");
  ASSERT_EQ(bootIn("c"), 0) << stderr_;
  EXPECT_EQ(pc::getEnv("COMSPEC"), "C:\\COMMAND.COM");
}

TEST_F(DosBoot, ProgramsRunByExecInheritDrivesAndDirectories) {
  pc::setEnv("QB_DRIVE_C", host("c"));
  pc::setEnv("QB_DRIVE_D", host("d"));
  // The first entry also names the current drive, so D comes out as 3; the second only sets the
  // directory on C.
  pc::setEnv("QB_CWD", "D:\\DATA;C:\\GOPHER");
  ASSERT_EQ(bootIn("d/data", true), 0) << stderr_;
  EXPECT_EQ(pc::currentDrive(), 3);
  EXPECT_EQ(directory(0), "DATA");
  EXPECT_EQ(directory(3), "GOPHER");
  pc::setEnv("QB_CWD", "C:\\NOWHERE");
  EXPECT_NE(bootIn("c", true), 0);
  EXPECT_NE(stderr_.find("QB_CWD"), std::string::npos) << stderr_;
}

}  // namespace
