// The error codes and file attributes of the stand-in DOS.
//
// Every DOS service reports its outcome as one of these codes (kDosOk on
// success), never by an exception; dosErrorText gives a short text for a
// diagnostic line.
#ifndef QUILLBANK_PLATFORM_DOS_ERROR_H_
#define QUILLBANK_PLATFORM_DOS_ERROR_H_

#include <cstdint>

namespace pc {

constexpr int16_t kDosOk = 0;               // done
constexpr int16_t kDosFileNotFound = 2;     // no such file
constexpr int16_t kDosPathNotFound = 3;     // a directory on the way is missing
constexpr int16_t kDosTooManyFiles = 4;     // no handle left
constexpr int16_t kDosAccessDenied = 5;     // exists, but not for this use
constexpr int16_t kDosInvalidHandle = 6;    // not a handle of an open file
constexpr int16_t kDosNotEnoughMemory = 8;  // no memory (or host resources) for it
constexpr int16_t kDosInvalidBlock = 9;     // not the segment of a memory block
constexpr int16_t kDosBadFormat = 11;       // not a program the host can start
constexpr int16_t kDosInvalidAccess = 12;   // an access mode that does not exist
constexpr int16_t kDosInvalidData = 13;     // bytes DOS cannot carry (a NUL in a command line)
constexpr int16_t kDosInvalidDrive = 15;    // the drive is not mapped
constexpr int16_t kDosNoMoreFiles = 18;     // a directory search has no (further) entry
constexpr int16_t kDosSeekError = 25;       // a position before the start
constexpr int16_t kDosWriteFault = 29;      // the host refused a write
constexpr int16_t kDosReadFault = 30;       // the host refused a read
constexpr int16_t kDosFileNotOpen = 103;    // the file record is not open

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// A short text for `code`, for diagnostics; "unknown error" for a code not
// listed above.
constexpr const char* dosErrorText(int16_t code) {
  switch (code) {
    case kDosOk:
      return "done";
    case kDosFileNotFound:
      return "file not found";
    case kDosPathNotFound:
      return "path not found";
    case kDosTooManyFiles:
      return "too many open files";
    case kDosAccessDenied:
      return "access denied";
    case kDosInvalidHandle:
      return "invalid handle";
    case kDosNotEnoughMemory:
      return "not enough memory";
    case kDosInvalidBlock:
      return "invalid memory block";
    case kDosBadFormat:
      return "bad format";
    case kDosInvalidAccess:
      return "invalid access mode";
    case kDosInvalidData:
      return "invalid data";
    case kDosInvalidDrive:
      return "invalid drive";
    case kDosNoMoreFiles:
      return "no more files";
    case kDosSeekError:
      return "seek error";
    case kDosWriteFault:
      return "write fault";
    case kDosReadFault:
      return "read fault";
    case kDosFileNotOpen:
      return "file not open";
    default:
      return "unknown error";
  }
}

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_ERROR_H_
