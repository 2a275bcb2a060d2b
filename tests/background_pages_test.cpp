// The page helper: what it is asked for becomes present, and it never
// changes a byte of memory in use, even memory freed or rewritten while it
// works on it.
#include "varsmith/background_pages.h"
#include "varsmith/worker_threads.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::size_t kSize = std::size_t{16} << 20;

struct Mapped {
  Mapped() : bytes(static_cast<unsigned char*>(
                 ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~Mapped() {
    if (bytes != MAP_FAILED) ::munmap(bytes, kSize);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  unsigned char* bytes;
};

std::size_t residentPages(const unsigned char* bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(kSize / page);
  if (::mincore(const_cast<unsigned char*>(bytes), kSize, resident.data()) != 0) return 0;
  std::size_t count = 0;
  for (const unsigned char flag : resident) count += flag & 1;
  return count;
}

TEST(BackgroundPages, WhatIsAskedForBecomesPresent) {
  if (varsmith::processorsAtHand() < 2) GTEST_SKIP() << "the helper runs only with two processors or more";
  for (const varsmith::FillOrder order : {varsmith::FillOrder::FromStart, varsmith::FillOrder::FromEnd}) {
    Mapped region;
    ASSERT_NE(region.bytes, MAP_FAILED);
    varsmith::populateInBackground(region.bytes, kSize, order);
    // The helper works on its own time; a generous wait, not a measurement.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (residentPages(region.bytes) < kSize / page && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(residentPages(region.bytes), kSize / page);
    // Made present, not written: the pages read as zeros.
    std::vector<unsigned char> zeros(kSize);
    EXPECT_EQ(std::memcmp(region.bytes, zeros.data(), kSize), 0);
  }
}

TEST(BackgroundPages, MemoryInUseKeepsItsBytes) {
  Mapped region;
  ASSERT_NE(region.bytes, MAP_FAILED);
  // Written while the helper works on it, in both orders, and asked for again
  // and again (more requests than the helper holds: the extra ones are
  // dropped, never waited for).
  for (int round = 0; round < 200; ++round) {
    varsmith::populateInBackground(region.bytes, kSize,
                                   round % 2 == 0 ? varsmith::FillOrder::FromStart : varsmith::FillOrder::FromEnd);
    const auto mark = static_cast<unsigned char>(round % 255 + 1);
    for (std::size_t i = 0; i < kSize; i += 4093) region.bytes[i] = mark;
    for (std::size_t i = 0; i < kSize; i += 4093) ASSERT_EQ(region.bytes[i], mark) << "offset " << i;
  }
}

TEST(BackgroundPages, MemoryFreedMeanwhileIsNoFault) {
  for (int round = 0; round < 50; ++round) {
    auto* bytes = static_cast<unsigned char*>(
        ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    varsmith::populateInBackground(bytes, kSize, varsmith::FillOrder::FromStart);
    ::munmap(bytes, kSize);
  }
  // Memory mapped afterwards, perhaps at the same place, is as new.
  Mapped region;
  ASSERT_NE(region.bytes, MAP_FAILED);
  std::vector<unsigned char> zeros(kSize);
  EXPECT_EQ(std::memcmp(region.bytes, zeros.data(), kSize), 0);
}

}  // namespace
