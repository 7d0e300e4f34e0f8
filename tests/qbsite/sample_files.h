// Small files of the kinds a Gopher site holds besides text, made byte by
// byte so that no binary sits in the tree: an archive, a GIF that holds
// line ends and no NUL byte, a PNG, a sound.
#ifndef QUILLBANK_TESTS_QBSITE_SAMPLE_FILES_H_
#define QUILLBANK_TESTS_QBSITE_SAMPLE_FILES_H_

#include <cstdint>
#include <string>

namespace qbtest {

inline void putLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint32_t crc32Of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An archive holding `content` as `name`, stored without compression.
inline std::string storedZip(const std::string& name, const std::string& content) {
  uint32_t crc = crc32Of(content);
  auto common = [&](std::string& s) {
    putLe(s, 10, 2);  // version needed
    putLe(s, 0, 2);   // flags
    putLe(s, 0, 2);   // stored
    putLe(s, 0x5A21, 2);
    putLe(s, 0x5B98, 2);
    putLe(s, crc, 4);
    putLe(s, static_cast<uint32_t>(content.size()), 4);
    putLe(s, static_cast<uint32_t>(content.size()), 4);
    putLe(s, static_cast<uint32_t>(name.size()), 2);
    putLe(s, 0, 2);
  };
  std::string local = "PK\x03\x04";
  common(local);
  local += name + content;
  std::string central = "PK\x01\x02";
  putLe(central, 20, 2);  // made by
  common(central);
  putLe(central, 0, 2);  // comment
  putLe(central, 0, 2);  // disk
  putLe(central, 0, 2);  // internal attributes
  putLe(central, 0, 4);  // external attributes
  putLe(central, 0, 4);  // offset of the local header
  central += name;
  std::string end = "PK\x05\x06";
  putLe(end, 0, 2);
  putLe(end, 0, 2);
  putLe(end, 1, 2);
  putLe(end, 1, 2);
  putLe(end, static_cast<uint32_t>(central.size()), 4);
  putLe(end, static_cast<uint32_t>(local.size()), 4);
  putLe(end, 0, 2);
  return local + central + end;
}

// A GIF header and colour table without a NUL byte, with LF and CR bytes:
// what a rule "text unless it holds NUL" gets wrong.
inline std::string gifWithLineEnds() {
  std::string s = "GIF89a\x02\x01\x02\x01\x80\x01\x01";
  s += "\n\r\n\xff\xff\xff\x21\xf9\x04\x01\x0a\x01\x01\x01\x2c\x01\x01\x01\x01\x02\x01\x02\x01";
  s += "\x01\x02\x02\x44\x01\x3b";
  return s;
}

inline std::string pngStart() {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29);
  s += std::string(64, '\x7f');
  return s;
}

inline std::string waveStart() {
  std::string s(
      "RIFF\x24\x08\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0"
      "data\0\x08\0\0",
      44);
  for (int i = 0; i < 2048; ++i) s += static_cast<char>(128 + ((i * 7) % 50));
  return s;
}

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_QBSITE_SAMPLE_FILES_H_
