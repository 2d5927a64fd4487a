// Vector scans for the decoders' fast paths: find how many of the next
// bytes (or 16-bit units) are plain, that is handled by the decoder in the
// one way that needs no decision beyond storing them, and store them in the
// same pass. Sixteen bytes are classified at once with SSE2, which every
// x86-64 processor has, or 32 at once with AVX2 where the processor has it
// (ByteReader::avx2, found when the reader is made); the tail is classified
// one by one with the same rule. Each scan stops at the first byte that is
// not plain and never writes beyond the limit it was given, so a caller
// passes the room left in its buffer and the bytes left in the reader's.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <bit>

namespace textreader {

// A byte class for the scans: Stops(sixteen bytes) has bit k set when byte
// k is not plain; IsPlain(byte) is the same rule for one byte.
struct Utf8PlainAscii {
  // 0x00 to 0x7F except tab, LF and CR: each one becomes a unit of its own.
  static unsigned Stops(__m128i bytes) {
    // Most blocks hold only 0x0E to 0x7F, which one signed compare finds
    // (0x80 to 0xFF are negative).
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x0D))) == 0xFFFF) return 0;
    const __m128i controls = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x09)),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0A))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0D)));
    // The sign bit marks the bytes 0x80 to 0xFF.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes, controls)));
  }
  // With a table lookup by the low four bits: the table gives back tab, LF
  // and CR at their own places and 0x80, which no byte below 0x80 equals,
  // at the others; a byte is a control stop when the lookup gives it back.
  // Bytes of 0x80 and up look up 0, never themselves, and are marked by
  // their sign bit.
  [[gnu::target("avx2")]] static unsigned Stops32(__m256i bytes) {
    constexpr char N = static_cast<char>(0x80);
    const __m256i controls = _mm256_setr_epi8(N, N, N, N, N, N, N, N, N, 0x09, 0x0A, N, N, 0x0D,
                                              N, N, N, N, N, N, N, N, N, N, N, 0x09, 0x0A, N, N,
                                              0x0D, N, N);
    const __m256i isControl = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(controls, bytes), bytes);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(bytes, isControl)));
  }
  static bool IsPlain(uint8_t byte) {
    return byte < 0x80 && byte != 0x09 && byte != 0x0A && byte != 0x0D;
  }
};

// Bytes 0x00 to 0x7F: the sign bit marks the others.
struct AsciiByte {
  static unsigned Stops(__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }
  static bool IsPlain(uint8_t byte) { return byte < 0x80; }
};

// 0xFF in each lane whose byte lies in low..high (low <= high, not the
// whole 0x00..0xFF), 0 in the others. Shifted so that low becomes -128,
// the range becomes -128 .. -128 + (high - low) and every other byte a
// value above it: one signed compare tells them apart.
inline __m128i BytesInRange(__m128i bytes, uint8_t low, uint8_t high) {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + high - low + 1)));
}

// Which vector scans a decoder's fast path uses. The AVX2 ones are compiled
// for AVX2 whatever the build's target (gnu::target) and run only from a
// decoder entry that is compiled for it too and chosen when the processor
// has it, so the rest of the module runs on any x86-64 processor.
enum class Vectors { Sse2, Avx2 };

// BytesInRange for 32 bytes.
[[gnu::target("avx2")]] inline __m256i BytesInRange32(__m256i bytes, uint8_t low, uint8_t high) {
  const __m256i shifted =
      _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + high - low + 1)), shifted);
}

// Bytes in low..high become codes equal to themselves (EBCDIC text
// 0x40-0xFE, printable 7-bit text 0x20-0x7E).
template <uint8_t low, uint8_t high>
struct ByteRange {
  static unsigned Stops(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(BytesInRange(bytes, low, high))) ^ 0xFFFFu;
  }
  [[gnu::target("avx2")]] static unsigned Stops32(__m256i bytes) {
    return ~static_cast<unsigned>(_mm256_movemask_epi8(BytesInRange32(bytes, low, high)));
  }
  static bool IsPlain(uint8_t byte) { return byte >= low && byte <= high; }
};

// Every byte but 0x00, LF and CR: stored by the line splitter.
struct LineStoredByte {
  static unsigned Stops(__m128i bytes) {
    // Most blocks hold only bytes above 0x0D.
    const __m128i floor = _mm_set1_epi8(0x0E);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, floor), bytes)) == 0xFFFF) return 0;
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0A))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0D)));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
  }
  static bool IsPlain(uint8_t byte) { return byte != 0x00 && byte != 0x0A && byte != 0x0D; }
};

