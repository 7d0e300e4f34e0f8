// Which folders the sandbox leaves writable: the search folders it finds in
// the drives. A domain cannot be left again, so each case confines a child
// of the test, which reports where it could write.
#include "platform/sandbox.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/system.h"
#include "tests/platform/fixtures/dos_fixture.h"

namespace {

class SandboxWalk : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) < 1) GTEST_SKIP() << "no Landlock";
  }

  // In a confined child: for each host folder, '1' when a file could be
  // made in it, '0' when not; "x" when the child could not be confined.
  std::string writable(const pc::SandboxNeeds& needs, const std::vector<std::string>& folders) {
    int report[2];
    if (pipe(report) != 0) return "pipe";
    pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      pc::setEnv("QB_SANDBOX", "");
      std::string out = pc::enterSandbox(needs) == pc::SandboxLevel::kOff ? "x" : "";
      for (const std::string& f : folders) {
        std::string path = host(f) + "/MADE.TXT";
        FILE* made = std::fopen(path.c_str(), "w");
        out += made != nullptr ? '1' : '0';
        if (made != nullptr) {
          std::fclose(made);
          std::remove(path.c_str());
        }
      }
      ssize_t ignored = write(report[1], out.data(), out.size());
      (void)ignored;
      _exit(0);
    }
    close(report[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got;
  }
};

TEST_F(SandboxWalk, SearchFoldersAreTheFoldersOfListedPrograms) {
  put("c/search/FIND.BAT", "");
  put("c/tools/deep/WAIS", "");     // no extension
  put("c/lower/find.bat", "");      // DOS sees FIND.BAT
  put("c/plain/OTHER.EXE", "");     // not listed
  put("c/tools/WAISPLUS.EXE", "");  // another name
  put("c/long name/FIND.BAT", "");  // no DOS name: DOS never reaches it
  // C:\BBBBBBBB\...\HHHHHHHH\FIND is 70 characters, longer than a DOS
  // path; with a folder less it is 61.
  std::string deep = "c";
  std::string within = "c";
  for (char c = 'B'; c <= 'H'; ++c) deep += "/" + std::string(8, c);
  for (char c = 'I'; c <= 'N'; ++c) within += "/" + std::string(8, c);
  put(deep + "/FIND.BAT", "");
  put(within + "/FIND.BAT", "");
  dir("d/data");
  put("d/data/x/FIND.COM", "");  // on another drive
  ASSERT_TRUE(pc::mapDrive('D', host("d")));

  pc::SandboxNeeds needs;
  needs.programNames = {"FIND", "WAIS", "wais"};
  std::vector<std::string> folders = {"c",       "c/search", "c/tools/deep", "c/lower",
                                      "c/plain", "c/tools",  "c/long name",  deep,
                                      within,    "d/data",   "d/data/x"};
  EXPECT_EQ(writable(needs, folders), "01110000101");
}

TEST_F(SandboxWalk, WithoutProgramsNothingIsWritable) {
  put("c/search/FIND.BAT", "");
  EXPECT_EQ(writable(pc::SandboxNeeds{}, {"c", "c/search"}), "00");
}

}  // namespace
