// Writes the TCP driver image, or appends it with the program-file trailer
// that names it to a program, so that the program needs no separate file.
//
//   mkimage image FILE       writes the image to FILE
//   mkimage append PROGRAM   appends the image and the trailer to PROGRAM;
//                            an image appended earlier is replaced
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net/driver_image.h"
#include "support/locator.h"

namespace {

bool writeAt(const char* path, long offset, const void* bytes, size_t size) {
  std::FILE* f = std::fopen(path, offset == 0 ? "wb" : "r+b");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Where an image appended earlier begins, or `size` when there is none.
long appendedImageStart(std::FILE* f, long size, uint32_t imageSize) {
  ProgramTrailer old{};
  if (size < static_cast<long>(kTrailerSize) || std::fseek(f, size - kTrailerSize, SEEK_SET) != 0 ||
      std::fread(&old, 1, kTrailerSize, f) != kTrailerSize) {
    return size;
  }
  const TrailerEntry& first = old.entries[0];
  std::string_view name(first.name,
                        first.nameLength <= kTrailerNameCapacity ? first.nameLength : 0);
  long offset = trailerNumber(first.offset);
  long length = trailerNumber(first.length);
  bool ours = old.signatureLength == kTrailerSignature.size() &&
              std::string_view(old.signature, kTrailerSignature.size()) == kTrailerSignature &&
              name == pc::kDriverImageName && length == static_cast<long>(imageSize) &&
              offset >= 0 && offset + length + static_cast<long>(kTrailerSize) == size;
  return ours ? offset : size;
}

int append(const char* program) {
  std::vector<uint8_t> image = pc::driverImage();
  std::FILE* f = std::fopen(program, "rb");
  if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "mkimage: cannot open %s\n", program);
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  long size = std::ftell(f);
  long start = appendedImageStart(f, size, static_cast<uint32_t>(image.size()));
  std::fclose(f);
  if (start < size && truncate(program, start) != 0) {
    std::fprintf(stderr, "mkimage: cannot replace the image in %s\n", program);
    return 1;
  }

  ProgramTrailer trailer;
  buildProgramTrailer(trailerEntry(pc::kDriverImageName, static_cast<int32_t>(start),
                                   static_cast<int32_t>(image.size())),
                      trailerEntry("", -1, 0), trailer);
  std::vector<uint8_t> tail(image);
  const auto* t = reinterpret_cast<const uint8_t*>(&trailer);
  tail.insert(tail.end(), t, t + kTrailerSize);
  if (start == 0 || !writeAt(program, start, tail.data(), tail.size())) {
    std::fprintf(stderr, "mkimage: cannot append to %s\n", program);
    return 1;
  }
  return 0;
}

int writeImage(const char* path) {
  std::vector<uint8_t> image = pc::driverImage();
  if (!writeAt(path, 0, image.data(), image.size())) {
    std::fprintf(stderr, "mkimage: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "image") == 0) return writeImage(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "append") == 0) return append(argv[2]);
  std::fprintf(stderr,
               "usage: mkimage image FILE       write the TCP driver image\n"
               "       mkimage append PROGRAM   append it, with its trailer, to PROGRAM\n");
  return 2;
}
