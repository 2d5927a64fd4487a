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

// Sixteen bytes of a UTF-8 sample (and the byte after them) that hold only
// ASCII characters and sequences of a lead byte 0xC0 to 0xDF and a
// continuation byte, which the sample decodes as two bytes each: the bytes
// they take (15 when byte 15 is a lead, whose sequence ends beyond them),
// the characters and the hits among them. 0 bytes when the block holds
// anything else.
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

uint32_t BitsIn16(uint32_t bits) {
  return BIT_COUNTS.of[bits & 0xFF] + BIT_COUNTS.of[bits >> 8 & 0xFF];
}

SampleBlock TwoByteSampleBlock(const uint8_t* in) {
  const __m128i bytes = Load16(in);
  const __m128i next = Load16(in + 1);
  const uint32_t ascii = static_cast<uint32_t>(_mm_movemask_epi8(bytes)) ^ 0xFFFF;
  const uint32_t leads =
      static_cast<uint32_t>(_mm_movemask_epi8(BytesInRange(bytes, 0xC0, 0xDF)));
  const uint32_t continuations = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-0x40))));  // 0x80-0xBF
  const uint32_t wrong = (~(ascii | leads | continuations) | (continuations ^ leads << 1)) & 0xFFFF;
  if (wrong != 0) return {0, 0, 0};
  // U+0590 to U+06FF: a lead of D7 to DB, or D6 before a continuation byte
  // of 0x90 and up (0x80-0x8F are the signed bytes below -0x70).
  const __m128i d6High =
      _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xD6))),
                    _mm_cmpgt_epi8(next, _mm_set1_epi8(-0x71)));
  const uint32_t hitLeads = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(BytesInRange(bytes, 0xD7, 0xDB), d6High)));
  const uint32_t taken = (leads & 0x8000) != 0 ? 0x7FFF : 0xFFFF;
  return {taken == 0x7FFF ? 15u : 16u, BitsIn16((ascii | leads) & taken),
          BitsIn16(hitLeads & leads & taken)};
}

// The masks of 32 bytes for the two-byte sample: bit k set when byte k is
// 0x80 or above (high), 0xC0 or above or below 0x80 (fromC0: a lead or
// ASCII among the high ones), 0xE0 or above or below 0x80 (fromE0: a lead
// of three bytes or more among them), and a lead whose sequence hits: D7
// to DB, or D6 before 0x90 and up (next holds the bytes one further on).
struct TwoByteMasks {
  uint32_t high;
  uint32_t fromC0;
  uint32_t fromE0;
  uint32_t hitLeads;
};

[[gnu::target("avx2")]] inline TwoByteMasks TwoByteMasksOf(const uint8_t* in) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
  // As signed bytes 0xC0 to 0xFF are -64 to -1 and 0x00 to 0x7F positive.
  const __m256i d6High =
      _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xD6))),
                       _mm256_cmpgt_epi8(next, _mm256_set1_epi8(-0x71)));  // 0x90 and up
  return {static_cast<uint32_t>(_mm256_movemask_epi8(bytes)),
          static_cast<uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-0x41)))),
          static_cast<uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-0x21)))),
          static_cast<uint32_t>(_mm256_movemask_epi8(
              _mm256_or_si256(BytesInRange32(bytes, 0xD7, 0xDB), d6High)))};
}

// TwoByteSampleBlock for the bytes whose masks are given (32 or 64, the
// bits of all): 0 bytes when they hold anything else; one byte fewer when
// the last is a lead.
inline SampleBlock TwoByteBlockOf(uint64_t high, uint64_t fromC0, uint64_t fromE0,
                                  uint64_t hitLeads, uint64_t all, uint32_t size) {
  const uint64_t leads = high & fromC0;
  const uint64_t continuations = high & ~fromC0;
  if ((((high & fromE0) | (continuations ^ leads << 1)) & all) != 0) return {0, 0, 0};
  const bool lastIsLead = (leads >> (size - 1) & 1) != 0;
  const uint64_t taken = lastIsLead ? all >> 1 : all;
  return {lastIsLead ? size - 1 : size,
          static_cast<uint32_t>(__builtin_popcountll(~continuations & taken)),
          static_cast<uint32_t>(__builtin_popcountll(hitLeads & taken))};
}

