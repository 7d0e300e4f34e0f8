// Boot: the machine brought up for a program, and put back for a test.
#ifndef QUILLBANK_PLATFORM_BOOT_H_
#define QUILLBANK_PLATFORM_BOOT_H_

namespace pc {

// Marks every descriptor above standard error close-on-exec, whatever the
// program was started with, so that no program it runs inherits one that
// was not handed to it on purpose. The first step of main.
void keepDescriptorsFromChildren();

// Brings the machine up: first standard input, output and error, each
// opened on /dev/null when the program was started with it closed (so no
// later file takes its number); then memory, vector table, heap
// (QB_HEAP_KB), console, DOS (drives; may refuse to start) and the network
// components (QB_NET). Returns 0, or a non-zero exit code after a message
// on standard error.
[[nodiscard]] int boot(int argc, const char* const* argv);

// Boot and tests: memory, vectors, heap, handlers and console back to their
// state at boot, without DOS or network.
void resetMachine();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_BOOT_H_
