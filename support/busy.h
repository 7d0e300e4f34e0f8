// The busy indicator that waiting loops tick, its idle hook, and the clock
// the TCP library measures its time-outs with.
//
// Every waiting loop calls busyTick on each pass. The hooks are replaceable
// procedures; all three start as procedures that do nothing, so they are
// never null.
#ifndef QUILLBANK_SUPPORT_BUSY_H_
#define QUILLBANK_SUPPORT_BUSY_H_

#include <cstdint>

#include "support/short_string.h"
#include "support/types.h"

using IdleProcedure = void (*)();
using TextProcedure = void (*)(ShortString<80> text);

// Which bar character the next drawing step writes: 0 '|', 1 '/', 2 '-',
// 3 '\'. Only drawing steps and tcpInit change it.
extern int16_t spinnerPhase;

// Called at the start of every busyTick.
extern IdleProcedure idleHook;
// Part of the unit's data; nothing calls them.
extern TextProcedure firstTextHook;
extern TextProcedure secondTextHook;

// Runs idleHook. When `draw` is not 0, also writes the bar character of
// spinnerPhase at the cursor, moves the phase on and puts the cursor back
// one column, so that the next step overwrites it (in the window's first
// column the cursor stays where the write left it).
void busyTick(int16_t draw);

// The time of day in sixtieths of a second since midnight, 0 to 5,183,999,
// as the machine's tick count shows it. Falls back to 0 at midnight, and
// only then: a deadline computed shortly before midnight may never be
// reached.
Ticks clockTicks();

#endif  // QUILLBANK_SUPPORT_BUSY_H_
