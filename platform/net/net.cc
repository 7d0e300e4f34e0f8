#include "platform/net/net.h"

#include <cstdio>
#include <string>

#include "platform/memory.h"
#include "platform/net/driver_image.h"
#include "platform/net/host_tcp.h"
#include "platform/net/packet_driver.h"
#include "platform/net/resident_program.h"
#include "platform/net/socket_driver.h"
#include "platform/system.h"

namespace pc {

int bootNetwork() {
  resetNetwork();
  int listener = takeActivatedListener();
  std::string mode = getEnv("QB_NET");
  if (mode.empty() || mode == "packet") {
    handOverListener(listener);
    registerDriverImage();
    if (installPacketDriver() == FarPtr{}) {
      std::fprintf(stderr, "Machine: no room for the packet driver\n");
      return 2;
    }
  } else if (mode == "resident") {
    if (installResidentProgram(listener) == FarPtr{}) {
      std::fprintf(stderr, "Machine: no room for the resident TCP program\n");
      return 2;
    }
  } else if (mode != "none") {
    std::fprintf(stderr, "Machine: QB_NET must be packet, resident or none, not: %s\n",
                 mode.c_str());
    return 2;
  }
  return 0;
}

void resetNetwork() {
  resetSocketDriver();
  resetResidentProgram();
}

}  // namespace pc
