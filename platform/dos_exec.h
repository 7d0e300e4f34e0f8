// Program exec in the stand-in DOS: the program's own memory block, the
// interrupt vectors that the run-time takes over and hands back around a
// run, and running a program to its end. resetExec puts the block and the
// vectors back to their state at boot.
#ifndef QUILLBANK_PLATFORM_DOS_EXEC_H_
#define QUILLBANK_PLATFORM_DOS_EXEC_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace pc {

// Tests: the block spans all conventional memory again, the run-time's
// vectors are in the table, and no program has run.
void resetExec();

// The program's DOS memory block begins at prefixSegment() and at boot
// spans all conventional memory up to A000h; it is recorded as a memory
// control block in the paragraph in front of the prefix ('Z', owner word,
// size word in paragraphs). A program can only be started when at least
// kExecMinParagraphs are free above the block.
constexpr uint16_t kExecMinParagraphs = 0x100;
uint16_t prefixSegment();
// Resizes the DOS memory block that begins at `segment` to `paragraphs`.
// kDosInvalidBlock for any other segment; kDosNotEnoughMemory when the block
// would pass A000h.
[[nodiscard]] int16_t resizeMemoryBlock(uint16_t segment, uint16_t paragraphs);
uint16_t memoryBlockParagraphs();
// The vectors that the run-time takes over at start (00h, 02h, 1Bh, 21h,
// 23h, 24h, 34h to 3Fh) hold the run-time's entries in the vector table;
// the system's are kept aside. Each call swaps the two sets, so the first
// hands the system's back and the second takes them again.
void swapVectors();
// How long a program may run, and what else ends it: `seconds` (0: no
// limit), and `stopRequested`, asked while the program runs (and at once
// after a signal to the server). When either ends a run, the program and
// every process of its process group are killed; the run still counts as
// one that ran. However a run ends, every process it started and left
// behind (in the background, in a session of its own) is killed before
// execProgram returns: the machine is the subreaper of what it runs.
struct ExecLimits {
  uint32_t seconds = 0;
  bool (*stopRequested)() = nullptr;
};
void setExecLimits(ExecLimits limits);
enum class ExecEnd { kExited, kTimedOut, kStopped };
// How the last run ended, and after how many whole seconds it was ended
// (the limit itself for kTimedOut).
ExecEnd lastExecEnd();
uint32_t lastExecSeconds();

// Runs `program` (COMSPEC's value: an absolute host path, or a DOS path)
// with `commandLine` (cut to 126 characters) as its one argument, in the
// host folder of the current DOS directory, in a process group of its own
// with /dev/null as its standard input, and waits for it (see ExecLimits). Its
// environment is ours plus QB_DRIVE_x for every mapped drive and QB_CWD,
// the current drive's directory first, then every other mapped drive's,
// separated by ";" (for example "D:\DATA;C:\GOPHER"). kDosOk when it ran;
// kDosInvalidData when the command line holds NUL, CR or LF, which DOS
// cannot pass; kDosFileNotFound when it is not found; kDosAccessDenied when it is a
// directory or not executable; kDosBadFormat when the host cannot start
// that kind of file; kDosNotEnoughMemory when it cannot be started for lack
// of memory or host resources; kDosPathNotFound when the current directory
// has gone.
[[nodiscard]] int16_t execProgram(std::string_view program, std::string_view commandLine);
// The DOS paths the default command interpreter tries, in order, for the
// first word of a command: the word (relative to the current directories)
// with .COM, .EXE and .BAT and then as it stands when its last component has
// no extension, else the word alone. None for a word longer than a DOS path:
// a caller that checked its first 67 characters checked a different program.
std::vector<std::string> commandCandidates(std::string_view word);
// The first of them that is an ordinary file DOS sees, or one of the
// server's own programs (dos_own_programs.h). 2 when none is.
int16_t findCommandProgram(std::string_view word, std::string& hostPath);
// Replaces this process with the ordinary file at DOS path `path` (or the
// server's own program that it names), started
// from the descriptor its lookup opened (never by name again), with `args`
// and our environment. Returns only when that fails: kDosFileNotFound when
// DOS sees no ordinary file there, else the code of the failed start.
[[nodiscard]] int16_t replaceWithProgram(std::string_view path, char* const args[]);

// Exit code of the last program run (128 + signal when a signal ended it).
uint16_t lastExitCode();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_EXEC_H_
