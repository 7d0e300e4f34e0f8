// Where a DOS path leads: the resolver's descriptor, as the host names it.
#include "platform/dos_links.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_drives.h"
#include "platform/dos_drives_internal.h"
#include "platform/dos_error.h"

namespace pc {

int16_t leadsTo(std::string_view path, std::string& hostPath) {
  int fd = -1;
  struct stat st;
  if (int16_t rc = dosfs::openExisting(path, O_PATH, fd, st); rc != kDosOk) return rc;
  char buf[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(self.c_str(), buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return kDosFileNotFound;
  hostPath.assign(buf, static_cast<size_t>(n));
  return kDosOk;
}

}  // namespace pc