inline __m128i Load16(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Sixteen bytes widened to sixteen codes at out.
inline void StoreWidened(__m128i bytes, uint16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
}

// The tails of the scans below: the bytes from i (plain up to there) to
// count, fewer than a block, are classified in the block that ends at
// count, which lies inside in[0..count) when count is a block or more; the
// stops of the bytes before i, known to be plain, are shifted out, and the
// codes of those bytes are stored again, the same. Returns the length of
// the plain prefix, count when every byte is plain.
template <typename Class>
inline size_t WidenTail16(const uint8_t* in, size_t i, size_t count, uint16_t* out) {
  const size_t from = count - 16;
  const __m128i bytes = Load16(in + from);
  StoreWidened(bytes, out + from);
  const unsigned stops = Class::Stops(bytes) >> (i - from);
  return stops != 0 ? i + static_cast<size_t>(__builtin_ctz(stops)) : count;
}

// Widens the plain prefix of in[0..count) into out[0..): returns its length.
template <typename Class>
inline size_t WidenPlainBytes(const uint8_t* in, size_t count, uint16_t* out) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = Load16(in + i);
    const unsigned stops = Class::Stops(bytes);
    // All sixteen are stored even when some are not plain: the room for
    // them is there (i + 16 <= count), and only the plain prefix is counted.
    StoreWidened(bytes, out + i);
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i < count && count >= 16) return WidenTail16<Class>(in, i, count, out);
  for (; i < count && Class::IsPlain(in[i]); ++i) out[i] = in[i];
  return i;
}

// The same as WidenPlainBytes, two blocks a step: for runs that mostly end
// within a few blocks (a line of text), half the loop tests and exits.
template <typename Class>
inline size_t WidenPlainBytesByTwoBlocks(const uint8_t* in, size_t count, uint16_t* out) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m128i first = Load16(in + i);
    const __m128i second = Load16(in + i + 16);
    const unsigned stops = Class::Stops(first) | Class::Stops(second) << 16;
    StoreWidened(first, out + i);
    StoreWidened(second, out + i + 16);
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i < count && count >= 16 && count - i < 16) return WidenTail16<Class>(in, i, count, out);
  return i + WidenPlainBytes<Class>(in + i, count - i, out + i);
}

// WidenTail16 with AVX2, for fewer than 32 bytes left.
template <typename Class>
[[gnu::target("avx2")]] inline size_t WidenTail32(const uint8_t* in, size_t i, size_t count,
                                                 uint16_t* out) {
  const size_t from = count - 32;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + from), _mm256_cvtepu8_epi16(Load16(in + from)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + from + 16),
                      _mm256_cvtepu8_epi16(Load16(in + from + 16)));
  const unsigned stops =
      Class::Stops32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + from))) >>
      (i - from);
  return stops != 0 ? i + static_cast<size_t>(__builtin_ctz(stops)) : count;
}

// WidenPlainBytes with AVX2: 32 bytes a step, the rest as above.
template <typename Class>
[[gnu::target("avx2")]] inline size_t WidenPlainBytesAvx2(const uint8_t* in, size_t count,
                                                         uint16_t* out) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const unsigned stops =
        Class::Stops32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
    // Widened from two loads of the same bytes, which is cheaper than
    // taking the halves out of the register.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu8_epi16(Load16(in + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_cvtepu8_epi16(Load16(in + i + 16)));
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i < count && count >= 32) return WidenTail32<Class>(in, i, count, out);
  return i + WidenPlainBytes<Class>(in + i, count - i, out + i);
}

