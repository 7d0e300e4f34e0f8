/*
 * Gives waiting loops a hook call with an optional spinner, and turns the time of day into
 * sixtieths of a second.
 */
#include "support/busy.h"

#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr char kBarCharacters[4] = {'|', '/', '-', '\\'};

void doNothing() {}
void ignoreText(ShortString<80>) {}

}  // namespace

int16_t spinnerPhase = 0;
IdleProcedure idleHook = doNothing;
TextProcedure firstTextHook = ignoreText;
TextProcedure secondTextHook = ignoreText;

void busyTick(int16_t draw) {
  idleHook();
  if (draw == 0) return;
  // The mask keeps a phase set from outside within the table.
  pc::consoleWriteChar(kBarCharacters[spinnerPhase & 3]);
  // The phase wraps here, so 3 is followed by 0.
  spinnerPhase = static_cast<int16_t>((spinnerPhase + 1) & 3);
  pc::moveCursor(pc::cursorColumn() - 1, pc::cursorRow());
}

Ticks clockTicks() {
  pc::DosTime t = pc::getTickTime();
  int32_t hundredths =
      ((int32_t{t.hour} * 60 + t.minute) * 60 + t.second) * 100 + int32_t{t.hundredths};
  // Multiplying first keeps the precision, and the largest product, 8,639,999 * 6 = 51,839,994,
  // still fits 32 bits.
  return hundredths * 6 / 10;
}
