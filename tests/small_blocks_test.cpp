// The program's operator new and delete, linked into this test as into the
// program: blocks of every size, freed and taken again in random order,
// never overlap, keep their bytes and keep the promised alignment.
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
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
    const bool array = random() % 4 == 0;
    auto* bytes = static_cast<unsigned char*>(array ? ::operator new[](size) : ::operator new(size));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    const auto mark = static_cast<unsigned char>(step);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = mark;
    live.push_back(Block{bytes, size, mark, array});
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
    const std::size_t size = 16 + step % 81;
    auto* bytes = static_cast<unsigned char*>(::operator new(size));
    const auto mark = static_cast<unsigned char>(step % 251 + 1);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = mark;
    live.push_back(Block{bytes, size, mark, false});
  }
  for (const Block& b : live) {
    ASSERT_TRUE(holdsItsMark(b)) << "size " << b.size;
    release(b);
  }
}

}  // namespace
