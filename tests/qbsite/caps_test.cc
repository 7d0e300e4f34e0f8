// qbsite caps as a user runs it, and the server that serves what it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/qbsite/run_qbsite.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/server.h"
#include "tests/testing/temp_folder.h"

namespace {

using qbtest::Outcome;
using qbtest::qbsite;

TEST(QbsiteCaps, WritesCapsTxtThatTheServerServesWithTheRobotsExtension) {
  qbtest::TempFolder site;
  site.write("INDEX.GOP", "iHello\r\n");
  Outcome r = qbsite({"caps", "--quiet", site.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string caps = site.read("CAPS.TXT");
  EXPECT_TRUE(caps.starts_with("CAPS\r\n")) << caps;
  // The search includes the line ends on both sides, so the setting must be a whole line with a
  // single backslash as its value.
  EXPECT_NE(caps.find("\r\nPathDelimeter=\\\r\n"), std::string::npos) << caps;
  // A second run over its own result succeeds without --force.
  EXPECT_EQ(qbsite({"caps", "--quiet", site.path()}).code, 0) << "already as it should be";

  uint16_t port = qbtest::freePort();
  qbtest::Process server;
  ASSERT_TRUE(qbtest::startServing(
      server,
      qbtest::serverOptions(site.path(), {std::to_string(port)}, {{"QB_EXTENSIONS", "robots"}})))
      << server.out() << server.err();
  // The request is in lower case while the file is CAPS.TXT. The reply is the file's text followed
  // by the line with a dot that ends a Gopher text.
  qbtest::Reply reply = qbtest::exchange(port, "caps.txt\r\n");
  EXPECT_EQ(reply.bytes, caps + ".\r\n");
  server.pressKey();
  EXPECT_EQ(server.wait(), 0);
}

TEST(QbsiteCaps, KeepsACapsTxtOfItsOwnUnlessForced) {
  qbtest::TempFolder site;
  // The lower-case name matters: --force must replace this file under the name it has, not put a
  // CAPS.TXT beside it.
  site.write("caps.txt", "CAPS\r\nServerAdmin=me\r\n");
  Outcome r = qbsite({"caps", site.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists: kept (--force replaces it)"), std::string::npos) << r.err;
  EXPECT_EQ(site.read("caps.txt"), "CAPS\r\nServerAdmin=me\r\n");
  r = qbsite({"caps", "--force", site.path()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(site.read("caps.txt").find("PathDelimeter"), std::string::npos) << "its own name";
  size_t entries = 0;
  // One entry in the folder shows that neither a second spelling nor a temporary file remains.
  for (const auto& e : std::filesystem::directory_iterator(site.path())) {
    EXPECT_EQ(e.path().filename(), "caps.txt") << "left behind";
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A call without a folder is a usage error, told apart from the 1 of a kept file.
  EXPECT_EQ(qbsite({"caps"}).code, 2);
}

}  // namespace
