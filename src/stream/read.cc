// VwStreamRead: tells the host a read begins, decides whether the document
// is written right to left, and hands it to the decoder of its encoding.
#include <stdint.h>

#include "boundary/output_calls.h"
#include "decoders/byte_runs.h"
#include "decoders/decoders.h"
#include "decoders/utf8_sequence.h"
#include "input/byte_reader.h"
#include "stream/charsets.h"
#include "stream/right_to_left.h"
#include "textreader/textreader.h"

namespace textreader {

namespace {

// A sample takes at most this many characters (UTF-8) or code units (UTF-16)
// from the reader position, and says right-to-left when more than half of
// them lie in the Hebrew and Arabic blocks.
constexpr uint16_t RTL_SAMPLE_LIMIT = 200;
constexpr uint32_t RTL_FIRST = 0x0590;
constexpr uint32_t RTL_LAST = 0x06FF;

constexpr bool IsRightToLeftCharacter(uint32_t character) {
  return character >= RTL_FIRST && character <= RTL_LAST;
}

// hits * 100 / count > 50, in integer division; an empty sample says no.
constexpr bool SampleSaysRightToLeft(uint16_t count, uint16_t hits) {
  return count != 0 && hits * 100 / count > 50;
}

// Returns the reader to where a sample began. The 32-bit recorded position
// serves up to 4 GiB; beyond, the relative give-back is the exact one.
void ReturnTo(ByteReader* reader, int64_t start) {
  if (start <= INT64_C(0xFFFFFFFF)) {
    ReaderSeek(reader, static_cast<int32_t>(static_cast<uint32_t>(start)), SEEK_FROM_START);
  } else {
    ReaderSeek(reader, static_cast<int32_t>(start - ReaderPosition(reader)), SEEK_RELATIVE);
  }
}

// Takes one character into a sample, decoded as the UTF-8 decoder does; only
// sequences of at most three bytes can hit. False at the end of the input.
bool SampleUtf8Character(ByteReader* reader, uint16_t* count, uint16_t* hits) {
  const int lead = ReaderNextByte(reader);
  if (lead == END_OF_INPUT) return false;
  const Utf8Sequence sequence = ReadUtf8Sequence(reader, lead);
  if (sequence.length <= 3 && IsRightToLeftCharacter(sequence.value)) ++*hits;
  ++*count;
  return true;
}

// Takes one code unit into a sample, in the document's byte order; an odd
// last byte is not counted. False at the end of the input.
bool SampleUtf16Unit(ByteReader* reader, bool bigEndian, uint16_t* count, uint16_t* hits) {
  const int first = ReaderNextByte(reader);
  const int second = first == END_OF_INPUT ? END_OF_INPUT : ReaderNextByte(reader);
  if (second == END_OF_INPUT) return false;
  const uint32_t unit = bigEndian ? first << 8 | second : second << 8 | first;
  if (IsRightToLeftCharacter(unit)) ++*hits;
  ++*count;
  return true;
}

// Takes the whole blocks of eight units that the reader's buffer holds
// into a sample, as far as its limit allows, eight at a time as the unit
// by unit step takes them. False when there is no such block.
bool TakeUtf16Blocks(ByteReader* reader, bool bigEndian, uint16_t* count, uint16_t* hits) {
  const size_t buffered = ReaderBuffered(reader) / 16;
  const size_t wanted = (RTL_SAMPLE_LIMIT - *count) / 8;
  const size_t blocks = buffered < wanted ? buffered : wanted;
  if (blocks == 0) return false;
  const uint8_t* in = ReaderCursor(reader);
  const unsigned inside = bigEndian ? CountUnitsInRange<true>(in, blocks, RTL_FIRST, RTL_LAST)
                                    : CountUnitsInRange<false>(in, blocks, RTL_FIRST, RTL_LAST);
  *hits = static_cast<uint16_t>(*hits + inside);
  *count = static_cast<uint16_t>(*count + 8 * blocks);
  ReaderSkip(reader, static_cast<uint32_t>(16 * blocks));
  return true;
}

// The sample's answer is settled before its end once 100 characters missed
// (at most 100 of at most 200 can then hit: no more than half) or 102 hit
// (102 of 200 is already 51 %). Deciding there gives the same answer as
// taking the whole sample, wherever the input ends.
constexpr uint16_t MISSES_THAT_SAY_NO = RTL_SAMPLE_LIMIT / 2;
constexpr uint16_t HITS_THAT_SAY_YES = RTL_SAMPLE_LIMIT / 2 + 2;

enum class Answer { No, Yes, Open };

// How far a sample got in the reader's buffer: characters or units taken,
// hits among them, and the bytes they took.
struct SampleProgress {
  uint16_t count = 0;
  uint16_t hits = 0;
  uint32_t bytes = 0;
};

Answer Settled(uint16_t count, uint16_t hits) {
  if (count - hits >= MISSES_THAT_SAY_NO) return Answer::No;
  if (hits >= HITS_THAT_SAY_YES) return Answer::Yes;
  if (count == RTL_SAMPLE_LIMIT) return SampleSaysRightToLeft(count, hits) ? Answer::Yes : Answer::No;
  return Answer::Open;
}

// Blocks of a UTF-8 sample that hold only ASCII characters, sequences of a
// lead byte 0xC0 to 0xDF and one continuation byte, and sequences of a lead
// byte 0xE1 to 0xEF and two continuation bytes, each laid out as such: the
// sample takes every lead's bytes whatever they are, so in such a block
// its characters start exactly at the bytes that are no continuation
// bytes. Three-byte sequences after 0xE1 to 0xEF decode to U+1000 or more
// and never hit; 0xE0, which may, and the leads of four bytes and more cut
// the block. A lead whose sequence ends beyond the block is left to the
// step after it. Blocks of two-byte text alone (threeByte false), where
// every lead from 0xE0 up cuts them, leave out the work of the others.
//
// The masks of such a block, bit k for byte k (and the byte after it): 0x80
// or above (high); 0xC0 or above, or below 0x80 (fromC0: the leads and
// ASCII); 0xE0 or above, or below 0x80 (fromE0: the three-byte leads and
// up, and ASCII); 0xE0, 0xF0 or above, or below 0x80 (cutsOrAscii, only
// made for threeByte); a lead whose two-byte sequence hits, D7 to DB or D6
// before 0x90 and up (hitLeads).
struct SampleMasks {
  uint64_t high;
  uint64_t fromC0;
  uint64_t fromE0;
  uint64_t cutsOrAscii;
  uint64_t hitLeads;
};

// What a block of size bytes (16, 32 or 64; all has its bits) holds for the
// sample: the bytes taken (fewer than size when a lead's sequence ends
// beyond it; 0 when it holds anything else), and the characters that start
// in them and the hits among those, as bits.
struct SampleBlockLayout {
  uint32_t bytes;
  uint64_t starts;
  uint64_t hits;
};

template <bool threeByte>
inline SampleBlockLayout SampleBlockLayoutOf(const SampleMasks& m, uint64_t all, uint32_t size) {
  const uint64_t leads = m.high & m.fromC0;
  const uint64_t threeByteLeads = threeByte ? leads & m.fromE0 : 0;
  const uint64_t twoByteLeads = leads & ~m.fromE0;
  const uint64_t continuations = m.high & ~m.fromC0;
  const uint64_t expected = twoByteLeads << 1 | threeByteLeads << 1 | threeByteLeads << 2;
  const uint64_t cuts = m.high & (threeByte ? m.cutsOrAscii : m.fromE0);
  if (((cuts | (continuations ^ expected)) & all) != 0) return {0, 0, 0};
  // The continuation bytes of a sequence that ends beyond the block lie
  // beyond all: such a lead stands in the last byte or, of three bytes, in
  // one of the last two (at most one of them can).
  const uint64_t last = uint64_t{1} << (size - 1);
  const uint64_t tail = (twoByteLeads & last) | (threeByteLeads & (last | last >> 1));
  const uint64_t taken = tail == 0 ? all : (tail & (0 - tail)) - 1;
  return {tail == 0 ? size : static_cast<uint32_t>(__builtin_ctzll(tail)),
          ~continuations & taken, m.hitLeads & taken};
}

// A block's bytes, characters and hits.
struct SampleBlock {
  uint32_t bytes;
  uint32_t characters;
  uint32_t hits;
};

// The bits set in each byte value: the module is built for any x86-64
// processor, where a population count is a call to the compiler's library.
struct BitCounts {
  uint8_t of[256];
};
constexpr BitCounts MakeBitCounts() {
  BitCounts counts{};
  for (unsigned byte = 1; byte < 256; ++byte) {
    counts.of[byte] = static_cast<uint8_t>(counts.of[byte >> 1] + (byte & 1));
  }
  return counts;
}
constexpr BitCounts BIT_COUNTS = MakeBitCounts();

uint32_t BitsIn16(uint64_t bits) {
  return BIT_COUNTS.of[bits & 0xFF] + BIT_COUNTS.of[bits >> 8 & 0xFF];
}

// Sixteen bytes of a sample (and the byte after them) with SSE2.
template <bool threeByte>
SampleBlock SampleBlock16(const uint8_t* in) {
  const __m128i bytes = Load16(in);
  const __m128i next = Load16(in + 1);
  // As signed bytes 0xC0 to 0xFF are -64 to -1 and 0x00 to 0x7F positive.
  const auto maskOf = [](__m128i lanes) {
    return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(lanes))};
  };
  const __m128i d6High = _mm_and_si128(
      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xD6))),
      _mm_cmpgt_epi8(next, _mm_set1_epi8(-0x71)));  // 0x90 and up
  const SampleMasks masks{
      maskOf(bytes), maskOf(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-0x41))),
      maskOf(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-0x21))),
      threeByte ? maskOf(_mm_or_si128(
                      _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-0x11)),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xE0)))))
                : 0,
      maskOf(_mm_or_si128(BytesInRange(bytes, 0xD7, 0xDB), d6High))};
  const SampleBlockLayout layout = SampleBlockLayoutOf<threeByte>(masks, 0xFFFF, 16);
  return {layout.bytes, BitsIn16(layout.starts), BitsIn16(layout.hits)};
}

