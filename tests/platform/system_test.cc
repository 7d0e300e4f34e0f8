/*
 * Runs two exit procedures through pc::halt and reads back a command line. The test builds the
 * chain by saving the current pc::exitProc before it installs the next procedure, and each
 * procedure restores its saved predecessor when it runs. The halt handler throws, so control
 * returns to the test.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"

namespace {

std::string order;
pc::ExitProcedure previousOfFirst = nullptr;
pc::ExitProcedure previousOfSecond = nullptr;

struct Halted {
  int code;
};
void throwOnHalt(int code) { throw Halted{code}; }

void firstProc() {
  order += "first ";
  pc::exitProc = previousOfFirst;
}
void secondProc() {
  order += "second ";
  pc::exitCode = 7;
  pc::exitProc = previousOfSecond;
}

TEST(ExitChain, RunsNewestFirstAndEachHandsOn) {
  order.clear();
  pc::exitProc = nullptr;
  previousOfFirst = pc::exitProc;
  pc::exitProc = firstProc;
  previousOfSecond = pc::exitProc;
  pc::exitProc = secondProc;
  pc::setHaltHandler(throwOnHalt);
  try {
    pc::halt(0);
    FAIL() << "halt returned";
  } catch (const Halted& h) {
    EXPECT_EQ(h.code, 7);  // an exit procedure may set the code
  }
  pc::setHaltHandler(nullptr);
  EXPECT_EQ(order, "second first ");
  EXPECT_EQ(pc::exitProc, nullptr);
}

TEST(CommandLine, ArgumentsAfterTheProgram) {
  const char* argv[] = {"qb", "81", "x"};
  pc::setCommandLine(3, argv);
  EXPECT_EQ(pc::paramCount(), 2);
  EXPECT_EQ(pc::paramStr(1), "81");
  // Parameter 3 lies past the last one, 2, and gives an empty string.
  EXPECT_EQ(pc::paramStr(3), "");
}

}  // namespace
