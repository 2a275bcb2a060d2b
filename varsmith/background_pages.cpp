#include "varsmith/background_pages.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "varsmith/worker_threads.h"

namespace varsmith {

namespace {

// The helper makes pages present a piece at a time, so that a request it
// has overtaken costs it little more than looking at present pages.
constexpr std::size_t kPiece = std::size_t{256} << 10;
constexpr unsigned kRequestSlots = 64;
constexpr std::size_t kHelperStack = std::size_t{64} << 10;

struct Request {
  char* begin;
  char* end;
  FillOrder order;
};

// One writer at a time (under requestLock) and one reader (the helper): a
// writer fills slot posted % kRequestSlots and then counts it in `posted`;
// the helper copies it out, does it, and counts it in `done`, which frees
// the slot.
// All zero-initialised: nothing runs before main to set them up.
Request requests[kRequestSlots];
std::atomic<unsigned> posted;
std::atomic<unsigned> done;

enum class Helper : unsigned char { NotStarted, Running, Unavailable };
Helper helper;
// Requests come from every thread that allocates: one at a time. They are
// rare (one per megabyte or more), so the lock is never a cost.
std::mutex requestLock;

void makePresent(char* begin, char* end) {
  // Failures (memory freed and unmapped meanwhile, memory short) leave the
  // pages to be made present by their first touch, as without the helper.
  (void)::madvise(begin, static_cast<std::size_t>(end - begin), MADV_POPULATE_WRITE);
}

void fill(const Request& request) {
  const auto size = static_cast<std::size_t>(request.end - request.begin);
  for (std::size_t filled = 0; filled < size; filled += kPiece) {
    const std::size_t length = std::min(kPiece, size - filled);
    char* const piece =
        request.order == FillOrder::FromStart ? request.begin + filled : request.end - filled - length;
    makePresent(piece, piece + length);
  }
}

void* helperMain(void*) {
  unsigned next = 0;
  for (;;) {
    posted.wait(next, std::memory_order_acquire);
    while (next != posted.load(std::memory_order_acquire)) {
      const Request request = requests[next % kRequestSlots];
      fill(request);
      done.store(++next, std::memory_order_release);
    }
  }
  return nullptr;
}

bool startHelper() {
  // With one processor the helper would only take turns with the run.
  if (processorsAtHand() < 2) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  bool started = ::pthread_attr_setstacksize(&attributes, kHelperStack) == 0 &&
                 ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (started) {
    const SignalsBlocked blocked;
    pthread_t thread;
    started = blocked.active() && ::pthread_create(&thread, &attributes, helperMain, nullptr) == 0;
  }
  (void)::pthread_attr_destroy(&attributes);
  return started;
}

bool helperRunning() {
  if (helper == Helper::NotStarted) helper = startHelper() ? Helper::Running : Helper::Unavailable;
  return helper == Helper::Running;
}

}  // namespace

void populateInBackground(void* begin, std::size_t size, FillOrder order) noexcept {
  if (size < kBackgroundPagesLeast) return;
  const std::lock_guard<std::mutex> hold(requestLock);
  if (!helperRunning()) return;
  const unsigned next = posted.load(std::memory_order_relaxed);
  if (next - done.load(std::memory_order_acquire) >= kRequestSlots) return;
  // The system works on whole pages: partial ones at the ends are left to
  // their first touch.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t from = (first + page - 1) & ~(page - 1);
  const std::uintptr_t to = (first + size) & ~(page - 1);
  if (to <= from) return;
  requests[next % kRequestSlots] = Request{reinterpret_cast<char*>(from), reinterpret_cast<char*>(to), order};
  posted.store(next + 1, std::memory_order_release);
  posted.notify_one();
}

}  // namespace varsmith
