// The lines of a DOS text file, as menus, documents and results are read.
#ifndef QUILLBANK_SERVER_TEXT_LINES_H_
#define QUILLBANK_SERVER_TEXT_LINES_H_

#include <cstdint>

#include "platform/dos.h"
#include "support/short_string.h"

// True at the end of the file and in front of a byte 26: no further line
// follows. A read failure stops the server.
bool textEnded(pc::TextFile& file);

// What reading one line took from the file: its characters (those past 255
// counted too), the lone LFs among them, and every byte it consumed, its
// line end included.
struct TextLineShape {
  uint64_t length = 0;
  uint64_t loneLineFeeds = 0;
  uint64_t bytes = 0;
};

// One line of a DOS text file: CR ends it (an LF right after is skipped), a
// lone LF is an ordinary character, 26 ends the file. At most 255
// characters are kept; the rest of the line is dropped. A read failure ends
// the line and is left for the next end-of-file test. With `shape`, also
// tells what the line took.
String255 readTextLine(pc::TextFile& file, TextLineShape* shape = nullptr);

#endif  // QUILLBANK_SERVER_TEXT_LINES_H_
