// The UTF-16 decoder's scan for the plain units at the start of a line:
// windows of 64 units are classified at once, without a branch on where
// the line ends inside them, so that a line of text shorter than that
// costs one predictable test for its end.
#pragma once

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "decoders/byte_runs.h"

namespace textreader {

constexpr size_t UTF16_WINDOW_UNITS = 64;

// Bit k set for each unit k of in[0..128) that the cheap test marks; with
// store, the 64 units are also written to out[0..64).
template <bool bigEndian, bool store>
inline uint64_t MaybeStopsInWindow(const uint8_t* in, uint16_t* out) {
  uint64_t marks = 0;
  for (size_t block = 0; block < 4; ++block) {
    const __m128i first = LoadUtf16Units<bigEndian>(in + 32 * block);
    const __m128i second = LoadUtf16Units<bigEndian>(in + 32 * block + 16);
    if constexpr (store) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block + 8), second);
    }
    marks |= uint64_t{MarkedUnits(MaybeNotPlainUtf16(first), MaybeNotPlainUtf16(second))}
             << (16 * block);
  }
  return marks;
}

// The same with AVX2, sixteen units a register.
template <bool bigEndian, bool store>
[[gnu::target("avx2")]] inline uint64_t MaybeStopsInWindowAvx2(const uint8_t* in,
                                                               uint16_t* out) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                        3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  __m256i marks[4];
  for (size_t block = 0; block < 4; ++block) {
    __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * block));
    if constexpr (bigEndian) units = _mm256_shuffle_epi8(units, swap);
    if constexpr (store) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * block), units);
    // MaybeNotPlainUtf16x16, with U+2028 and U+2029 found as the units
    // whose top fifteen bits are 0x1014, which needs no mask constant.
    const __m256i ends = _mm256_cmpgt_epi16(_mm256_add_epi16(units, _mm256_set1_epi16(0x7FF2)),
                                            _mm256_set1_epi16(0x57F1));
    const __m256i separators =
        _mm256_cmpeq_epi16(_mm256_srli_epi16(units, 1), _mm256_set1_epi16(0x2028 >> 1));
    marks[block] = _mm256_or_si256(ends, separators);
  }
  // Packing the 16-bit marks of two registers to bytes interleaves their
  // 128-bit halves; the permute puts the four quarters back in order.
  const __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(marks[0], marks[1]), 0xD8);
  const __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(marks[2], marks[3]), 0xD8);
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The block-by-block scan of the given vectors.
template <bool bigEndian, bool store, Vectors vectors>
inline size_t ScanPlainUtf16Units(const uint8_t* in, size_t count, uint16_t* out) {
  if constexpr (vectors == Vectors::Avx2) {
    return StorePlainUtf16UnitsAvx2<bigEndian, store>(in, count, out);
  }
  return StorePlainUtf16Units<bigEndian, store>(in, count, out);
}

// MaybeStopsInWindow with the given vectors.
template <bool bigEndian, bool store, Vectors vectors>
inline uint64_t MaybeStopsIn(const uint8_t* in, uint16_t* out) {
  if constexpr (vectors == Vectors::Avx2) return MaybeStopsInWindowAvx2<bigEndian, store>(in, out);
  return MaybeStopsInWindow<bigEndian, store>(in, out);
}

// The plain units at the start of a stretch, and the unit after them.
struct PlainStretch {
  size_t length;
  uint16_t stop;  // the first unit that is not plain; 0, which is plain, when none was found
};

// Finds the plain units at the start of the units at in, whole windows of
// 64 at a time, as long as a whole window lies among the first count
// units and the stretch is shorter than limit (a multiple of 64). With
// store, every window scanned is also stored at out, so out needs room
// for the windows up to limit.
template <bool bigEndian, bool store, Vectors vectors>
inline PlainStretch FindPlainStretch(const uint8_t* in, size_t count, size_t limit,
                                     uint16_t* out) {
  size_t offset = 0;
  while (offset + UTF16_WINDOW_UNITS <= count && offset < limit) {
    uint64_t marks =
        MaybeStopsIn<bigEndian, store, vectors>(in + 2 * offset, store ? out + offset : out);
    // The cheap test marks every unit that is not plain, and a few that
    // are: those are passed over.
    while (marks != 0) {
      const size_t at = offset + static_cast<size_t>(__builtin_ctzll(marks));
      const uint16_t unit = UnitAt<bigEndian>(in + 2 * at);
      // Mostly the line end, which is tested first.
      if (unit == 0x0A || unit == 0x0D || !IsPlainUtf16Unit(unit)) return PlainStretch{at, unit};
      marks &= marks - 1;
    }
    offset += UTF16_WINDOW_UNITS;
  }
  return PlainStretch{offset, 0};
}

}  // namespace textreader