// Two-byte text 64 and then 32 bytes a step, for as long as the blocks hold
// only such text, the sample's limit leaves room for as many more
// characters and the answer is open: taking on after it settled would not
// change it, but it would cost. Moves in on and adds to count and hits;
// takes nothing from a block it cannot take.
[[gnu::target("avx2,popcnt")]] void TakeTwoByteBlocks(const uint8_t** in, const uint8_t* end,
                                                      uint16_t* count, uint16_t* hits) {
  const uint8_t* at = *in;
  uint32_t characters = *count;
  uint32_t hit = *hits;
  const auto open = [&characters, &hit] {
    return characters - hit < MISSES_THAT_SAY_NO && hit < HITS_THAT_SAY_YES;
  };
  while (end - at > 64 && characters <= RTL_SAMPLE_LIMIT - 64 && open()) {
    const TwoByteMasks first = TwoByteMasksOf(at);
    const TwoByteMasks second = TwoByteMasksOf(at + 32);
    const auto join = [](uint32_t low, uint32_t high) { return low | uint64_t{high} << 32; };
    const SampleBlock block =
        TwoByteBlockOf(join(first.high, second.high), join(first.fromC0, second.fromC0),
                       join(first.fromE0, second.fromE0), join(first.hitLeads, second.hitLeads),
                       ~uint64_t{0}, 64);
    if (block.bytes == 0) break;
    at += block.bytes;
    characters += block.characters;
    hit += block.hits;
  }
  while (end - at > 32 && characters <= RTL_SAMPLE_LIMIT - 32 && open()) {
    const TwoByteMasks masks = TwoByteMasksOf(at);
    const SampleBlock block = TwoByteBlockOf(masks.high, masks.fromC0, masks.fromE0,
                                             masks.hitLeads, 0xFFFFFFFFu, 32);
    if (block.bytes == 0) break;
    at += block.bytes;
    characters += block.characters;
    hit += block.hits;
  }
  *in = at;
  *count = static_cast<uint16_t>(characters);
  *hits = static_cast<uint16_t>(hit);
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
// they took from the cursor on. With avx2, two-byte text is taken 64 or 32 bytes at a time where the
// sample's limit leaves room for as many more characters.
template <bool avx2>
Answer Utf8SampleFromBuffer(const ByteReader* reader, SampleProgress* progress) {
  const uint8_t* const start = ReaderCursor(reader);
  const uint8_t* in = start;
  const uint8_t* const end = in + ReaderBuffered(reader);
  uint16_t count = progress->count;
  uint16_t hits = progress->hits;
  bool leadsLookedFor = false;
  // Two-byte text (Hebrew, Arabic, Cyrillic) sixteen bytes at a time, its
  // ASCII spaces and marks among them.
  const auto takeTwoByteBlock = [&in, end, &count, &hits] {
    if constexpr (avx2) {
      const uint8_t* const before = in;
      TakeTwoByteBlocks(&in, end, &count, &hits);
      if (in != before) return true;
    }
    if (end - in <= 16 || count > RTL_SAMPLE_LIMIT - 16) return false;
    const SampleBlock block = TwoByteSampleBlock(in);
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
    if (hits != 0 && takeTwoByteBlock()) continue;
    if (*in < 0x80) {
      // Up to the miss that settles the answer, and no further than the sample.
      const size_t toSettle = MISSES_THAT_SAY_NO - (count - hits);
      const size_t toLimit = RTL_SAMPLE_LIMIT - count;
      size_t wanted = toSettle < toLimit ? toSettle : toLimit;
      if (wanted > static_cast<size_t>(end - in)) wanted = static_cast<size_t>(end - in);
      const size_t ascii = PlainPrefixLength<AsciiByte>(in, wanted);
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
      if ((buffered >= 3 * missesNeeded && !ContainsRightToLeftLeads<true>(in, 3 * missesNeeded)) ||
          (buffered >= 6 * missesNeeded && !ContainsRightToLeftLeads(in, 6 * missesNeeded))) {
        *progress = {count, hits, static_cast<uint32_t>(in - start)};
        return Answer::No;
      }
    }
    if (takeTwoByteBlock()) continue;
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
