// A client socket on 127.0.0.1 for the tests of the network components,
// and the stand-in memory the tests hand to the components. Every wait is
// bounded.
#ifndef QUILLBANK_TESTS_PLATFORM_NET_TEST_CLIENT_H_
#define QUILLBANK_TESTS_PLATFORM_NET_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/memory.h"

namespace nettest {

// Where the tests put what they pass to a component.
constexpr pc::FarPtr kBuffer{0x9000, 0};

inline void putBytes(std::string_view bytes, pc::FarPtr at = kBuffer) {
  pc::copyToMemory(pc::linear(at), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

inline std::string getBytes(uint32_t count, pc::FarPtr at = kBuffer) {
  std::string bytes(count, '\0');
  pc::copyFromMemory(bytes.data(), pc::linear(at), count);
  return bytes;
}

inline sockaddr_in loopback(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// A port nobody listens on just now.
inline uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// A listening socket of the test's own, to make a port taken.
inline int occupy(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 1);
  return fd;
}

class Client {
 public:
  Client() = default;
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Before connect: a small receive buffer, so that a peer that never reads
  // is soon full. `address` is another of this host's loopback addresses.
  bool connect(uint16_t port, int receiveBuffer = 0, uint32_t address = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa = loopback(port, address);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Everything until the peer closes, or what came within `limitMs`.
  std::string receiveAll(int limitMs = 5000) {
    std::string got;
    char chunk[4096];
    for (int waited = 0; waited < limitMs; waited += 10) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 10) <= 0) continue;
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(chunk, static_cast<size_t>(n));
    }
    return got;
  }
  bool sawClose() const { return closed_; }

  // Sends the end of the stream and goes on reading.
  void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

  // Closes with a reset instead of an orderly end.
  void reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace nettest

#endif  // QUILLBANK_TESTS_PLATFORM_NET_TEST_CLIENT_H_
