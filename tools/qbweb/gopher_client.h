// One Gopher exchange with the gateway's server, with every wait bounded:
// connect, send the request line, then hand out the reply line by line as
// it arrives. A reply is cut at a set size. Not shared between threads; each
// page the gateway fetches has its own.
#ifndef QUILLBANK_TOOLS_QBWEB_GOPHER_CLIENT_H_
#define QUILLBANK_TOOLS_QBWEB_GOPHER_CLIENT_H_

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qbweb {

struct GopherLimits {
  int connectMs = 5000;
  // The longest silence of the server, before the first line or between
  // two lines.
  int idleMs = 30000;
  // The longest time one reply may take from connect to end.
  int totalMs = 10 * 60 * 1000;
  // Bytes of a reply beyond this are not read.
  size_t maxReplyBytes = 256 * 1024;
};

// Where the server is, resolved once.
struct GopherAddress {
  sockaddr_storage addr{};
  socklen_t length = 0;
};

// Resolves `host` and `port` to the first address found. False when the
// host cannot be resolved.
bool resolveGopherAddress(const std::string& host, const std::string& port, GopherAddress* out);

enum class GopherStatus {
  kLine,     // a line was read
  kEnd,      // the server closed the connection: the reply is complete
  kFull,     // the reply reached the size limit; the rest is not read
  kTimeout,  // the server was silent for too long, or the reply took too long
  kCancelled,
  kFailed,  // connecting or sending failed, or the connection broke
};

class GopherClient {
 public:
  // A readable `cancelFd` (or -1) stops every wait at once.
  GopherClient(GopherLimits limits, int cancelFd);
  ~GopherClient();
  GopherClient(const GopherClient&) = delete;
  GopherClient& operator=(const GopherClient&) = delete;

  // Connects and sends `request_line` with CR LF after it. kLine on
  // success, otherwise kFailed, kTimeout or kCancelled.
  GopherStatus open(const GopherAddress& address, std::string_view request_line);

  // The next line of the reply without its line end (CR LF, or a lone LF).
  // With `wait` false, only a line already received is handed out and
  // kTimeout means none is there yet. After anything but kLine, every
  // further call gives the same status.
  GopherStatus nextLine(std::string* line, bool wait = true);

 private:
  GopherStatus receive(int timeoutMs);
  int waitMs(int idleMs) const;
  GopherStatus finish(GopherStatus status);

  GopherLimits limits_;
  int cancelFd_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_{};
  std::string buffer_;
  size_t received_ = 0;  // bytes of the reply read so far
  size_t consumed_ = 0;  // bytes of the reply handed out as lines
  bool closed_ = false;  // the server has closed; buffer_ holds the rest
  GopherStatus final_ = GopherStatus::kLine;
};

}  // namespace qbweb

#endif  // QUILLBANK_TOOLS_QBWEB_GOPHER_CLIENT_H_
