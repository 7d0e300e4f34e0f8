#include "platform/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace pc {

void diagnostic(std::string_view who, std::string_view text) {
  std::string line;
  line.reserve(who.size() + text.size() + 3);
  line.append(who).append(": ").append(text).push_back('\n');
  // One write, so that lines of two processes sharing stderr never mix.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace pc
