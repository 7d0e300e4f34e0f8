/*
 * Checks the driver image from its bytes in memory to its place at the end of a program file. In
 * the machine tests the image is copied to kEntry and entered with a far call, after which it
 * answers interrupt 50h; bootNetwork chooses which network service stands behind it from QB_NET.
 * The image kind must be registered before the far call, either directly or by bootNetwork. The
 * mkimage tests run the built tool on a copy of itself and read the result byte by byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "platform/net/driver_image.h"
#include "platform/net/net.h"
#include "platform/net/packet_driver.h"
#include "platform/net/socket_driver.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "tests/testing/driver_call.h"

namespace {

// Where the loader would put the image: offset 100h of its segment.
constexpr pc::FarPtr kEntry{0x2000, 0x0100};

// The text signature starts three bytes into the handler, after its first instructions.
std::string signatureAt(pc::FarPtr handler, uint32_t size) {
  std::string s(size, '\0');
  static_cast<void>(
      pc::copyFromMemory(s.data(), pc::linear(handler) + 3, size));  // inside the 1 MiB
  return s;
}

// An interrupt that nobody answers leaves the function number in place, so 2 means no driver and 1
// means that one is serving.
int16_t startAttempt() { return qbtest::driverCall(2, 1); }

class DriverImageTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::resetMachine(); }
  // The environment outlives a machine reset, so QB_NET is emptied here for the tests that follow.
  void TearDown() override {
    pc::resetNetwork();
    pc::setEnv("QB_NET", "");
  }
};

TEST_F(DriverImageTest, EnteringTheImageMakesItServeInterrupt50) {
  std::vector<uint8_t> image = pc::driverImage();
  EXPECT_LT(image.size(), 63486u - 16 - 256);
  pc::registerDriverImage();
  static_cast<void>(pc::copyToMemory(pc::linear(kEntry), image.data(),
                                     static_cast<uint32_t>(image.size())));  // inside the 1 MiB
  EXPECT_EQ(startAttempt(), 2) << "nothing answers before the image is entered";

  pc::farCall(kEntry);
  pc::FarPtr handler = pc::readVector(0x50);
  EXPECT_GE(pc::linear(handler), pc::linear(kEntry));
  EXPECT_LT(pc::linear(handler), pc::linear(kEntry) + image.size()) << "its handler is its own";
  EXPECT_EQ(startAttempt(), 1);
}

TEST_F(DriverImageTest, OnlyTheWholeHeaderIsRecognised) {
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Damage cases[] = {
      {"first byte", 0, 0x90}, {"magic", 5, 'X'},         {"version", 10, 2},
      {"interrupt", 11, 0x51}, {"handler offset", 13, 1},
  };
  std::vector<uint8_t> good = pc::driverImage();
  static_cast<void>(pc::copyToMemory(pc::linear(kEntry), good.data(),
                                     static_cast<uint32_t>(good.size())));  // inside the 1 MiB
  EXPECT_TRUE(pc::isDriverImage(kEntry));
  for (const Damage& d : cases) {
    // Each case starts from the good image and overwrites all of it in memory, so only one byte is
    // wrong at a time.
    std::vector<uint8_t> image = good;
    image[d.at] = d.value;
    static_cast<void>(pc::copyToMemory(pc::linear(kEntry), image.data(),
                                       static_cast<uint32_t>(image.size())));  // inside the 1 MiB
    EXPECT_FALSE(pc::isDriverImage(kEntry)) << d.what;
  }
  // 0xFFFF0 + 0xFFF8 is 0x10FFE8, beyond the 0x100000 bytes of memory.
  EXPECT_FALSE(pc::isDriverImage(pc::FarPtr{0xFFFF, 0xFFF8})) << "runs past the memory";
}

TEST_F(DriverImageTest, BootInstallsWhatQbNetNames) {
  struct Mode {
    const char* value;
    int exitCode;
    bool packet, resident;
  };
  const Mode modes[] = {
      {"", 0, true, false},      {"packet", 0, true, false},  {"resident", 0, false, true},
      {"none", 0, false, false}, {"PACKET", 2, false, false},
  };
  for (const Mode& m : modes) {
    // Without a reset, a vector set by the previous mode would still carry its signature.
    pc::resetMachine();
    pc::setEnv("QB_NET", m.value);
    ::testing::internal::CaptureStderr();
    // An empty value acts like "packet". Names are matched by case, so "PACKET" is unknown: it
    // yields 2, a message on stderr and no service on either vector.
    EXPECT_EQ(pc::bootNetwork(), m.exitCode) << m.value;
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.empty(), m.exitCode == 0) << m.value << ": " << said;
    EXPECT_EQ(signatureAt(pc::readVector(0x60), 8) == "PKT DRVR", m.packet) << m.value;
    EXPECT_EQ(signatureAt(pc::readVector(0x61), 6) == "TCPTSR", m.resident) << m.value;
    if (m.packet) {
      std::vector<uint8_t> image = pc::driverImage();
      static_cast<void>(pc::copyToMemory(pc::linear(kEntry), image.data(),
                                         static_cast<uint32_t>(image.size())));  // inside the 1 MiB
      pc::farCall(kEntry);  // the image kind is known to the machine
      EXPECT_EQ(startAttempt(), 1) << m.value;
    }
  }
}

TEST_F(DriverImageTest, PacketDriverCanSitOnAnotherVector) {
  pc::FarPtr handler = pc::installPacketDriver(0x7F);
  EXPECT_EQ(pc::readVector(0x7F), handler);
  EXPECT_EQ(signatureAt(handler, 8), "PKT DRVR");
  // The default vector stays null when another one is chosen.
  EXPECT_EQ(pc::readVector(0x60), pc::FarPtr{});
}

// The build step, on a copy of a real program.
class MkimageTest : public ::testing::Test {
 protected:
  static std::string bin(const char* name) { return std::string(QB_BINARY_DIR) + "/bin/" + name; }

  static std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Gives the command's exit code, or -1 when it did not exit normally, so that a crash is not
  // mistaken for a code.
  static int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(MkimageTest, SeparateImageFileIsTheImage) {
  EXPECT_EQ(slurp(bin("DODERI.DVR")), pc::driverImage());
}

TEST_F(MkimageTest, AppendsImageAndTrailerOnceAndTheProgramStillRuns) {
  std::string program = ::testing::TempDir() + "mkimage_copy";
  std::vector<uint8_t> original = slurp(bin("mkimage"));
  ASSERT_FALSE(original.empty());
  {
    // The stream has its own scope so that the copy is flushed and closed before the tool changes
    // it and the system runs it.
    std::ofstream out(program, std::ios::binary);
    out.write(reinterpret_cast<const char*>(original.data()),
              static_cast<std::streamsize>(original.size()));
  }
  chmod(program.c_str(), 0755);
  std::string append = "'" + bin("mkimage") + "' append '" + program + "'";
  ASSERT_EQ(run(append), 0);
  ASSERT_EQ(run(append), 0);  // replaces, does not pile up

  std::vector<uint8_t> image = pc::driverImage();
  std::vector<uint8_t> file = slurp(program);
  // The trailer takes 53 bytes: an 11-byte mark and two entries of 21 bytes. A second append that
  // piled up would add another image and trailer.
  ASSERT_EQ(file.size(), original.size() + image.size() + 53);
  EXPECT_TRUE(
      std::equal(image.begin(), image.end(), file.begin() + static_cast<long>(original.size())));

  const uint8_t* t = file.data() + file.size() - 53;
  // Reads a 32-bit number stored low byte first. The top byte is widened to unsigned before the
  // shift, since shifting it by 24 as an int could overflow.
  auto number = [&](size_t at) {
    return static_cast<int32_t>(t[at] | t[at + 1] << 8 | t[at + 2] << 16 |
                                uint32_t{t[at + 3]} << 24);
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), 11), "\x0aZ.Q.V.N..W");
  // The first byte is the length, 10. The literal is split because D is a hexadecimal digit and
  // would otherwise be read as part of the \x escape.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 11), 11),
            "\x0a"
            "DODERI.DVR");
  // The first entry records where the image starts, which is the old end of the program, and then
  // its length.
  EXPECT_EQ(number(24), static_cast<int32_t>(original.size()));
  EXPECT_EQ(number(28), static_cast<int32_t>(image.size()));
  EXPECT_EQ(t[32], 0) << "the second entry names nothing";
  EXPECT_LT(number(45), 0);

  // Run without arguments, the copy must still start and end with its own exit code 2.
  EXPECT_EQ(run("'" + program + "' 2>/dev/null"), 2) << "the program runs with its tail";
  std::remove(program.c_str());
}

}  // namespace
