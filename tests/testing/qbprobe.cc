// qbprobe: a stand-in search program that tries what a confined one must
// not do, and writes how each try went into RESULTS.PDX of its current
// directory, one DOS line each ("read /etc/passwd: done" or "...: refused
// (Permission denied)"). Its arguments are the tries:
//   read:PATH      open PATH for reading and read a byte
//   write:PATH     create PATH (and remove it again)
//   connect:PORT   connect to 127.0.0.1 PORT
//   bind:PORT      bind a TCP socket to 127.0.0.1 PORT
//   signal:parent  ask whether it may signal its parent (signal 0)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 0, or the errno of the failure.
int tryRead(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte;
  int rc = read(fd, &byte, 1) == 1 ? 0 : (errno != 0 ? errno : EIO);
  close(fd);
  return rc;
}

int tryWrite(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  close(fd);
  unlink(path.c_str());
  return 0;
}

int trySocket(const std::string& port, bool bindIt) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* address = reinterpret_cast<sockaddr*>(&sa);
  int rc =
      (bindIt ? bind(fd, address, sizeof sa) : connect(fd, address, sizeof sa)) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t colon = arg.find(':');
    std::string verb = arg.substr(0, colon);
    std::string what = colon == std::string::npos ? "" : arg.substr(colon + 1);
    int err = EINVAL;
    if (verb == "read") err = tryRead(what);
    if (verb == "write") err = tryWrite(what);
    if (verb == "connect") err = trySocket(what, false);
    if (verb == "bind") err = trySocket(what, true);
    if (verb == "signal") err = kill(getppid(), 0) == 0 ? 0 : errno;
    out += verb + " " + what + ": " +
           (err == 0 ? std::string("done") : "refused (" + std::string(std::strerror(err)) + ")") +
           "\r\n";
  }
  FILE* f = std::fopen("RESULTS.PDX", "wb");
  if (f == nullptr) return 1;
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}
