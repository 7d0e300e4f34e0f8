// The program's place in the machine: environment, command line, the chain
// of exit procedures, the exit code, and boot.
#ifndef QUILLBANK_PLATFORM_SYSTEM_H_
#define QUILLBANK_PLATFORM_SYSTEM_H_

#include <string>
#include <string_view>

namespace pc {

// Value of an environment variable; empty when it is not set.
std::string getEnv(std::string_view name);
// Tests and boot: set (or, with an empty value, remove) a variable.
void setEnv(std::string_view name, std::string_view value);

// Command-line arguments after the program name; paramStr(0) is the program.
int paramCount();
std::string paramStr(int index);

// The exit chain. A unit that needs a last word remembers exitProc, puts its
// own procedure there, and puts the remembered one back when it runs. At the
// end of the program the machine calls exitProc until it is null, newest
// first (each call clears it before running it), then ends with exitCode.
using ExitProcedure = void (*)();
extern ExitProcedure exitProc;
extern int exitCode;

// Ends the program: runs the exit chain, then ends the process with `code`
// (an exit procedure may change exitCode). A halt from inside an exit
// procedure goes on with the rest of the chain. What ends the process after
// the chain has run is std::exit, unless a test put a halt handler in place
// (platform/testing.h).
[[noreturn]] void halt(int code);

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

// True when the program runs with the host's administrator rights.
bool runningAsRoot();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_SYSTEM_H_
