#include "platform/net/net.h"

namespace pc {

int bootNetwork() { return 0; }

}  // namespace pc
