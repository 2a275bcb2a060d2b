// The program's operator new and delete. A run builds the settings tree out
// of a great many small blocks (strings, entry arrays, collections) that
// nearly all live until the process ends, and only one thread allocates (the
// page helper of background_pages.h never does). Blocks of
// up to kLargestSmall bytes are therefore carved in turn from one reserved
// stretch of address space, in sizes rounded up to 16 bytes and without a
// header; a freed one goes on a list for its size and is handed out again.
// That saves the general allocator's bookkeeping in time and in memory (a
// tenth of a large run's peak). Larger blocks, and every block once the
// reservation is used up or cannot be had, come from malloc. The pages of
// the reservation ahead of the next block, and of large blocks, are made
// present in the background.
#include <sys/mman.h>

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

// How far ahead of the next block the reservation's pages are asked for,
// and how much of that stretch is used before the next stretch is asked for.
// The first stretch is left to first touch, so that a small run never
// starts the helper.
constexpr std::size_t kPresentAhead = std::size_t{4} << 20;
constexpr std::size_t kPresentAgain = std::size_t{2} << 20;
constexpr std::size_t kPresentFirst = std::size_t{2} << 20;

// Zero-initialised: nothing runs before main to set them up.
FreeBlock* freeLists[kClasses];
char* regionStart;
char* regionNext;
char* regionEnd;
bool regionTried;
char* regionAskedEnd;   // the end of the stretch asked for so far
char* regionAskAgain;   // once regionNext passes it, the next stretch

std::size_t classOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

bool inRegion(const void* p) {
  const auto* c = static_cast<const char*>(p);
  return c >= regionStart && c < regionEnd;
}

void reserveRegion() {
  regionTried = true;
  for (const std::size_t size : kReservations) {
    void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) continue;
    regionStart = static_cast<char*>(region);
    regionNext = regionStart;
    regionEnd = regionStart + size;
    regionAskedEnd = regionStart;
    regionAskAgain = regionStart + kPresentFirst;
    return;
  }
}

void askForRegionAhead() {
  const std::size_t room = static_cast<std::size_t>(regionEnd - regionNext);
  char* const end = regionNext + (room < kPresentAhead ? room : kPresentAhead);
  if (regionAskedEnd < regionNext) regionAskedEnd = regionNext;
  varsmith::populateInBackground(regionAskedEnd, static_cast<std::size_t>(end - regionAskedEnd),
                                 varsmith::FillOrder::FromStart);
  regionAskedEnd = end;
  regionAskAgain = end - kPresentAgain;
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
  if (FreeBlock* block = freeLists[cls]) {
    freeLists[cls] = block->next;
    return block;
  }
  const std::size_t bytes = (cls + 1) * kGranule;
  if (static_cast<std::size_t>(regionEnd - regionNext) < bytes) {
    if (regionTried) return fromMalloc(size);
    reserveRegion();
    if (static_cast<std::size_t>(regionEnd - regionNext) < bytes) return fromMalloc(size);
  }
  void* p = regionNext;
  regionNext += bytes;
  if (regionNext > regionAskAgain) askForRegionAhead();
  return p;
}

void release(void* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  if (!inRegion(p)) {
    std::free(p);
    return;
  }
  const std::size_t cls = classOf(size);
  auto* block = static_cast<FreeBlock*>(p);
  block->next = freeLists[cls];
  freeLists[cls] = block;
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
