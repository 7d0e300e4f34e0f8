#include "platform/dos.h"

// Placeholder until the DOS layer lands.
namespace pc {
int bootDos() { return 0; }
}  // namespace pc
