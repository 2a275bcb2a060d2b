// The program's operator new and delete. A run builds the settings tree out
// of a great many small blocks (strings, entry arrays, collections) that
// nearly all live until the process ends. Blocks of up to kLargestSmall bytes
// are therefore carved in turn from one reserved stretch of address space, in
// sizes rounded up to 16 bytes and without a header; a freed one goes on a
// list for its size and is handed out again. That saves the general
// allocator's bookkeeping in time and in memory (a tenth of a large run's
// peak). Larger blocks, and every block once the reservation is used up or
// cannot be had, come from malloc. Threads carve from stretches of their own
// and keep their own lists, so a block is never taken by two; the pages of
// the stretches a thread goes on to, and of large blocks, are made present
// in the background.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "varsmith/background_pages.h"

namespace {

constexpr std::size_t kGranule = 16;  // the alignment operator new promises
constexpr std::size_t kLargestSmall = 512;
constexpr std::size_t kClasses = kLargestSmall / kGranule;
// Address space only: pages are taken from the system as blocks reach them.
// Smaller reservations are tried where a limit refuses the larger ones.
constexpr std::size_t kReservations[] = {std::size_t{64} << 30, std::size_t{4} << 30, std::size_t{256} << 20};

static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ <= kGranule);

struct FreeBlock {
  FreeBlock* next;
};

// Each thread carves blocks from a stretch of the reservation of its own and
// keeps its own free lists, so threads share nothing but the count of
// stretches handed out. A thread that has used up its first stretch has the
// pages of each further one made present in the background while it works
// through the one before: a small run never starts the helper.
constexpr std::size_t kStretch = std::size_t{2} << 20;

struct ThreadBlocks {
  FreeBlock* freeLists[kClasses];
  char* next;
  char* end;
  char* spare;  // the stretch after this one, its pages asked for
  bool pastFirst;
};

// Zero-initialised: nothing runs before main, or before a thread's first
// block, to set them up.
thread_local ThreadBlocks mine;
// Set once, by the first thread to claim a stretch; every block of the
// reservation comes after that.
std::atomic<char*> regionStart;
std::atomic<char*> regionEnd;
std::atomic<std::size_t> stretchesClaimed;
pthread_once_t reserveOnce = PTHREAD_ONCE_INIT;

std::size_t classOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

bool inRegion(const void* p) {
  const auto* c = static_cast<const char*>(p);
  return c >= regionStart.load(std::memory_order_relaxed) && c < regionEnd.load(std::memory_order_relaxed);
}

void reserveRegion() {
  for (const std::size_t size : kReservations) {
    void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) continue;
    regionStart.store(static_cast<char*>(region), std::memory_order_relaxed);
    regionEnd.store(static_cast<char*>(region) + size, std::memory_order_relaxed);
    return;
  }
}

// A stretch no other thread has, or nullptr once the reservation is used up
// (or could not be had).
char* claimStretch() {
  (void)::pthread_once(&reserveOnce, reserveRegion);
  char* const start = regionStart.load(std::memory_order_relaxed);
  const auto stretches = static_cast<std::size_t>(regionEnd.load(std::memory_order_relaxed) - start) / kStretch;
  const std::size_t index = stretchesClaimed.fetch_add(1, std::memory_order_relaxed);
  return index < stretches ? start + index * kStretch : nullptr;
}

char* claimPresentStretch() {
  char* const stretch = claimStretch();
  if (stretch != nullptr) varsmith::populateInBackground(stretch, kStretch, varsmith::FillOrder::FromStart);
  return stretch;
}

// Moves the thread on to its next stretch; false when there is none.
bool nextStretch() {
  char* stretch = mine.spare;
  mine.spare = nullptr;
  if (stretch == nullptr) {
    stretch = mine.pastFirst ? claimPresentStretch() : claimStretch();
    if (stretch == nullptr) return false;
  }
  if (mine.pastFirst) mine.spare = claimPresentStretch();
  mine.pastFirst = true;
  mine.next = stretch;
  mine.end = stretch + kStretch;
  return true;
}

void* fromMalloc(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    // A large block is mostly filled at the pace of the run: the output's
    // blocks, growing arrays.
    varsmith::populateInBackground(p, size, varsmith::FillOrder::FromStart);
    return p;
  }
  throw std::bad_alloc();
}

void* allocate(std::size_t size) {
  if (size > kLargestSmall) return fromMalloc(size);
  const std::size_t cls = classOf(size);
  if (FreeBlock* block = mine.freeLists[cls]) {
    mine.freeLists[cls] = block->next;
    return block;
  }
  const std::size_t bytes = (cls + 1) * kGranule;
  // The tail of a stretch too short for the block is left unused.
  if (static_cast<std::size_t>(mine.end - mine.next) < bytes && !nextStretch()) return fromMalloc(size);
  void* p = mine.next;
  mine.next += bytes;
  return p;
}

void release(void* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  if (!inRegion(p)) {
    std::free(p);
    return;
  }
  // Onto this thread's list, whichever thread took the block.
  const std::size_t cls = classOf(size);
  auto* block = static_cast<FreeBlock*>(p);
  block->next = mine.freeLists[cls];
  mine.freeLists[cls] = block;
}

// A block freed without its size (arrays of trivial elements) stays where
// it is when it is one of ours.
void releaseUnsized(void* p) noexcept {
  if (p != nullptr && !inRegion(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { releaseUnsized(p); }
void operator delete[](void* p) noexcept { releaseUnsized(p); }
void operator delete(void* p, std::size_t size) noexcept { release(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { release(p, size); }
