// The machine's state that the test hooks set; private to platform/.
#ifndef QUILLBANK_PLATFORM_SYSTEM_INTERNAL_H_
#define QUILLBANK_PLATFORM_SYSTEM_INTERNAL_H_

namespace pc::internal {

// What ends the process after the exit chain has run; null: std::exit.
extern void (*haltHandler)(int code);
// A fixed answer for runningAsRoot (0 or 1), or -1 for the host's.
extern int rootAnswer;

}  // namespace pc::internal

#endif  // QUILLBANK_PLATFORM_SYSTEM_INTERNAL_H_