// WidenPlainBytesAvx2 for a run that mostly ends within 96 bytes, a line of
// text: the first 96 are classified and stored without a branch on where
// the run ends, so that no loop exit depends on the line's length. Only a
// run of 96 plain bytes or more goes on in the loop.
template <typename Class>
[[gnu::target("avx2")]] inline size_t WidenPlainLineAvx2(const uint8_t* in, size_t count,
                                                        uint16_t* out) {
  constexpr size_t LINE_BYTES = 96;
  if (count < LINE_BYTES) return WidenPlainBytesAvx2<Class>(in, count, out);
  const __m256i* const blocks = reinterpret_cast<const __m256i*>(in);
  const uint64_t first = Class::Stops32(_mm256_loadu_si256(blocks)) |
                         uint64_t{Class::Stops32(_mm256_loadu_si256(blocks + 1))} << 32;
  // Bit 32 stands for byte 96, where the first two blocks' stops are not.
  const uint64_t last = Class::Stops32(_mm256_loadu_si256(blocks + 2)) | uint64_t{1} << 32;
  for (size_t offset = 0; offset < LINE_BYTES; offset += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + offset),
                        _mm256_cvtepu8_epi16(Load16(in + offset)));
  }
  const int inFirst = std::countr_zero(first);
  const size_t plain = static_cast<size_t>(inFirst < 64 ? inFirst : 64 + std::countr_zero(last));
  if (plain < LINE_BYTES) return plain;
  return LINE_BYTES + WidenPlainBytesAvx2<Class>(in + LINE_BYTES, count - LINE_BYTES,
                                                 out + LINE_BYTES);
}

// For each 8-bit mask of lanes: the byte shuffle that gathers those 16-bit
// lanes to the front of a register, and how many they are.
struct LaneGather {
  uint8_t index[256][16];
  uint8_t count[256];
};

constexpr LaneGather MakeLaneGather() {
  LaneGather gather{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1) == 0) continue;
      gather.index[mask][2 * n] = static_cast<uint8_t>(2 * lane);
      gather.index[mask][2 * n + 1] = static_cast<uint8_t>(2 * lane + 1);
      ++n;
    }
    gather.count[mask] = static_cast<uint8_t>(n);
    for (unsigned k = 2 * n; k < 16; ++k) gather.index[mask][k] = 0x80;  // a zero byte
  }
  return gather;
}

alignas(16) inline constexpr LaneGather LANE_GATHER = MakeLaneGather();

// The widening scan of the given vectors.
template <typename Class, Vectors vectors>
inline size_t WidenPlain(const uint8_t* in, size_t count, uint16_t* out) {
  if constexpr (vectors == Vectors::Avx2) return WidenPlainBytesAvx2<Class>(in, count, out);
  return WidenPlainBytes<Class>(in, count, out);
}

// Copies the plain prefix of in[0..count) to out[0..): returns its length.
template <typename Class>
inline size_t CopyPlainBytes(const uint8_t* in, size_t count, uint8_t* out) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = Load16(in + i);
    const unsigned stops = Class::Stops(bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i < count && count >= 16) {
    // The tail in the block that ends at count, as in WidenTail16.
    const size_t from = count - 16;
    const __m128i bytes = Load16(in + from);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + from), bytes);
    const unsigned stops = Class::Stops(bytes) >> (i - from);
    return stops != 0 ? i + static_cast<size_t>(__builtin_ctz(stops)) : count;
  }
  for (; i < count && Class::IsPlain(in[i]); ++i) out[i] = in[i];
  return i;
}

// Length of the plain prefix of in[0..count), scanned as the two above.
template <typename Class>
inline size_t PlainPrefixLength(const uint8_t* in, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const unsigned stops = Class::Stops(Load16(in + i));
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i < count && count >= 16) {
    const size_t from = count - 16;
    const unsigned stops = Class::Stops(Load16(in + from)) >> (i - from);
    return stops != 0 ? i + static_cast<size_t>(__builtin_ctz(stops)) : count;
  }
  while (i < count && Class::IsPlain(in[i])) ++i;
  return i;
}

// The unit whose two bytes start at bytes, in the given byte order.
template <bool bigEndian>
inline uint16_t UnitAt(const uint8_t* bytes) {
  return static_cast<uint16_t>(bigEndian ? bytes[0] << 8 | bytes[1] : bytes[1] << 8 | bytes[0]);
}

// UTF-16 units that are plain text: everything but tab, LF, CR, U+2028,
// U+2029, U+FEFF, U+FDD0 to U+FDEF and the surrogates.
inline bool IsPlainUtf16Unit(uint16_t unit) {
  if (unit == 0x09 || unit == 0x0A || unit == 0x0D) return false;
  if ((unit & 0xFFFE) == 0x2028 || unit == 0xFEFF) return false;
  if (static_cast<uint16_t>(unit - 0xFDD0) <= 0x1F) return false;
  return (unit & 0xF800) != 0xD800;
}

// Eight units from sixteen bytes in the given byte order.
template <bool bigEndian>
inline __m128i LoadUtf16Units(const uint8_t* in) {
  const __m128i units = Load16(in);
  return bigEndian ? _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8)) : units;
}

