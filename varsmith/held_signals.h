// Signals held back while the process does something that must not be cut
// short, such as rewriting the settings file or writing a log line.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace varsmith {

// Blocks signals for the lifetime of the guard; any that arrive meanwhile
// stay pending and take effect, as their dispositions say, once it ends.
class HeldSignals {
 public:
  // Every signal that would end or stop the process and can be held: all
  // of them but the ones a fault raises synchronously (SIGSEGV, SIGBUS,
  // SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT, which abort() unblocks.
  HeldSignals();
  // Only the given signals.
  HeldSignals(std::initializer_list<int> signalNumbers);
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  HeldSignals(HeldSignals&&) = delete;
  HeldSignals& operator=(HeldSignals&&) = delete;

  // Drops a pending signal that this process raised on itself while it was
  // held: SIGXFSZ after a write past the file size limit, SIGPIPE after a
  // write to a pipe nobody reads. The failed call already reported it.
  static void discardPending(int signalNumber);
  // The same for the signal that a write failing with `error` raised:
  // SIGPIPE with EPIPE, SIGXFSZ with EFBIG; nothing for other errors.
  static void discardRaisedBy(int error);

 private:
  void hold(const sigset_t& held);
  sigset_t previous_{};
  bool active_ = false;
};

}  // namespace varsmith
