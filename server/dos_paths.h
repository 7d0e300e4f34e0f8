// The DOS path rules the server relies on.
#ifndef QUILLBANK_SERVER_DOS_PATHS_H_
#define QUILLBANK_SERVER_DOS_PATHS_H_

#include <string_view>

#include "support/short_string.h"

// The absolute path in capitals: drive, colon, and a path from the root with
// "." and ".." resolved (".." never climbs above the root). A bare drive
// gets its backslash ("C:\").
String255 expandPath(std::string_view path);

// Makes the path's drive current (when it names one), then its directory
// current on that drive; "X:" alone only changes the drive. False on
// failure.
bool changeDirectory(std::string_view path);

#endif  // QUILLBANK_SERVER_DOS_PATHS_H_
