// Menus and documents.
#ifndef QUILLBANK_SERVER_DOCUMENTS_H_
#define QUILLBANK_SERVER_DOCUMENTS_H_

#include "support/short_string.h"

// Type "1": the lines of every "*.GOP" file of the directory named by
// selector, unchanged, in the order of their names, then ".". A menu file
// that cannot be opened is skipped with the log line "Cannot open file "
// and its DOS path. Each menu line goes out behind `linePrefix`.
void serveMenu(std::string_view linePrefix = {});

// The reply for a file that does not open: "Server: cannot find file " and
// its full DOS path, then ".".
void replyFileNotFound(const String255& fullPath);

// Type "0": the lines of the file, a blank put in front of each line that
// begins with ".", then "."; replyFileNotFound when it does not open.
void serveDocument(const String255& path);

#endif  // QUILLBANK_SERVER_DOCUMENTS_H_
