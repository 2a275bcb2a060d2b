// Container entrypoint of the pipeline service: folds the container's
// environment into the service's settings file with varsmith, then becomes
// the service.
//
//   pipeline-entrypoint COMMAND [ARGUMENT...]
//
// A program, not a shell script: a POSIX shell started in between (dash,
// busybox ash) drops the variables whose names are not shell identifiers,
// such as pipeline.workers=8, and hands the rest on in an order of its own,
// which decides which of two spellings of one setting wins. varsmith gets the
// environment exactly as this process got it, and so does COMMAND.
//
// SETTINGS_FILE names the settings file (unset or empty:
// /usr/share/pipeline/config/pipeline.yml); varsmith is found on PATH. When
// varsmith fails, this process exits with its status (128 plus the number of
// the signal that ended it, as a shell reports it) and COMMAND never starts
// on settings it was not meant to have. Otherwise COMMAND, found on PATH,
// replaces this process, so that it stays the container's main process and
// gets its signals. Status 2: no COMMAND; 126 and 127: a program that cannot
// be run or is not found. Under a container memory limit, varsmith runs with
// its address space limited to it, so that a file too large for the limit
// ends in varsmith's own message rather than in the kernel's kill.
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kDefaultSettingsFile[] = "/usr/share/pipeline/config/pipeline.yml";

// The signals a container engine or a user sends to stop the container. They
// are passed on to varsmith, which holds them while it rewrites the file and
// then ends: a `docker stop` during the run stops the container without
// starting the service, and without waiting for the engine's kill.
static const int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
enum { kForwardedCount = sizeof kForwarded / sizeof kForwarded[0] };

static volatile sig_atomic_t child_pid = 0;

static void forward(int signal_number) {
  if (child_pid > 0) kill((pid_t)child_pid, signal_number);
}

// Reads the first number in a small file; 0 when it holds none (a missing
// file, or "max" for no limit).
static unsigned long long read_number(const char* path) {
  char text[64];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* end = NULL;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  return errno == 0 && end != text ? value : 0;
}

// The container's memory limit, or 0 when it has none. A process over it is
// killed by the kernel without a word; with its address space limited to the
// same size, varsmith's allocations fail first, and it reports `cannot
// allocate memory` with the file untouched. The container's own cgroup is
// the root of /sys/fs/cgroup (version 2) or of /sys/fs/cgroup/memory
// (version 1), where no limit reads as "max" or as a number near 2^63.
static unsigned long long memory_limit(void) {
  unsigned long long limit = read_number("/sys/fs/cgroup/memory.max");
  if (limit == 0) limit = read_number("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  return limit < (1ULL << 62) ? limit : 0;
}

// Runs `varsmith FILE` with this process's environment and waits for it.
// Returns its wait status, or -1 when it could not be started.
static int run_varsmith(const char* settings_file) {
  sigset_t forwarded;
  sigset_t original;
  sigemptyset(&forwarded);
  for (int i = 0; i < kForwardedCount; ++i) sigaddset(&forwarded, kForwarded[i]);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = forward;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  // Blocked until the child's id is known, so that none is lost.
  sigprocmask(SIG_BLOCK, &forwarded, &original);
  for (int i = 0; i < kForwardedCount; ++i) sigaction(kForwarded[i], &action, NULL);

  const unsigned long long memory = memory_limit();
  const pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "pipeline-entrypoint: cannot start varsmith: %s\n", strerror(errno));
    return -1;
  }
  if (pid == 0) {
    for (int i = 0; i < kForwardedCount; ++i) signal(kForwarded[i], SIG_DFL);
    sigprocmask(SIG_SETMASK, &original, NULL);
    // The container's limit becomes varsmith's, unless a lower one is set.
    struct rlimit space;
    if (memory > 0 && getrlimit(RLIMIT_AS, &space) == 0 &&
        (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > memory)) {
      space.rlim_cur = space.rlim_max == RLIM_INFINITY || space.rlim_max > memory ? memory : space.rlim_max;
      setrlimit(RLIMIT_AS, &space);
    }
    char* const argv[] = {"varsmith", (char*)settings_file, NULL};
    execvp(argv[0], argv);
    const int failure = errno;
    fprintf(stderr, "pipeline-entrypoint: cannot run varsmith: %s\n", strerror(failure));
    _exit(failure == ENOENT ? 127 : 126);
  }
  child_pid = pid;
  sigprocmask(SIG_SETMASK, &original, NULL);

  siginfo_t info;
  while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "pipeline-entrypoint: waiting for varsmith: %s\n", strerror(errno));
      return -1;
    }
  }
  // Reaped with the signals blocked, so that none is passed on to an id the
  // system may have given to another process by then.
  sigprocmask(SIG_BLOCK, &forwarded, NULL);
  child_pid = 0;
  for (int i = 0; i < kForwardedCount; ++i) signal(kForwarded[i], SIG_DFL);
  int status = 0;
  waitpid(pid, &status, 0);
  sigprocmask(SIG_SETMASK, &original, NULL);
  return status;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: pipeline-entrypoint COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const char* settings_file = getenv("SETTINGS_FILE");
  if (settings_file == NULL || settings_file[0] == '\0') settings_file = kDefaultSettingsFile;

  const int status = run_varsmith(settings_file);
  if (status < 0) return 126;
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    fprintf(stderr, "pipeline-entrypoint: varsmith ended by signal %d (%s); %s not started\n", signal_number,
            strsignal(signal_number), argv[1]);
    return 128 + signal_number;
  }
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);

  execvp(argv[1], argv + 1);
  const int failure = errno;
  fprintf(stderr, "pipeline-entrypoint: cannot run %s: %s\n", argv[1], strerror(failure));
  return failure == ENOENT ? 127 : 126;
}
