// The old home of the loopback client and the stand-in buffer of the network
// components' tests; they now live in tests/testing/. Kept so that tests
// written against these names still build.
#ifndef QUILLBANK_TESTS_PLATFORM_NET_TEST_CLIENT_H_
#define QUILLBANK_TESTS_PLATFORM_NET_TEST_CLIENT_H_

#include "tests/testing/driver_call.h"
#include "tests/testing/loopback.h"

namespace nettest {

using qbtest::Client;
using qbtest::freePort;
using qbtest::getBytes;
using qbtest::kBuffer;
using qbtest::loopback;
using qbtest::occupy;
using qbtest::putBytes;

}  // namespace nettest

#endif  // QUILLBANK_TESTS_PLATFORM_NET_TEST_CLIENT_H_