[[gnu::target("avx2")]] inline uint64_t MaskOf32(__m256i lanes) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(lanes))};
}

// The masks of 32 bytes with AVX2, in the low 32 bits of each.
template <bool threeByte>
[[gnu::target("avx2")]] inline SampleMasks SampleMasks32(const uint8_t* in) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
  const __m256i d6High =
      _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xD6))),
                       _mm256_cmpgt_epi8(next, _mm256_set1_epi8(-0x71)));  // 0x90 and up
  return {MaskOf32(bytes), MaskOf32(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-0x41))),
          MaskOf32(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-0x21))),
          threeByte ? MaskOf32(_mm256_or_si256(
                          _mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-0x11)),
                          _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xE0)))))
                    : 0,
          MaskOf32(_mm256_or_si256(BytesInRange32(bytes, 0xD7, 0xDB), d6High))};
}

// The masks of 64 bytes, two of 32 joined.
template <bool threeByte>
[[gnu::target("avx2")]] inline SampleMasks SampleMasks64(const uint8_t* in) {
  const SampleMasks low = SampleMasks32<threeByte>(in);
  const SampleMasks high = SampleMasks32<threeByte>(in + 32);
  return {low.high | high.high << 32, low.fromC0 | high.fromC0 << 32,
          low.fromE0 | high.fromE0 << 32, low.cutsOrAscii | high.cutsOrAscii << 32,
          low.hitLeads | high.hitLeads << 32};
}

