// Menus and documents.
#ifndef QUILLBANK_SERVER_DOCUMENTS_H_
#define QUILLBANK_SERVER_DOCUMENTS_H_

#include "platform/dos.h"
#include "support/short_string.h"

// Type "1": the lines of every "*.GOP" file of the directory named by
// selector, unchanged, in the order of their names, then ".". A menu file
// that cannot be opened is skipped with the log line "Cannot open file "
// and its DOS path; one whose reading fails ends there, with the log line
// "Cannot read file " and its path. The log and result files are not menu
// files, whatever link leads to them. Each menu line goes out behind
// `linePrefix`.
void serveMenu(std::string_view linePrefix = {});

// The reply for a file that does not open: "Server: cannot find file " and
// its full DOS path, then ".".
void replyFileNotFound(const String255& fullPath);

// Type "0": the lines of the file, a blank put in front of each line that
// begins with ".", then "."; replyFileNotFound when it does not open, and
// for the log and every result file (RESULTS.PDX, under that name, through
// a link or another name of one a search met), whatever path leads there.
// A read failure ends the reply without the "." and logs
// "Cannot read file " with the path; the server serves on.
void serveDocument(const String255& path);

// The answer of a search: the file `path` as serveDocument sends it, but only
// when it is the ordinary file the run left there (`written` is its state
// after the run), not a link and with no other name; replyFileNotFound
// otherwise.
void serveResultFile(const String255& path, const pc::FileStamp& written);

#endif  // QUILLBANK_SERVER_DOCUMENTS_H_