// A cheap test true for every unit that is not plain and for a few that
// are: below 0x0E, at least 0xD800, or U+2028/U+2029. Adding 0x7FF2 moves
// 0x0E..0xD7FF to the signed values up to 0x57F1 and all others above it,
// so one signed compare finds both ends.
inline __m128i MaybeNotPlainUtf16(__m128i units) {
  const __m128i ends =
      _mm_cmpgt_epi16(_mm_add_epi16(units, _mm_set1_epi16(0x7FF2)), _mm_set1_epi16(0x57F1));
  const __m128i separators =
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFFFE))),
                      _mm_set1_epi16(0x2028));
  return _mm_or_si128(ends, separators);
}

// The units that are not plain, as IsPlainUtf16Unit decides.
inline __m128i NotPlainUtf16(__m128i units) {
  const __m128i controls = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x09)),
                   _mm_cmpeq_epi16(units, _mm_set1_epi16(0x0A))),
      _mm_cmpeq_epi16(units, _mm_set1_epi16(0x0D)));
  const __m128i separators = _mm_or_si128(
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFFFE))),
                      _mm_set1_epi16(0x2028)),
      _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(0xFEFF))));
  // U+FDD0 to U+FDEF: shifted down by 0xFDD0, at most 0x1F.
  const __m128i shifted = _mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(0xFDD0)));
  const __m128i nonCharacters =
      _mm_cmpeq_epi16(_mm_subs_epu16(shifted, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
  const __m128i surrogates =
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))),
                      _mm_set1_epi16(static_cast<short>(0xD800)));
  return _mm_or_si128(_mm_or_si128(controls, separators), _mm_or_si128(nonCharacters, surrogates));
}

// Bit k set for unit k of sixteen (two blocks of eight) that is marked:
// packing the 16-bit lanes of 0 and -1 to bytes keeps them 0 and -1.
inline unsigned MarkedUnits(__m128i first, __m128i second) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(first, second)));
}

// The full test of sixteen units, which the scans need only where the
// cheap one marks a plain unit first. Kept out of line so that the scan
// loop does not hold its many constants in registers.
[[gnu::noinline]] inline unsigned NotPlainUtf16Units(__m128i first, __m128i second) {
  return MarkedUnits(NotPlainUtf16(first), NotPlainUtf16(second));
}

// Stores the plain prefix of the units in in[0..2 * count) into out[0..),
// reading each unit's bytes in the given order: returns its length.
// Sixteen units are tested at once, by the cheap test first; every block is
// stored whole while the room for it is there, and only the plain prefix is
// counted. Without store, only the length is found and out is not used.
template <bool bigEndian, bool store = true>
inline size_t StorePlainUtf16Units(const uint8_t* in, size_t count, uint16_t* out) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i first = LoadUtf16Units<bigEndian>(in + 2 * i);
    const __m128i second = LoadUtf16Units<bigEndian>(in + 2 * i + 16);
    if constexpr (store) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), second);
    }
    const unsigned maybe = MarkedUnits(MaybeNotPlainUtf16(first), MaybeNotPlainUtf16(second));
    if (maybe == 0) continue;
    // The first unit that is not plain is marked too, so it is the first
    // marked one unless that one is plain. Mostly it is a line end, and
    // one look at it saves the full test.
    const size_t marked = i + static_cast<size_t>(__builtin_ctz(maybe));
    if (!IsPlainUtf16Unit(UnitAt<bigEndian>(in + 2 * marked))) return marked;
    const unsigned stops = NotPlainUtf16Units(first, second);
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i + 8 <= count) {
    const __m128i units = LoadUtf16Units<bigEndian>(in + 2 * i);
    if constexpr (store) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), units);
    const unsigned stops = NotPlainUtf16Units(units, _mm_setzero_si128());
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
    i += 8;
  }
  for (; i < count; ++i) {
    const uint16_t unit = UnitAt<bigEndian>(in + 2 * i);
    if (!IsPlainUtf16Unit(unit)) break;
    if constexpr (store) out[i] = unit;
  }
  return i;
}

// MaybeNotPlainUtf16 for sixteen units.
[[gnu::target("avx2")]] inline __m256i MaybeNotPlainUtf16x16(__m256i units) {
  const __m256i ends = _mm256_cmpgt_epi16(_mm256_add_epi16(units, _mm256_set1_epi16(0x7FF2)),
                                          _mm256_set1_epi16(0x57F1));
  const __m256i separators = _mm256_cmpeq_epi16(
      _mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xFFFE))),
      _mm256_set1_epi16(0x2028));
  return _mm256_or_si256(ends, separators);
}