[[gnu::target("avx2,popcnt")]] inline SampleBlock CountedBlock(const SampleBlockLayout& layout) {
  return {layout.bytes, static_cast<uint32_t>(__builtin_popcountll(layout.starts)),
          static_cast<uint32_t>(__builtin_popcountll(layout.hits))};
}

// A block of 64 or 32 bytes with AVX2.
template <bool threeByte, uint32_t size>
[[gnu::target("avx2,popcnt")]] inline SampleBlock SampleBlockAvx2(const uint8_t* in) {
  if constexpr (size == 64) {
    const SampleMasks masks = SampleMasks64<threeByte>(in);
    return CountedBlock(SampleBlockLayoutOf<threeByte>(masks, ~uint64_t{0}, 64));
  } else {
    const SampleMasks masks = SampleMasks32<threeByte>(in);
    return CountedBlock(SampleBlockLayoutOf<threeByte>(masks, 0xFFFFFFFFu, 32));
  }
}

// Blocks of size bytes with AVX2, for as long as they hold only such text,
// the sample's limit leaves room for as many more characters and the
// answer is open: taking on after it settled would not change it, but it
// would cost. Blocks of two-byte text take three-byte text too (threeByte)
// from the first block they cannot take on; a block that neither can take
// ends the step. Moves at on and adds to characters and hits.
template <uint32_t size>
[[gnu::target("avx2,popcnt")]] inline void TakeBlocksOf(const uint8_t** at, const uint8_t* end,
                                                        uint32_t* characters, uint32_t* hits,
                                                        bool* threeByte) {
  while (end - *at > size && *characters <= RTL_SAMPLE_LIMIT - size &&
         *characters - *hits < MISSES_THAT_SAY_NO && *hits < HITS_THAT_SAY_YES) {
    const SampleBlock block = *threeByte ? SampleBlockAvx2<true, size>(*at)
                                         : SampleBlockAvx2<false, size>(*at);
    if (block.bytes == 0) {
      if (*threeByte) return;
      *threeByte = true;
      continue;
    }
    *at += block.bytes;
    *characters += block.characters;
    *hits += block.hits;
  }
}

