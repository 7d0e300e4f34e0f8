// Replies sent as bytes, not as lines: no line end added, no "." line, and
// no pause after each block (the pause paces reply lines; such a request
// costs one line's pause in all, see endReply).
#ifndef QUILLBANK_SERVER_RAW_REPLY_H_
#define QUILLBANK_SERVER_RAW_REPLY_H_

#include <cstdint>
#include <string_view>

#include "support/short_string.h"

// Writes `bytes` unchanged to clientConnection through the send buffer,
// then checks the connection's state. False, and nothing written, once the
// connection has failed (the failure is logged as TCPCheck logs it, once).
// A second stop signal stops the server here, as between reply lines.
bool sendRawBlock(std::string_view bytes);

// The file's bytes unchanged, a send buffer's worth at a time, until its
// end or until the connection fails. A file that does not open (or the
// log or a result file, see held_back.h) gets no byte and the log line
// "Cannot open file " and its full DOS path; a read that fails ends the
// reply with the log line "Read error".
void serveRawFile(const String255& path);

#endif  // QUILLBANK_SERVER_RAW_REPLY_H_
