// The old home of the helpers for tests that run a real program of the
// build; they now live in tests/testing/. Kept so that tests written
// against these names still build.
#ifndef QUILLBANK_TESTS_INTEGRATION_HARNESS_H_
#define QUILLBANK_TESTS_INTEGRATION_HARNESS_H_

#include <chrono>

#include "tests/testing/crlf.h"
#include "tests/testing/loopback.h"
#include "tests/testing/process.h"
#include "tests/testing/temp_folder.h"

namespace harness {

using Clock = std::chrono::steady_clock;
using TempDir = qbtest::TempFolder;
using qbtest::binaryPath;
using qbtest::connectTo;
using qbtest::crlf;
using qbtest::exchange;
using qbtest::fileExists;
using qbtest::freePort;
using qbtest::Process;
using qbtest::readUntilClose;
using qbtest::Reply;
using qbtest::sendAll;

}  // namespace harness

#endif  // QUILLBANK_TESTS_INTEGRATION_HARNESS_H_