// Blocks of 64 and then 32 bytes with AVX2 (TakeBlocksOf), two-byte text
// first unless the first byte leads three. Moves in on and adds to count
// and hits; takes nothing from a block it cannot take.
[[gnu::target("avx2,popcnt")]] void TakeSampleBlocks(const uint8_t** in, const uint8_t* end,
                                                     uint16_t* count, uint16_t* hits) {
  const uint8_t* at = *in;
  uint32_t characters = *count;
  uint32_t hit = *hits;
  bool threeByte = (*at & 0xF0) == 0xE0;
  TakeBlocksOf<64>(&at, end, &characters, &hit, &threeByte);
  TakeBlocksOf<32>(&at, end, &characters, &hit, &threeByte);
  *in = at;
  *count = static_cast<uint16_t>(characters);
  *hits = static_cast<uint16_t>(hit);
}

// ContainsRightToLeftLeads for count bytes, at least 32, with AVX2 32 bytes
// a step; the last step overlaps the one before it, so no byte beyond count
// is looked at. Right-to-left text has such leads from its start, so the
// first step may answer alone; after it, East Asian text, which has none,
// runs the steps without a branch between them.
template <bool longLeadsToo>
[[gnu::target("avx2")]] inline __m256i LeadsIn32(const uint8_t* at) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i leads = _mm256_or_si256(
      BytesInRange32(bytes, 0xD6, 0xDB),
      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xE0))));
  return longLeadsToo ? _mm256_or_si256(leads, BytesInRange32(bytes, 0xF0, 0xFD)) : leads;
}

template <bool longLeadsToo>
[[gnu::target("avx2")]] inline bool ContainsRightToLeftLeads32(const uint8_t* in, size_t count) {
  __m256i found = LeadsIn32<longLeadsToo>(in);
  if (_mm256_testz_si256(found, found) == 0) return true;
  for (size_t i = 32; i < count; i += 32) {
    const uint8_t* const at = i + 32 <= count ? in + i : in + count - 32;
    found = _mm256_or_si256(found, LeadsIn32<longLeadsToo>(at));
  }
  return _mm256_testz_si256(found, found) == 0;
}

