/*
 * Counts processors from the affinity mask, and blocks the calling thread's signals for a scope,
 * since new threads inherit its mask.
 */
#include "varsmith/worker_threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace varsmith {

std::size_t processorsAtHand() noexcept {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  // Fails where the kernel's mask is wider than cpu_set_t.
  if (::sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&processors)));
}

SignalsBlocked::SignalsBlocked() noexcept {
  sigset_t all;
  sigfillset(&all);
  active_ = ::pthread_sigmask(SIG_SETMASK, &all, &previous_) == 0;
}

SignalsBlocked::~SignalsBlocked() {
  // After a failed block, previous_ holds no saved mask.
  if (active_) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace varsmith
