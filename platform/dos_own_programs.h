// The server's own drive, Q:, and the programs installed with the server.
// A site offers a search by such a program with one GOPHPROG.DAT line
// (QBFIND) and one menu line (7Q:\QBFIND), and keeps no copy of it in its
// tree: the program runs in Q:'s root, which is the server's results folder,
// and is started from the folder the server itself was started from.
//
// Q: is QB_DRIVE_Q when that is set (a pool gives each server its own);
// otherwise the machine's boot makes a private folder for it, which is
// removed with its files when the program ends. A program started by the
// server inherits the mapping through QB_DRIVE_Q.
#ifndef QUILLBANK_PLATFORM_DOS_OWN_PROGRAMS_H_
#define QUILLBANK_PLATFORM_DOS_OWN_PROGRAMS_H_

#include <string>
#include <string_view>

namespace pc {

constexpr char kOwnDrive = 'Q';

// At boot: maps Q: to a new private folder when no QB_DRIVE_Q mapped it.
// 0, or an exit code after a message on standard error.
[[nodiscard]] int mapOwnDrive();

// True when the DOS path names one of the server's own programs (QBFIND in
// the root of Q:, without an extension); `hostPath` is then the program
// beside the running executable. False for everything else.
bool ownProgramPath(std::string_view path, std::string& hostPath);

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_OWN_PROGRAMS_H_