// Whether the buffered bytes from in settle the sample as no: no lead byte
// that can hit stands where the misses still needed lie (see the loop
// below), in three times as many bytes as misses needed when none of them
// is a lead of four bytes or more, else in six times as many.
// With AVX2 (near at least 32), a lead that can hit among the first 32
// bytes, as right-to-left text has, answers at once: the far bytes hold it
// too.
[[gnu::target("avx2")]] inline bool NoLeadCanHitAvx2(const uint8_t* in, size_t buffered,
                                                     size_t near, size_t far) {
  if (buffered < near) return false;
  const __m256i first = LeadsIn32<false>(in);
  if (_mm256_testz_si256(first, first) == 0) return false;
  return !ContainsRightToLeftLeads32<true>(in, near) ||
         (buffered >= far && !ContainsRightToLeftLeads32<false>(in, far));
}

template <bool avx2>
bool NoLeadCanHit(const uint8_t* in, size_t buffered, size_t missesNeeded) {
  const size_t near = 3 * missesNeeded;
  const size_t far = 6 * missesNeeded;
  if constexpr (avx2) {
    if (near >= 32) return NoLeadCanHitAvx2(in, buffered, near, far);
  }
  return (buffered >= near && !ContainsRightToLeftLeads<true>(in, near)) ||
         (buffered >= far && !ContainsRightToLeftLeads(in, far));
}

// The bytes of 0x80 and up among the 32 at at, as bits.
[[gnu::target("avx2")]] inline uint32_t HighBits32(const uint8_t* at) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))));
}

// PlainPrefixLength<AsciiByte> with AVX2, 32 bytes a step.
[[gnu::target("avx2")]] inline size_t AsciiPrefixLength32(const uint8_t* in, size_t count) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint32_t high = HighBits32(in + i);
    if (high != 0) return i + static_cast<size_t>(__builtin_ctz(high));
  }
  if (i == count) return count;
  if (count < 32) return PlainPrefixLength<AsciiByte>(in, count);
  // The tail in the block that ends at count.
  const size_t from = count - 32;
  const uint32_t high = HighBits32(in + from) >> (i - from);
  return high != 0 ? i + static_cast<size_t>(__builtin_ctz(high)) : count;
}

// Bytes a buffer must hold for the buffered sample to take over again after
// a character read through the reader.
constexpr uint32_t RESUME_IN_BUFFER = 16;

