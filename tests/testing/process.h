// A program of the build run as a child process: started with arguments,
// an environment and a working folder, its standard output and error
// watched, a key pressed or a signal sent, and stopped. Every wait is
// bounded; a child still running when the helper goes is killed.
#ifndef QUILLBANK_TESTS_TESTING_PROCESS_H_
#define QUILLBANK_TESTS_TESTING_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbtest {

// A program of the build: build/bin/<name>.
inline std::string binaryPath(std::string_view name) {
  return std::string(QB_BINARY_DIR) + "/bin/" + std::string(name);
}

// With pipes on its standard input, output and error.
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (out_.find(text) != std::string::npos) return true;
      if (outClosed_ || std::chrono::steady_clock::now() >= deadline) return false;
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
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
  pid_t pid() const { return pid_; }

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

}  // namespace qbtest

#endif  // QUILLBANK_TESTS_TESTING_PROCESS_H_
