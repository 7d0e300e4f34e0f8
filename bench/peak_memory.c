/* Runs a program and prints the peak resident memory of that program
 * alone: a parent this small adds next to nothing to what the kernel
 * counts for the child from before its exec, as a script's would.
 * Prints `peak_kib: N` on standard error and exits with the program's code.
 *
 *   peak_memory PROGRAM [ARG...]
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: peak_memory PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  fprintf(stderr, "peak_kib: %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