// The fast UTF-8 sample: the answer from the bytes already in the reader's
// buffer, read in place (the reader does not move), with runs of ASCII,
// which never hit, counted sixteen at a time. Open when the buffer ends
// before the answer is settled; the byte-by-byte sample then decides.
// progress comes in with the characters and hits of the sample so far (none
// at its start) and goes out with those taken here added and the bytes
// they took from the cursor on. With avx2, text in blocks is taken 64 or
// 32 bytes at a time where the sample's limit leaves room for as many more
// characters, and the lead bytes that can hit are looked for 32 at a time.
template <bool avx2>
Answer Utf8SampleFromBuffer(const ByteReader* reader, SampleProgress* progress) {
  const uint8_t* const start = ReaderCursor(reader);
  const uint8_t* in = start;
  const uint8_t* const end = in + ReaderBuffered(reader);
  uint16_t count = progress->count;
  uint16_t hits = progress->hits;
  bool leadsLookedFor = false;
  // Two-byte text (Hebrew, Arabic, Cyrillic) and three-byte text (East
  // Asian) sixteen bytes at a time, or 64 and 32 with AVX2, its ASCII
  // spaces and marks among them.
  const auto takeBlock = [&in, end, &count, &hits] {
    if constexpr (avx2) {
      const uint8_t* const before = in;
      TakeSampleBlocks(&in, end, &count, &hits);
      if (in != before) return true;
    }
    if (end - in <= 16 || count > RTL_SAMPLE_LIMIT - 16) return false;
    // As the blocks of 64 and 32 bytes choose: two-byte text first.
    SampleBlock block = {0, 0, 0};
    if ((*in & 0xF0) != 0xE0) block = SampleBlock16<false>(in);
    if (block.bytes == 0) block = SampleBlock16<true>(in);
    if (block.bytes == 0) return false;
    in += block.bytes;
    count = static_cast<uint16_t>(count + block.characters);
    hits = static_cast<uint16_t>(hits + block.hits);
    return true;
  };
  for (;;) {
    const Answer answer = Settled(count, hits);
    if (answer != Answer::Open || in == end) {
      *progress = {count, hits, static_cast<uint32_t>(in - start)};
      return answer;
    }
    // Once right-to-left text has come, its blocks go first, spaces and
    // all; ASCII text, which never hits, is counted faster below.
    if (hits != 0 && takeBlock()) continue;
    if (*in < 0x80) {
      // Up to the miss that settles the answer, and no further than the sample.
      const size_t toSettle = MISSES_THAT_SAY_NO - (count - hits);
      const size_t toLimit = RTL_SAMPLE_LIMIT - count;
      size_t wanted = toSettle < toLimit ? toSettle : toLimit;
      if (wanted > static_cast<size_t>(end - in)) wanted = static_cast<size_t>(end - in);
      size_t ascii;
      if constexpr (avx2) {
        ascii = AsciiPrefixLength32(in, wanted);
      } else {
        ascii = PlainPrefixLength<AsciiByte>(in, wanted);
      }
      in += ascii;
      count = static_cast<uint16_t>(count + ascii);
      continue;
    }
    if (!leadsLookedFor && hits == 0) {
      // A hit needs a lead byte of D6 to DB (two bytes, U+0580 to U+06FF)
      // or E0 (three bytes, up to U+0FFF); no other lead yields a value in
      // the range in at most three bytes. A character takes at most six
      // bytes, so the misses still needed lie in six times as many bytes:
      // when none of these is such a byte, in whatever position, they are
      // all misses and the answer is no. Looked for once, at the first
      // byte that is not ASCII; ASCII alone settles the sample sooner.
      // Without a lead of four or more bytes among them, the characters
      // take at most three bytes each, so a window half as long will do.
      leadsLookedFor = true;
      const size_t missesNeeded = MISSES_THAT_SAY_NO - count;
      const size_t buffered = static_cast<size_t>(end - in);
      if (NoLeadCanHit<avx2>(in, buffered, missesNeeded)) {
        *progress = {count, hits, static_cast<uint32_t>(in - start)};
        return Answer::No;
      }
    }
    if (takeBlock()) continue;
    if (*in > 0xE0 && *in <= 0xEF && end - in >= 3) {
      // Three bytes after E1 to EF give U+1000 or more: a miss.
      in += 3;
      ++count;
      continue;
    }
    const uint8_t length = TextInit[8 + (*in - 0x80)];
    const size_t taken = length == 0 ? 1 : length;
    if (static_cast<size_t>(end - in) < taken) {
      *progress = {count, hits, static_cast<uint32_t>(in - start)};
      return Answer::Open;
    }
    uint32_t value = *in & TextInit[length];
    for (size_t i = 1; i < taken; ++i) value = value << 6 | (in[i] & 0x3F);
    if (length <= 3 && IsRightToLeftCharacter(value)) ++hits;
    ++count;
    in += taken;
  }
}

// The sample with its AVX2 blocks and every step inlined, compiled for
// AVX2; run only where the processor has it.
[[gnu::target("avx2,popcnt"), gnu::flatten]] Answer Utf8SampleFromBufferAvx2(
    const ByteReader* reader, SampleProgress* progress) {
  return Utf8SampleFromBuffer<true>(reader, progress);
}

