// What the server and its search programs write, which no client reads:
// the log holds every client's requests, a result file one client's answer.
// Menus, documents and every other reply of a file ask here, whatever name
// or link led to the file they opened.
#ifndef QUILLBANK_SERVER_HELD_BACK_H_
#define QUILLBANK_SERVER_HELD_BACK_H_

#include "platform/dos.h"

// True for the log and for every result file: one named RESULTS.PDX at the
// end of whatever links led there, or another name (a hard link) of one a
// search met. Also true when the file cannot be examined.
bool heldBack(const pc::TextFile& file);
bool heldBack(const pc::ByteFile& file);

// Remembers a result file a search met, so that no other name of it is
// served.
void noteResultFile(const pc::FileStamp& stamp);

#endif  // QUILLBANK_SERVER_HELD_BACK_H_
