/*
 * Starts the network component that QB_NET selects, from a reset state, and returns 0, or 2 after
 * a diagnostic.
 */
#include "platform/net/net.h"

#include <string>

#include "platform/diagnostic.h"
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
  // Taken before the mode is looked at, so the LISTEN_ variables are cleared in every mode, even
  // none.
  ActivatedSocket handedOver = takeActivatedSocket();
  std::string mode = getEnv("QB_NET");
  if (mode.empty() || mode == "packet") {
    handOverSocket(handedOver);
    // Only makes the image recognisable; the socket driver is installed when the image is entered.
    registerDriverImage();
    if (installPacketDriver() == FarPtr{}) {
      diagnostic("machine", "no room for the packet driver");
      return 2;
    }
  } else if (mode == "resident") {
    if (installResidentProgram(handedOver) == FarPtr{}) {
      diagnostic("machine", "no room for the resident TCP program");
      return 2;
    }
  } else if (mode != "none") {
    diagnostic("machine", "QB_NET must be packet, resident or none, not: " + mode);
    return 2;
  }
  return 0;
}

void resetNetwork() {
  resetSocketDriver();
  resetResidentProgram();
}

}  // namespace pc