// The fast UTF-16 sample, eight units at a time from the reader's buffer:
// first the 104 units that settle a sample without right-to-left text,
// then, if it is still open, up to the sample's 200. Taking more units than
// the point where the answer settled does not change it, as long as the
// sample's limit is kept. Most text has no unit near the right-to-left
// blocks at all, which a quicker test than counting tells: 104 misses.
template <bool bigEndian>
Answer Utf16SampleFromBuffer(const ByteReader* reader, SampleProgress* progress) {
  constexpr size_t FIRST_BLOCKS = (MISSES_THAT_SAY_NO + 7) / 8;
  constexpr size_t ALL_BLOCKS = RTL_SAMPLE_LIMIT / 8;
  static_assert(RTL_SAMPLE_LIMIT % 8 == 0);
  const uint8_t* const in = ReaderCursor(reader);
  const size_t buffered = ReaderBuffered(reader) / 16;
  if (buffered >= FIRST_BLOCKS && !ContainsUnitsFrom0400To07FF<bigEndian>(in, FIRST_BLOCKS)) {
    *progress = {static_cast<uint16_t>(8 * FIRST_BLOCKS), 0,
                 static_cast<uint32_t>(16 * FIRST_BLOCKS)};
    return Answer::No;
  }
  size_t blocks = buffered < FIRST_BLOCKS ? buffered : FIRST_BLOCKS;
  uint16_t hits = static_cast<uint16_t>(CountUnitsInRange<bigEndian>(in, blocks, RTL_FIRST, RTL_LAST));
  uint16_t count = static_cast<uint16_t>(8 * blocks);
  Answer answer = Settled(count, hits);
  *progress = {count, hits, static_cast<uint32_t>(16 * blocks)};
  if (answer != Answer::Open || blocks < FIRST_BLOCKS) return answer;
  blocks = buffered < ALL_BLOCKS ? buffered : ALL_BLOCKS;
  hits = static_cast<uint16_t>(hits + CountUnitsInRange<bigEndian>(in + 16 * FIRST_BLOCKS,
                                                                  blocks - FIRST_BLOCKS,
                                                                  RTL_FIRST, RTL_LAST));
  count = static_cast<uint16_t>(8 * blocks);
  *progress = {count, hits, static_cast<uint32_t>(16 * blocks)};
  return Settled(count, hits);
}

}  // namespace

// Characters decoded as the UTF-8 decoder does; only sequences of at most
// three bytes can hit.
bool Utf8SampleIsRightToLeftReference(ByteReader* reader) {
  const int64_t start = ReaderPosition(reader);
  uint16_t count = 0;
  uint16_t hits = 0;
  while (count < RTL_SAMPLE_LIMIT && SampleUtf8Character(reader, &count, &hits)) {
  }
  ReturnTo(reader, start);
  return SampleSaysRightToLeft(count, hits);
}

// Code units in the document's byte order, each by itself (surrogates are
// not paired); an odd last byte is not counted.
bool Utf16SampleIsRightToLeftReference(ByteReader* reader, bool bigEndian) {
  const int64_t start = ReaderPosition(reader);
  uint16_t count = 0;
  uint16_t hits = 0;
  while (count < RTL_SAMPLE_LIMIT && SampleUtf16Unit(reader, bigEndian, &count, &hits)) {
  }
  ReturnTo(reader, start);
  return SampleSaysRightToLeft(count, hits);
}

