// The DOS services of the stand-in PC, over host folders: one header for
// includers that want all of them. Each service has its own unit:
//   dos_error.h    error codes and attributes
//   dos_names.h    the 8.3 rules
//   dos_drives.h   drives, current directories, the resolver
//   dos_search.h   find first / find next
//   dos_files.h    byte and text files, erase, the open mode
//   dos_program.h  version, own path
//   dos_boot.h     boot and reset of DOS
//   dos_exec.h     memory block, vectors, exec
//   dos_own_programs.h  the server's own drive Q: and programs
#ifndef QUILLBANK_PLATFORM_DOS_H_
#define QUILLBANK_PLATFORM_DOS_H_

#include "platform/dos_boot.h"
#include "platform/dos_drives.h"
#include "platform/dos_error.h"
#include "platform/dos_exec.h"
#include "platform/dos_files.h"
#include "platform/dos_own_programs.h"
#include "platform/dos_program.h"
#include "platform/dos_search.h"

#endif  // QUILLBANK_PLATFORM_DOS_H_
