/* A minimal accept-fork-exec launcher, as inetd works: it listens on
 * 127.0.0.1:PORT and starts PROGRAM once per connection, with the
 * connection as descriptor 3 (LISTEN_FDS=1, LISTEN_PID the child's own, as
 * a socket with Accept=yes hands it) or, with --inetd, as standard input
 * and output; every other standard descriptor of a child is /dev/null, as
 * a service manager's StandardOutput=null gives. It reaps every child with wait4 and, once SIGTERM has come
 * and every child is reaped, prints what those children cost:
 *
 *   connections: N
 *   children_cpu_ns: user + system of all children, in nanoseconds
 *   children_max_rss_kib: the largest peak resident memory of one child
 *   children_minor_faults: the page faults of all children
 *
 *   launcher [--inetd] PORT PROGRAM [ARG...]
 *
 * The launcher itself is a few hundred KiB, so a fork of it costs a child
 * next to nothing: what is billed to the children is their own work.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;
static void onTerm(int sig) {
  (void)sig;
  stopping = 1;
}

static long long connections = 0, cpuNs = 0, minorFaults = 0;
static long maxRss = 0;
static int running = 0;

static void reap(int flags) {
  for (;;) {
    int status;
    struct rusage ru;
    pid_t pid = wait4(-1, &status, flags, &ru);
    if (pid <= 0) return;
    --running;
    cpuNs += (long long)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
             (long long)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
    if (ru.ru_maxrss > maxRss) maxRss = ru.ru_maxrss;
    minorFaults += ru.ru_minflt;
  }
}

int main(int argc, char** argv) {
  int inetd = argc > 1 && strcmp(argv[1], "--inetd") == 0;
  int first = inetd ? 2 : 1;
  if (argc < first + 2) {
    fprintf(stderr, "usage: launcher [--inetd] PORT PROGRAM [ARG...]\n");
    return 2;
  }
  int port = atoi(argv[first]);
  char** program = argv + first + 1;

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 64) != 0) {
    perror("launcher: listen");
    return 1;
  }

  while (!stopping) {
    struct pollfd p = {listener, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    reap(WNOHANG);
    if (ready <= 0) continue;
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(null, 2);
      if (inetd) {
        dup2(fd, 0);
        dup2(fd, 1);
      } else {
        dup2(null, 0);
        dup2(null, 1);
        dup2(fd, 3);
        char pidText[24];
        snprintf(pidText, sizeof pidText, "%d", (int)getpid());
        setenv("LISTEN_FDS", "1", 1);
        setenv("LISTEN_PID", pidText, 1);
      }
      execv(program[0], program);
      _exit(127);
    }
    close(fd);
    if (pid > 0) {
      ++connections;
      ++running;
    }
  }
  close(listener);
  while (running > 0) {
    reap(0);
    if (errno == ECHILD) break;
  }
  printf("connections: %lld\nchildren_cpu_ns: %lld\nchildren_max_rss_kib: %ld\n"
         "children_minor_faults: %lld\n",
         connections, cpuNs, maxRss, minorFaults);
  return 0;
}