// An answer settled inside the buffer needs no reading: the reader stays
// where it is, as the byte-by-byte sample leaves it after its return. An
// open one goes on through the reader after the bytes already taken, one
// character or unit at a time as the byte-by-byte sample takes them, and
// returns the reader to where the sample began.
// A character that crosses into the next buffer is read through the
// reader, and the buffered sample goes on in the new buffer after it.
bool Utf8SampleIsRightToLeft(ByteReader* reader) {
  const auto fromBuffer = [reader](SampleProgress* progress) {
    return reader->avx2 ? Utf8SampleFromBufferAvx2(reader, progress)
                        : Utf8SampleFromBuffer<false>(reader, progress);
  };
  SampleProgress progress;
  Answer answer = fromBuffer(&progress);
  if (answer != Answer::Open) return answer == Answer::Yes;
  const int64_t start = ReaderPosition(reader);
  for (;;) {
    ReaderSkip(reader, progress.bytes);
    if (Settled(progress.count, progress.hits) != Answer::Open ||
        !SampleUtf8Character(reader, &progress.count, &progress.hits)) {
      break;
    }
    // A buffer that holds less than a character or two is read through.
    if (ReaderBuffered(reader) < RESUME_IN_BUFFER) {
      progress.bytes = 0;
      continue;
    }
    answer = fromBuffer(&progress);
    if (answer != Answer::Open) break;
  }
  ReturnTo(reader, start);
  return SampleSaysRightToLeft(progress.count, progress.hits);
}

bool Utf16SampleIsRightToLeft(ByteReader* reader, bool bigEndian) {
  SampleProgress progress;
  const Answer answer = bigEndian ? Utf16SampleFromBuffer<true>(reader, &progress)
                                  : Utf16SampleFromBuffer<false>(reader, &progress);
  if (answer != Answer::Open) return answer == Answer::Yes;
  const int64_t start = ReaderPosition(reader);
  ReaderSkip(reader, progress.bytes);
  uint16_t count = progress.count;
  uint16_t hits = progress.hits;
  while (Settled(count, hits) == Answer::Open &&
         (TakeUtf16Blocks(reader, bigEndian, &count, &hits) ||
          SampleUtf16Unit(reader, bigEndian, &count, &hits))) {
  }
  ReturnTo(reader, start);
  return SampleSaysRightToLeft(count, hits);
}

namespace {

// The Unicode charsets come first: they are no right-to-left charsets, and
// a viewer reading a chunk per call asks this at every call.
static_assert(!IsRightToLeftCharset(CHARSET_UTF8) && !IsRightToLeftCharset(CHARSET_UTF16));

bool IsRightToLeft(const StreamState& state) {
  if (state.charset == CHARSET_UTF8) return Utf8SampleIsRightToLeft(state.reader);
  if (state.charset == CHARSET_UTF16) {
    return (state.modeFlags & MODE_UTF16) != 0 &&
           Utf16SampleIsRightToLeft(state.reader, (state.modeFlags & MODE_BIG_ENDIAN) != 0);
  }
  return IsRightToLeftCharset(state.charset);
}

uint16_t RunDecoder(ProcBlock* block) {
  const StreamState& state = block->state;
  ByteReader* reader = state.reader;
  if ((state.modeFlags & MODE_UTF16) != 0) {
    const ByteOrder order = (state.modeFlags & MODE_BIG_ENDIAN) != 0 ? ByteOrder::BigEndian
                                                                     : ByteOrder::LittleEndian;
    return DecodeUtf16(reader, block, order);
  }
  if ((state.modeFlags & MODE_EBCDIC) != 0) return DecodeEbcdic(reader, block);
  if (state.charset == CHARSET_RTL_7BIT || state.charset == CHARSET_7BIT) {
    return Decode7Bit(reader, block);
  }
  if (state.charset == CHARSET_UTF8) return DecodeUtf8(reader, block);
  return DecodeCodePage(reader, block);
}

}  // namespace

}  // namespace textreader

using namespace textreader;

extern "C" int32_t VwStreamRead(void* /*unused*/, ProcBlock* block) {
  EmitReadBegin(block);
  // A block that is not open (never opened, refused or closed) has no text:
  // it reports the end at once instead of reading through no reader.
  if (block->state.reader == nullptr) {
    EmitBreak(block, BREAK_END);
    return 0;
  }
  if (IsRightToLeft(block->state)) EmitRightToLeft(block);
  return RunDecoder(block);
}
