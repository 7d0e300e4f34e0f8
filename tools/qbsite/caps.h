// qbsite caps: writes the CAPS.TXT that tells clients and proxies how the
// server names its paths (served as caps.txt with QB_EXTENSIONS=robots).
#ifndef QUILLBANK_TOOLS_QBSITE_CAPS_H_
#define QUILLBANK_TOOLS_QBSITE_CAPS_H_

#include <string>
#include <vector>

namespace qbsite {

// The text of CAPS.TXT, CR LF lines.
std::string capsText();

// `qbsite caps [--force] [--quiet] DIR` with `args` from "caps" on: writes
// CAPS.TXT in DIR, the start directory, by a new file and a rename. An
// existing CAPS.TXT of other content is kept unless --force. The exit
// status: 0 written (or already so), 1 kept or not writable, 2 a usage
// error.
int capsCommand(const std::vector<std::string>& args);

}  // namespace qbsite

#endif  // QUILLBANK_TOOLS_QBSITE_CAPS_H_
