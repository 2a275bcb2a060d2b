// Sixteen bytes tested at once, where the processor has SSE2: a block of
// bytes loaded from anywhere, tests that mark the bytes they hold for, and
// the mask of the marked bytes (bit k for byte k of the block). A mark is
// the top bit of its byte, which is all the mask takes, so the block itself
// marks its bytes from 0x80 up. Where there is no SSE2, kByteBlocks is
// false and callers keep to their loops over single bytes.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace document {

#if defined(__SSE2__)
inline constexpr bool kByteBlocks = true;

class ByteMarks {
 public:
  explicit ByteMarks(__m128i marks) : marks_(marks) {}
  ByteMarks operator|(ByteMarks other) const { return ByteMarks(_mm_or_si128(marks_, other.marks_)); }
  // The bytes marked here and not in other.
  ByteMarks except(ByteMarks other) const { return ByteMarks(_mm_andnot_si128(other.marks_, marks_)); }
  unsigned mask() const { return static_cast<unsigned>(_mm_movemask_epi8(marks_)); }

 private:
  __m128i marks_;
};

class ByteBlock {
 public:
  static constexpr unsigned kSize = 16;

  // The kSize bytes from bytes on, which must all be readable.
  explicit ByteBlock(const char* bytes) : bytes_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))) {}

 private:
  explicit ByteBlock(__m128i bytes) : bytes_(bytes) {}

 public:
  // The bytes equal to one of Bytes.
  template <char First, char... Rest>
  ByteMarks equalTo() const {
    const ByteMarks marks(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(First)));
    if constexpr (sizeof...(Rest) == 0) {
      return marks;
    } else {
      return marks | equalTo<Rest...>();
    }
  }
  // The bytes below c as signed bytes: below an ASCII c, every byte from
  // 0x80 up is among them.
  ByteMarks signedBelow(char c) const { return ByteMarks(_mm_cmplt_epi8(bytes_, _mm_set1_epi8(c))); }
  // The bytes from low to high, both ASCII, as signed bytes: no byte from
  // 0x80 up is among them.
  ByteMarks between(char low, char high) const {
    return ByteMarks(_mm_and_si128(_mm_cmpgt_epi8(bytes_, _mm_set1_epi8(static_cast<char>(low - 1))),
                                   _mm_cmplt_epi8(bytes_, _mm_set1_epi8(static_cast<char>(high + 1)))));
  }
  // The bytes from 0x80 up.
  ByteMarks nonAscii() const { return ByteMarks(bytes_); }
  // Each byte with bit 5 set, which lowers a capital and maps no other byte
  // onto a letter.
  ByteBlock foldedCase() const { return ByteBlock(_mm_or_si128(bytes_, _mm_set1_epi8(0x20))); }

 private:
  __m128i bytes_;
};
#else
inline constexpr bool kByteBlocks = false;
#endif

}  // namespace document
