// Runs a program and records its wall time and peak resident memory, for
// machines without /usr/bin/time and for timings finer than it prints.
//   measure RESULT_FILE PROGRAM [ARGUMENT...]
// PROGRAM is a path; it gets this process's environment. RESULT_FILE gets
// one line: wall nanoseconds, peak resident kilobytes, exit status (128 plus
// the signal number when a signal ended the program), and the minor page
// faults it took (pages it touched first, a large part of a big run's time).
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: measure RESULT_FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long long ns = (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  fprintf(out, "%lld %ld %d %ld\n", ns, usage.ru_maxrss, code, usage.ru_minflt);
  return fclose(out) == 0 ? 0 : 2;
}
