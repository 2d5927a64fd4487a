// The UTF-8 fast path for text of two-byte sequences (Cyrillic, Greek,
// Hebrew, Arabic, accented Latin) among plain ASCII: a sequence of a lead
// byte 0xC2 to 0xDF and a continuation byte is one character of U+0080 to
// U+07FF, none of which has a rule of its own, and a byte below 0x80 other
// than tab, LF and CR is one character of its own value. Anything else is
// left to the decoder's other paths.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "decoders/byte_runs.h"

namespace textreader {

inline bool IsTwoByteLead(uint8_t byte) { return byte >= 0xC2 && byte <= 0xDF; }

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

inline uint16_t TwoByteUnit(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] & 0x1F) << 6 | (in[1] & 0x3F));
}

// Stores the characters of in[0..) as above, one by one, while a character
// starts before stop (its bytes lie before stop + 1) and room is left in
// out: returns the bytes taken and sets *stored to the units stored.
inline size_t StoreTwoByteText(const uint8_t* in, const uint8_t* stop, uint16_t* out,
                               size_t room, size_t* stored) {
  const uint8_t* const start = in;
  uint16_t* const first = out;
  uint16_t* const limit = out + room;
  while (in < stop && out < limit) {
    const uint8_t byte = in[0];
    if (byte < 0x80) {
      if (!Utf8PlainAscii::IsPlain(byte)) break;
      *out++ = byte;
      ++in;
      continue;
    }
    if (!IsTwoByteLead(byte) || !IsContinuation(in[1])) break;
    *out++ = TwoByteUnit(in);
    in += 2;
  }
  *stored = static_cast<size_t>(out - first);
  return static_cast<size_t>(in - start);
}

// A window of 32 bytes decoded with AVX2 in one pass: every byte is classed
// at once, the window is cut at the first byte that does not fit (a byte of
// no class here, a continuation byte where none belongs or none where one
// does), and the unit of each character that starts and ends before the cut
// is gathered to the output, without a branch on where the characters of
// one and two bytes lie.
constexpr size_t TWO_BYTE_WINDOW_BYTES = 32;
// A window reads the byte after it and stores whole groups of 8 units, up
// to 32 units from out.
constexpr size_t TWO_BYTE_WINDOW_READ = TWO_BYTE_WINDOW_BYTES + 1;
constexpr size_t TWO_BYTE_WINDOW_ROOM = 32;

struct TwoByteWindow {
  uint32_t bytes;  // taken: 32, or 31 before a lead in the last byte, or up to the cut
  uint32_t units;
  bool whole;      // nothing cut it short: the next window may follow
};

[[gnu::target("avx2")]] inline TwoByteWindow DecodeTwoByteWindow(const uint8_t* in,
                                                                 uint16_t* out) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const uint32_t ascii = ~Utf8PlainAscii::Stops32(bytes);
  const uint32_t leads =
      static_cast<uint32_t>(_mm256_movemask_epi8(BytesInRange32(bytes, 0xC2, 0xDF)));
  const uint32_t continuations = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-0x40), bytes)));  // 0x80-0xBF
  const uint32_t wrong = ~(ascii | leads | continuations) | (continuations ^ leads << 1);
  // A lead in the last byte has its continuation byte beyond the window: it
  // cuts the window too, but the next window starts with it.
  const uint64_t tailCut = uint64_t{leads & 0x80000000u} | uint64_t{1} << 32;
  const uint64_t cuts = wrong | tailCut;
  const unsigned cut = static_cast<unsigned>(__builtin_ctzll(cuts));
  const uint64_t beforeCut = (uint64_t{1} << cut) - 1;
  // A lead right before the cut has its continuation byte missing there.
  const uint32_t starts = static_cast<uint32_t>((ascii & beforeCut) | (leads & beforeCut >> 1));
  const __m256i low6 = _mm256_set1_epi16(0x3F);
  const __m256i low5 = _mm256_set1_epi16(0x1F);
  uint32_t units = 0;
  for (unsigned half = 0; half < 2; ++half) {
    const __m256i first = _mm256_cvtepu8_epi16(Load16(in + 16 * half));
    const __m256i second = _mm256_cvtepu8_epi16(Load16(in + 16 * half + 1));
    const __m256i twoByte =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(first, low5), 6),
                        _mm256_and_si256(second, low6));
    const __m256i isAscii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), first);
    const __m256i unitsOfStarts = _mm256_blendv_epi8(twoByte, first, isAscii);
    const __m128i groups[2] = {_mm256_castsi256_si128(unitsOfStarts),
                               _mm256_extracti128_si256(unitsOfStarts, 1)};
    for (unsigned group = 0; group < 2; ++group) {
      const unsigned mask = starts >> (16 * half + 8 * group) & 0xFF;
      const __m128i gather =
          _mm_load_si128(reinterpret_cast<const __m128i*>(LANE_GATHER.index[mask]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + units),
                       _mm_shuffle_epi8(groups[group], gather));
      units += LANE_GATHER.count[mask];
    }
  }
  if (wrong == 0) return {cut, units, true};
  // Cut short: up to the end of the last character taken.
  if (starts == 0) return {0, 0, false};
  const unsigned last = 31 - static_cast<unsigned>(__builtin_clz(starts));
  return {last + 1 + (leads >> last & 1), units, false};
}

// Stores the characters that lie whole in in[0..count) as above, up to room
// units: windows while 33 bytes and 32 units of room are left, then one by
// one. Returns the bytes taken and sets *stored to the units stored.
[[gnu::target("avx2")]] inline size_t StoreTwoByteTextAvx2(const uint8_t* in, size_t count,
                                                           uint16_t* out, size_t room,
                                                           size_t* stored) {
  size_t taken = 0;
  size_t units = 0;
  while (count - taken >= TWO_BYTE_WINDOW_READ && room - units >= TWO_BYTE_WINDOW_ROOM) {
    const TwoByteWindow window = DecodeTwoByteWindow(in + taken, out + units);
    taken += window.bytes;
    units += window.units;
    if (!window.whole) {
      *stored = units;
      return taken;
    }
  }
  size_t tailUnits = 0;
  // A character that starts before the last byte lies whole.
  const uint8_t* const stop = count - taken > 1 ? in + count - 1 : in + taken;
  taken += StoreTwoByteText(in + taken, stop, out + units, room - units, &tailUnits);
  *stored = units + tailUnits;
  return taken;
}

}  // namespace textreader
