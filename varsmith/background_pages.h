// Pages of large buffers made present by a helper thread while the run works
// on them. On the virtual machines containers run on, the first touch of a
// fresh page costs microseconds of system time, more than filling it; a large
// run touches hundreds of megabytes (the file's bytes, the value tree, the
// written text), so handing that cost to a second processor takes a fifth
// off its time. The helper only asks the system to make pages present: it
// never reads or writes the memory, so nothing the run computes depends on
// whether, or when, it gets there.
#pragma once

#include <cstddef>

namespace varsmith {

enum class FillOrder {
  // The buffer is filled from its start at the pace of computation: the
  // helper soon runs ahead of it.
  FromStart,
  // The buffer is filled from its start by a fast copy (a read): the helper
  // works from the end, and the two meet part way.
  FromEnd,
};

// Buffers smaller than this are left alone: the system's own first touch of
// their few pages costs less than waking the helper.
inline constexpr std::size_t kBackgroundPagesLeast = std::size_t{1} << 20;

// Asks for the whole pages within [begin, begin + size) to be made present
// in the background. Advisory and never blocking: it does nothing for small
// buffers, when fewer than two processors are at hand, when the helper cannot
// be started or when too many requests are waiting. The memory may be freed
// at any time after the call. Any thread may call it.
void populateInBackground(void* begin, std::size_t size, FillOrder order) noexcept;

}  // namespace varsmith
