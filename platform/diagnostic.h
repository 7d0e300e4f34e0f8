// What the machine itself has to tell the operator: one line on standard
// error, flushed at once, beginning with the part of the machine that speaks
// ("machine", "DOS", a driver's name). The program's own lines go through
// the console instead; these are the machine's.
#ifndef QUILLBANK_PLATFORM_DIAGNOSTIC_H_
#define QUILLBANK_PLATFORM_DIAGNOSTIC_H_

#include <string_view>

namespace pc {

// Writes "who: text" and a line end to standard error in one write.
void diagnostic(std::string_view who, std::string_view text);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DIAGNOSTIC_H_
