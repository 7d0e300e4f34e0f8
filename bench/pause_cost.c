/* The CPU that one bare 50 ms pause costs this machine, taken the way the
 * server pauses (nanosleep), as the scheduler counts it in
 * /proc/self/schedstat. Prints `pause_cpu_cost: N us per 50 ms pause`.
 *
 *   pause_cost [COUNT]    pauses to average over (default 40)
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long runNanoseconds(void) {
  long long ns = -1;
  FILE* f = fopen("/proc/self/schedstat", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%lld", &ns) != 1) ns = -1;
  fclose(f);
  return ns;
}

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 40;
  if (count < 1) count = 1;
  long long before = runNanoseconds();
  if (before < 0) {
    fprintf(stderr, "pause_cost: /proc/self/schedstat cannot be read\n");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    struct timespec ts = {0, 50 * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  long long spent = runNanoseconds() - before;
  printf("pause_cpu_cost: %.1f us per 50 ms pause\n", (double)spent / count / 1000.0);
  return 0;
}
