// Helpers for tests that run a real program of the build: start it with
// arguments, an environment and a working folder, watch its standard output
// and error, talk to it over 127.0.0.1, and stop it. Every wait is bounded.
#ifndef QUILLBANK_TESTS_INTEGRATION_HARNESS_H_
#define QUILLBANK_TESTS_INTEGRATION_HARNESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;

inline std::string binaryPath(std::string_view name) {
  return std::string(QB_BINARY_DIR) + "/bin/" + std::string(name);
}

inline bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A folder of its own under the system's temporary folder, removed at the
// end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbtest.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes `bytes` exactly (folders on the way are made).
  void write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / std::string(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void makeDir(std::string_view rel) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / std::string(rel));
  }
  // Empty when the file does not exist.
  std::string read(std::string_view rel) const {
    std::ifstream in(std::filesystem::path(path_) / std::string(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(std::string_view rel) const { return fileExists(*this / rel); }

 private:
  std::string path_;
};

// Lines joined with CR LF after each, as DOS text files and Gopher replies
// have them.
inline std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Connects to 127.0.0.1:port, retrying until `timeoutMs` has passed.
// Returns the socket, or -1.
inline int connectTo(uint16_t port, int timeoutMs = 10000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    ::usleep(20 * 1000);
  } while (Clock::now() < deadline);
  return -1;
}

inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes or `timeoutMs` has passed; `closed` tells
// which.
inline std::string readUntilClose(int fd, int timeoutMs, bool* closed = nullptr) {
  std::string out;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool eof = false;
  while (!eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      eof = true;
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (closed) *closed = eof;
  return out;
}

// One Gopher exchange: connect, send `request` as it is (add the line end
// yourself), read everything until the server closes.
struct Reply {
  bool connected = false;
  bool closed = false;  // the server closed before the time-out
  std::string bytes;
};
inline Reply exchange(uint16_t port, std::string_view request, int timeoutMs = 20000) {
  Reply r;
  int fd = connectTo(port);
  if (fd < 0) return r;
  r.connected = true;
  sendAll(fd, request);
  r.bytes = readUntilClose(fd, timeoutMs, &r.closed);
  ::close(fd);
  return r;
}

// A program of the build, run as a child process with pipes on its
// standard input, output and error.
class Process {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;
    // Variables of the child; PATH and HOME come from the test's own
    // environment unless given here. Nothing else is inherited.
    std::vector<std::pair<std::string, std::string>> env;
    std::string cwd;
  };

  Process() = default;
  ~Process() { kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool start(const Options& o) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return false;
    std::vector<std::string> envText;
    auto given = [&](const char* name) {
      for (auto& kv : o.env)
        if (kv.first == name) return true;
      return false;
    };
    for (const char* name : {"PATH", "HOME"}) {
      const char* v = std::getenv(name);
      if (v && !given(name)) envText.push_back(std::string(name) + "=" + v);
    }
    for (auto& kv : o.env) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> argv, envp;
    std::string prog = o.program;
    argv.push_back(prog.data());
    std::vector<std::string> args = o.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
      ::execve(prog.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
    return true;
  }

  // What the program wrote so far.
  const std::string& out() {
    pump(0);
    return out_;
  }
  const std::string& err() {
    pump(0);
    return err_;
  }

  // Waits until standard output holds `text` (true) or the time is up or
  // the output has ended (false).
  bool waitForOutput(std::string_view text, int timeoutMs = 15000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (out_.find(text) != std::string::npos) return true;
      if (outClosed_ || Clock::now() >= deadline) return false;
      pump(50);
    }
  }

  // A key at the console: one byte on standard input.
  void pressKey() {
    if (stdin_ >= 0) {
      char c = 'q';
      (void)!::write(stdin_, &c, 1);
    }
  }
  void signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }

  // Waits for the end; the exit code, or -1 on time-out (the process is then
  // killed) or after a signal.
  int wait(int timeoutMs = 15000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (Clock::now() >= deadline) {
        kill();
        return -1;
      }
      pump(20);
    }
    pump(0);
    while (!outClosed_ || !errClosed_) {
      if (!pump(20)) break;
    }
    return code_;
  }

  bool exited() const { return exited_; }

 private:
  // Reads what is there, waiting up to `ms` for something; false when
  // nothing came.
  bool pump(int ms) {
    pollfd p[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (outClosed_) p[0].fd = -1;
    if (errClosed_) p[1].fd = -1;
    if (p[0].fd < 0 && p[1].fd < 0) return false;
    if (::poll(p, 2, ms) <= 0) return false;
    bool got = false;
    got |= drain(stdout_, out_, outClosed_);
    got |= drain(stderr_, err_, errClosed_);
    return got;
  }
  static bool drain(int fd, std::string& into, bool& closed) {
    if (closed) return false;
    bool got = false;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        got = true;
      } else {
        if (n == 0) {
          closed = true;
          got = true;
        }
        break;
      }
    }
    return got;
  }
  void kill() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exited_ = true;
      code_ = -1;
    }
    for (int* fd : {&stdin_, &stdout_, &stderr_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    outClosed_ = errClosed_ = true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  bool outClosed_ = false, errClosed_ = false;
  bool exited_ = false;
  int code_ = -1;
  std::string out_, err_;
};

}  // namespace harness

#endif  // QUILLBANK_TESTS_INTEGRATION_HARNESS_H_
