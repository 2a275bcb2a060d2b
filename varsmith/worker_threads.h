// What the program's extra threads (the page helper, the writer's workers)
// need to start: how many processors there are to run them on, and a mask
// that keeps every signal with the run's own thread.
#pragma once

#include <signal.h>

#include <cstddef>

namespace varsmith {

// The processors this process may run on (its affinity mask); at least 1.
std::size_t processorsAtHand() noexcept;

// Threads started while it lives begin with every signal blocked, so that
// signals stay with the run's own thread; the caller's mask comes back after.
class SignalsBlocked {
 public:
  SignalsBlocked() noexcept;
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  // False when the mask could not be set.
  bool active() const { return active_; }

 private:
  sigset_t previous_{};
  bool active_ = false;
};

}  // namespace varsmith
