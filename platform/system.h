// The program's place in the machine: environment, command line, the chain
// of exit procedures and the exit code. (Boot is boot.h's.)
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
// Boot and tests: the arguments paramStr() gives; argv[0] is the program.
void setCommandLine(int argc, const char* const* argv);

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

// True when the program runs with the host's administrator rights.
bool runningAsRoot();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_SYSTEM_H_
