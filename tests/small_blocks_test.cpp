// The program's operator new and delete, linked into this test as into the
// program: blocks of every size, freed and taken again in random order,
// never overlap, keep their bytes and keep the promised alignment.
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Block {
  unsigned char* bytes;
  std::size_t size;
  unsigned char mark;
  bool array;
};

bool holdsItsMark(const Block& b) {
  for (std::size_t i = 0; i < b.size; ++i) {
    if (b.bytes[i] != b.mark) return false;
  }
  return true;
}

// A block of size bytes, every one of them set to mark.
Block takeMarked(std::size_t size, unsigned char mark, bool array) {
  auto* bytes = static_cast<unsigned char*>(array ? ::operator new[](size) : ::operator new(size));
  for (std::size_t i = 0; i < size; ++i) bytes[i] = mark;
  return Block{bytes, size, mark, array};
}

void release(const Block& b) {
  if (b.array) {
    ::operator delete[](b.bytes);  // without its size, as for arrays of bytes
  } else {
    ::operator delete(b.bytes, b.size);
  }
}

TEST(SmallBlocks, BlocksNeverOverlapAndKeepTheirBytes) {
  std::mt19937 random(11);
  std::vector<Block> live;
  for (int step = 0; step < 200000; ++step) {
    if (!live.empty() && (live.size() > 2000 || random() % 3 == 0)) {
      const std::size_t pick = random() % live.size();
      ASSERT_TRUE(holdsItsMark(live[pick])) << "step " << step << ", size " << live[pick].size;
      release(live[pick]);
      live[pick] = live.back();
      live.pop_back();
      continue;
    }
    // Mostly small sizes, around every class boundary, some past the largest,
    // a few large enough to have their pages made present in the background.
    const std::size_t size = random() % 4000 == 0 ? (std::size_t{1} << 20) + random() % (std::size_t{2} << 20)
                             : random() % 8 == 0  ? 500 + random() % 100
                                                  : random() % 80;
    live.push_back(takeMarked(size, static_cast<unsigned char>(step), random() % 4 == 0));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(live.back().bytes) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
  }
  for (const Block& b : live) {
    EXPECT_TRUE(holdsItsMark(b)) << "size " << b.size;
    release(b);
  }
}

// Tens of megabytes of small blocks, all live at once: the reserved stretch
// is used far past the part whose pages are made present ahead of it.
TEST(SmallBlocks, ManyLiveBlocksKeepTheirBytes) {
  std::vector<Block> live;
  live.reserve(400000);
  for (std::size_t step = 0; step < 400000; ++step) {
    live.push_back(takeMarked(16 + step % 81, static_cast<unsigned char>(step % 251 + 1), false));
  }
  for (const Block& b : live) {
    ASSERT_TRUE(holdsItsMark(b)) << "size " << b.size;
    release(b);
  }
}

// Threads taking and freeing blocks at the same time, some freed by another
// thread than the one that took them, never get the same block twice.
TEST(SmallBlocks, ThreadsNeverShareABlock) {
  constexpr int kThreads = 4;
  constexpr std::size_t kBlocks = 60000;
  std::vector<std::vector<Block>> taken(kThreads);
  auto work = [&taken](int thread) {
    std::mt19937 random(static_cast<unsigned>(thread) + 1);
    std::vector<Block>& mine = taken[static_cast<std::size_t>(thread)];
    for (std::size_t step = 0; step < kBlocks; ++step) {
      const auto mark = static_cast<unsigned char>(thread * 60 + static_cast<int>(step % 60) + 1);
      mine.push_back(takeMarked(1 + random() % 200, mark, false));
      if (random() % 3 == 0) {
        const std::size_t pick = random() % mine.size();
        if (!holdsItsMark(mine[pick])) return;  // the check below reports it
        release(mine[pick]);
        mine[pick] = mine.back();
        mine.pop_back();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
  // Every block still held keeps its mark; then each thread frees the blocks
  // another one took, while the others take new ones.
  for (const std::vector<Block>& blocks : taken) {
    for (const Block& b : blocks) ASSERT_TRUE(holdsItsMark(b)) << "size " << b.size;
  }
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      for (const Block& b : taken[static_cast<std::size_t>((t + 1) % kThreads)]) release(b);
      for (int i = 0; i < 20000; ++i) ::operator delete(::operator new(48), 48);
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
