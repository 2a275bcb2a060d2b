/*
 * Blocks signals for an object's lifetime, then restores the earlier mask; a signal left pending
 * by a failed write must be discarded before that, or it is delivered then.
 */
#include "varsmith/held_signals.h"

#include <cerrno>
#include <ctime>

namespace varsmith {

HeldSignals::HeldSignals() {
  sigset_t held;
  sigfillset(&held);
  // A fault whose signal is blocked kills the process without running its handler.
  for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&held, synchronous);
  }
  hold(held);
}

HeldSignals::HeldSignals(std::initializer_list<int> signalNumbers) {
  sigset_t held;
  sigemptyset(&held);
  for (const int signalNumber : signalNumbers) sigaddset(&held, signalNumber);
  hold(held);
}

void HeldSignals::hold(const sigset_t& held) { active_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0; }

HeldSignals::~HeldSignals() {
  if (active_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void HeldSignals::discardPending(int signalNumber) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signalNumber);
  const timespec now{0, 0};
  // The zero timeout only polls: with nothing pending the call fails with EAGAIN, ending the loop.
  while (::sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
  }
}

void HeldSignals::discardRaisedBy(int error) {
  if (error == EPIPE) discardPending(SIGPIPE);
  if (error == EFBIG) discardPending(SIGXFSZ);
}

}  // namespace varsmith
