// DOS's boot, which maps the drives and makes the host current directory
// current; resetDos puts every DOS unit back to its state before boot.
#ifndef QUILLBANK_PLATFORM_DOS_BOOT_H_
#define QUILLBANK_PLATFORM_DOS_BOOT_H_

namespace pc {

// Boot: maps the drives from the environment, makes the host current
// directory (seen on drive C) current, and sets COMSPEC to qbshell next to
// the running executable when it is unset. Returns 0, or a non-zero exit
// code after a message on standard error (a QB_DRIVE_x that is not a
// folder, or a host current directory that does not lie inside C's folder
// or has a component that does not fit 8.3).
[[nodiscard]] int bootDos();
// The same for a program that execProgram started: the drives come from
// QB_DRIVE_x and the current drive and directories from QB_CWD (see
// execProgram); without QB_CWD it is bootDos().
[[nodiscard]] int bootDosInherited();

// Tests: forget every drive and open search, and put the file mode (2),
// the version (5.0), the program path, the memory block and the vectors of
// the run-time back to their state at boot.
void resetDos();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_DOS_BOOT_H_
