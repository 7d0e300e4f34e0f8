// How every test starts build/bin/quillbank: drive C a host folder, a start
// directory within it, MYIP 127.0.0.1 and NETMASK 255.0.0.0, and what the
// test adds; then the wait until it serves.
#ifndef QUILLBANK_TESTS_TESTING_SERVER_H_
#define QUILLBANK_TESTS_TESTING_SERVER_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/testing/process.h"

namespace qbtest {

// The server on drive C `driveC`, started in its host folder `startDir`
// (driveC itself when empty), with `args`. `env` adds to the environment
// or, with an empty value, leaves a variable out.
inline Process::Options serverOptions(const std::string& driveC, std::vector<std::string> args,
                                      std::vector<std::pair<std::string, std::string>> env = {},
                                      const std::string& startDir = "",
                                      std::string program = binaryPath("quillbank")) {
  Process::Options o;
  o.program = std::move(program);
  o.args = std::move(args);
  o.cwd = startDir.empty() ? driveC : startDir;
  std::vector<std::pair<std::string, std::string>> base = {
      {"QB_DRIVE_C", driveC}, {"MYIP", "127.0.0.1"}, {"NETMASK", "255.0.0.0"}};
  for (const auto& given : env) {
    std::erase_if(base, [&given](const auto& kv) { return kv.first == given.first; });
    if (!given.second.empty()) base.push_back(given);
  }
  o.env = std::move(base);
  return o;
}

// Starts `server` and waits until it has logged "Server started"; false
// when it did not (its output then says why).
inline bool startServing(Process& server, const Process::Options& o) {
  return server.start(o) && server.waitForOutput("Server started");
}

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_TESTING_SERVER_H_
