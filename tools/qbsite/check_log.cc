// qbsite check, the log.
#include "tools/qbsite/check_log.h"

#include <string>

#include "platform/dos.h"
#include "server/event_log.h"

namespace qbsite {

void checkLog(Findings& out) {
  std::string host;
  if (pc::hostPathOf(configuredLogName().view(), host) != pc::kDosOk) return;
  out.add(relativeOf(host), 0, "the server's log file is inside the served tree");
}

}  // namespace qbsite
