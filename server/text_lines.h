// The lines of a DOS text file, as menus, documents and results are read.
#ifndef QUILLBANK_SERVER_TEXT_LINES_H_
#define QUILLBANK_SERVER_TEXT_LINES_H_

#include "platform/dos.h"
#include "support/short_string.h"

// True at the end of the file and in front of a byte 26: no further line
// follows. A read failure stops the server.
bool textEnded(pc::TextFile& file);

// One line of a DOS text file: CR ends it (an LF right after is skipped), a
// lone LF is an ordinary character, 26 ends the file. At most 255
// characters are kept; the rest of the line is dropped. A read failure
// stops the server.
String255 readTextLine(pc::TextFile& file);

#endif  // QUILLBANK_SERVER_TEXT_LINES_H_
