/*
 * Answers software interrupts and far calls from two tables held here: handlers keyed by linear
 * address, and an ordered list of image kinds. intr() reads the vector table anew at each call, so
 * rewriting a vector redirects the next interrupt. farCall() tries the kinds in registration order
 * and ends in halt() when none claims the entry.
 */
#include "platform/cpu.h"

#include <cstdio>
#include <map>
#include <vector>

#include "platform/console.h"
#include "platform/system.h"

namespace pc {
namespace {

// Keyed by linear address, so segment:offset pairs that yield the same linear address share one
// handler.
std::map<uint32_t, InterruptHandler>& handlers() {
  static std::map<uint32_t, InterruptHandler> table;
  return table;
}

std::vector<ImageKind>& imageKinds() {
  static std::vector<ImageKind> kinds;
  return kinds;
}

}  // namespace

void attachHandler(FarPtr entry, InterruptHandler handler) {
  handlers()[linear(entry)] = std::move(handler);
}

void detachHandler(FarPtr entry) { handlers().erase(linear(entry)); }

void hookVector(uint8_t vector, FarPtr entry, InterruptHandler handler) {
  attachHandler(entry, std::move(handler));
  writeVector(vector, entry);
}

void intr(uint8_t vector, Registers& regs) {
  auto it = handlers().find(linear(readVector(vector)));
  if (it == handlers().end() || !it->second) return;
  // A handler may rehook its own vector; keep it alive for this call.
  InterruptHandler handler = it->second;
  handler(regs);
}

void registerImageKind(ImageKind kind) { imageKinds().push_back(std::move(kind)); }

void farCall(FarPtr entry) {
  for (const ImageKind& kind : imageKinds()) {
    if (kind.recognise && kind.recognise(entry)) {
      kind.enter(entry);
      return;
    }
  }
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", entry.segment, entry.offset);
  consoleWriteLine(std::string("machine: refused to run unrecognised code at ") + where);
  halt(3);
}

void resetCpu() {
  handlers().clear();
  imageKinds().clear();
}

}  // namespace pc
