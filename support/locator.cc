#include "support/locator.h"

#include <string>

#include "support/dos_name.h"

ProgramTrailer trailerBuffer = {};

namespace {

constexpr std::string_view kExternalState = "EXTERNAL";

bool signatureIs(std::string_view text) {
  return trailerBuffer.signatureLength == text.size() &&
         std::string_view(trailerBuffer.signature, text.size()) == text;
}

bool entryNameIs(const TrailerEntry& entry, std::string_view name) {
  return entry.nameLength == name.size() && std::string_view(entry.name, name.size()) == name;
}

void markExternal() {
  trailerBuffer.signatureLength = static_cast<uint8_t>(kExternalState.size());
  for (size_t i = 0; i < kExternalState.size(); ++i) trailerBuffer.signature[i] = kExternalState[i];
}

// A file shorter than the trailer delivers nothing, so the state stays
// unread; a short or failed read leaves whatever it delivered.
void readTrailer(pc::ByteFile& file) {
  int32_t size = 0;
  if (pc::fileSize(file, size) != pc::kDosOk || size < static_cast<int32_t>(kTrailerSize)) return;
  if (pc::seekFile(file, size - static_cast<int32_t>(kTrailerSize)) != pc::kDosOk) return;
  uint32_t got = 0;
  // A failed read is a short one: the signature check below rejects it.
  static_cast<void>(pc::readFile(file, &trailerBuffer, kTrailerSize, got));
}

}  // namespace

void locateEmbeddedFile(pc::ByteFile& file, const String255& name, int32_t& offset,
                        int32_t& length) {
  String255 upper = name;
  for (size_t i = 0; i < upper.length(); ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }

  ShortString<kDosDirectoryCapacity> directory;
  ShortString<8> baseName;
  ShortString<4> extension;
  splitPath(upper.view(), directory, baseName, extension);
  ShortString<12> lookupName = baseName;
  lookupName.append(extension);

  offset = -1;
  length = 0;
  bool opened = false;

  if (!signatureIs(kExternalState)) {
    std::string programFile =
        pc::dosMajorVersion() >= 3 ? pc::programPath() : std::string(kFixedProgramName);
    opened = pc::openFile(file, programFile) == pc::kDosOk;
    if (opened && trailerBuffer.signatureLength == 0) readTrailer(file);
  }

  // A hit needs the program file open now, not merely a trailer read before.
  if (opened && signatureIs(kTrailerSignature)) {
    for (const TrailerEntry& entry : trailerBuffer.entries) {
      if (entryNameIs(entry, lookupName)) {
        offset = trailerNumber(entry.offset);
        length = trailerNumber(entry.length);
        break;
      }
    }
  }
  if (offset >= 0) return;

  if (opened) {
    static_cast<void>(pc::closeFile(file));  // opened just above, so it closes
    opened = false;
  }
  std::string path(directory.view());
  path.append(lookupName.view());
  opened = pc::openFile(file, path) == pc::kDosOk;
  if (!opened && !directory.empty()) opened = pc::openFile(file, lookupName.view()) == pc::kDosOk;
  if (opened) {
    int32_t size = 0;
    // An open file always has a size; 0 if the host would not say.
    static_cast<void>(pc::fileSize(file, size));
    offset = 0;
    length = size;
    markExternal();
  }
}