// StorePlainUtf16Units with AVX2: sixteen units in one register a step, the
// rest as above. The compare masks have two bits per unit.
template <bool bigEndian, bool store = true>
[[gnu::target("avx2")]] inline size_t StorePlainUtf16UnitsAvx2(const uint8_t* in, size_t count,
                                                              uint16_t* out) {
  // Swaps the two bytes of each unit.
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                        3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
    if constexpr (bigEndian) units = _mm256_shuffle_epi8(units, swap);
    if constexpr (store) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), units);
    const unsigned maybe =
        static_cast<unsigned>(_mm256_movemask_epi8(MaybeNotPlainUtf16x16(units)));
    if (maybe == 0) continue;
    // As above: mostly the first marked unit is the line end.
    const size_t marked = i + static_cast<size_t>(__builtin_ctz(maybe)) / 2;
    if (!IsPlainUtf16Unit(UnitAt<bigEndian>(in + 2 * marked))) return marked;
    const unsigned stops = NotPlainUtf16Units(_mm256_castsi256_si128(units),
                                              _mm256_extracti128_si256(units, 1));
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  return i + StorePlainUtf16Units<bigEndian, store>(in + 2 * i, count - i, out + i);
}

// How many of the units in blocks of sixteen bytes (eight units each, in
// the given byte order) lie in low..high; at most 4095 blocks.
template <bool bigEndian>
inline unsigned CountUnitsInRange(const uint8_t* in, size_t blocks, uint16_t low,
                                  uint16_t high) {
  // Each lane counts down by one for each unit inside (the compare gives -1).
  __m128i counts = _mm_setzero_si128();
  for (size_t block = 0; block < blocks; ++block) {
    const __m128i units = LoadUtf16Units<bigEndian>(in + 16 * block);
    const __m128i shifted = _mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(low)));
    const __m128i inside = _mm_cmpeq_epi16(
        _mm_subs_epu16(shifted, _mm_set1_epi16(static_cast<short>(high - low))),
        _mm_setzero_si128());
    counts = _mm_sub_epi16(counts, inside);
  }
  // Sum of the eight lanes.
  counts = _mm_madd_epi16(counts, _mm_set1_epi16(1));
  counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, _MM_SHUFFLE(1, 0, 3, 2)));
  counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<unsigned>(_mm_cvtsi128_si32(counts));
}

// Whether a unit in blocks of sixteen bytes (eight units each, in the
// given byte order) lies in U+0400 to U+07FF, the units whose top six bits
// are 000001: when none does, none lies in U+0590 to U+06FF either. The
// top bits are found where they stand in memory, so no bytes are swapped.
template <bool bigEndian>
inline bool ContainsUnitsFrom0400To07FF(const uint8_t* in, size_t blocks) {
  __m128i found = _mm_setzero_si128();
  for (size_t block = 0; block < blocks; ++block) {
    const __m128i units = Load16(in + 16 * block);
    // Read as little-endian lanes, a big-endian unit has its high byte low.
    const __m128i top = bigEndian ? _mm_and_si128(units, _mm_set1_epi16(0x00FC))
                                  : _mm_srli_epi16(units, 10);
    found = _mm_or_si128(found, _mm_cmpeq_epi16(top, _mm_set1_epi16(bigEndian ? 0x04 : 0x01)));
  }
  return _mm_movemask_epi8(found) != 0;
}

// Whether in[0..count) holds a byte of D6 to DB or E0: the lead bytes whose
// sequences of two or three bytes can decode to U+0590 to U+06FF. With
// longLeadsToo, also a byte of F0 to FD, a lead of four to six bytes.
template <bool longLeadsToo = false>
inline bool ContainsRightToLeftLeads(const uint8_t* in, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = Load16(in + i);
    __m128i leads = _mm_or_si128(BytesInRange(bytes, 0xD6, 0xDB),
                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xE0))));
    if (longLeadsToo) leads = _mm_or_si128(leads, BytesInRange(bytes, 0xF0, 0xFD));
    if (_mm_movemask_epi8(leads) != 0) return true;
  }
  for (; i < count; ++i) {
    if ((in[i] >= 0xD6 && in[i] <= 0xDB) || in[i] == 0xE0) return true;
    if (longLeadsToo && in[i] >= 0xF0 && in[i] <= 0xFD) return true;
  }
  return false;
}

}  // namespace textreader
