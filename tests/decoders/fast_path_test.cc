// Each decoder's fast path against its byte-by-byte reference path: on
// generated documents that cross every chunk limit, tab limit, line piece,
// read-buffer refill and give-back, at several buffer sizes, host read sizes
// and stop patterns, both must deliver exactly the same calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "decoders/byte_runs.h"
#include "decoders/decoders.h"
#include "support/decoder_driver.h"
#include "support/split_mix.h"

namespace {

using namespace testhost;
using namespace textreader;

class Random : public SplitMix {
 public:
  using SplitMix::SplitMix;
  // Lengths that land near the limits more often than chance would.
  size_t RunLength() {
    static const size_t NEAR_LIMITS[] = {15, 16, 17, 1021, 1022, 1023, 1024,
                                         2045, 2046, 2047, 2048, 2049};
    switch (Below(4)) {
      case 0: return NEAR_LIMITS[Below(sizeof NEAR_LIMITS / sizeof NEAR_LIMITS[0])];
      case 1: return Below(3000);
      default: return Below(100);
    }
  }
};

enum class Pacing { OneCall, StopAtEveryBreak, StopAtSomeBreaks };

struct Pace {
  uint32_t bufferSize;
  uint32_t maxReadSize;  // 0: no limit
};

// Tiny and odd buffers put every line end, sequence, pair and give-back
// across refills; the larger ones let the vector scans run long.
const Pace PACES[] = {{1, 0},  {2, 0},  {3, 0},    {5, 0},    {7, 0},    {16, 0},
                      {17, 0}, {31, 0}, {64, 7},   {1000, 0}, {2048, 0}, {2048, 333},
                      {4099, 0}};

std::vector<Event> Deliver(const std::vector<uint8_t>& bytes, const Pace& pace, Pacing pacing,
                           const Decoder& decode, const DocumentSetup& setup,
                           std::vector<uint16_t>* carries) {
  TestDocument document(bytes, pace.bufferSize);
  document.file.maxReadSize = pace.maxReadSize;
  if (setup) setup(document);
  std::vector<Event> events;
  if (pacing == Pacing::OneCall) {
    decode(document.reader, document.block);
    events = document.host->Delivery();
  } else if (pacing == Pacing::StopAtEveryBreak) {
    events = DecodeStoppingAtEveryBreak(document, decode);
  } else {
    // Stops at breaks chosen by their number, the same in both paths.
    int breakNumber = 0;
    document.host->answerBreak = [&breakNumber](uint16_t type) {
      ++breakNumber;
      return type == BREAK_END || breakNumber % 3 == 1 ? STATUS_STOP : 0;
    };
    for (int call = 0; call < 100000; ++call) {
      decode(document.reader, document.block);
      const std::vector<Event>& so = document.host->events;
      if (!so.empty() && so.back().kind == EventKind::Break && so.back().value == BREAK_END) {
        break;
      }
    }
    events = document.host->Delivery();
  }
  *carries = document.host->CarriesAtBreaks();
  return events;
}

// The fast path with SSE2 alone, whatever the processor has.
Decoder WithoutAvx2(const Decoder& fast) {
  return [fast](ByteReader* reader, ProcBlock* block) {
    reader->avx2 = false;
    return fast(reader, block);
  };
}

// The fast path delivers what the reference delivers, at every pace and
// pacing, with the processor's vector scans (AVX2 where it has them) and
// with SSE2 alone; stops at the first difference so the message stays
// readable.
void ExpectSameAsReference(const std::vector<uint8_t>& bytes, const Decoder& fast,
                           const Decoder& reference, const DocumentSetup& setup = nullptr) {
  const Decoder fastWithoutAvx2 = WithoutAvx2(fast);
  for (const Pace& pace : PACES) {
    for (Pacing pacing : {Pacing::OneCall, Pacing::StopAtEveryBreak, Pacing::StopAtSomeBreaks}) {
      SCOPED_TRACE(testing::Message() << "buffer " << pace.bufferSize << ", host reads of at most "
                                      << pace.maxReadSize << ", pacing "
                                      << static_cast<int>(pacing));
      std::vector<uint16_t> referenceCarries;
      const std::vector<Event> expected =
          Deliver(bytes, pace, pacing, reference, setup, &referenceCarries);
      for (const Decoder* decoder : {&fast, &fastWithoutAvx2}) {
        SCOPED_TRACE(decoder == &fast ? "the processor's vector scans" : "SSE2 alone");
        std::vector<uint16_t> fastCarries;
        const std::vector<Event> actual =
            Deliver(bytes, pace, pacing, *decoder, setup, &fastCarries);
        ASSERT_EQ(actual, expected);
        ASSERT_EQ(fastCarries, referenceCarries);
      }
    }
  }
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

void AppendRepeated(std::vector<uint8_t>& out, const std::vector<uint8_t>& unit, size_t times) {
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
}

// --- UTF-8 ----------------------------------------------------------------

std::vector<uint8_t> GenerateUtf8(uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 2000 + random.Below(12000);
  while (bytes.size() < size) {
    switch (random.Below(16)) {
      case 14: {  // two-byte words among ASCII spaces and marks, with strays
        // Leads without their continuation byte, overlong leads, a lone
        // continuation byte, a three-byte character and the line ends.
        static const std::vector<std::vector<uint8_t>> STRAYS = {
            {0xD0, 0x41}, {0xDF, 0x0A}, {0xC2, 0xD0, 0xB0}, {0xC0, 0x8D}, {0xC1, 0xBF},
            {0xBF},       {0xC2},       {0xE3, 0x81, 0x82}, {0x0A},       {0x0D, 0x0A},
            {0x09},       {0xDF, 0xBF}, {0xC2, 0x80},       {0x7F},       {'.', ' '}};
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          const uint64_t pick = random.Below(16);
          if (pick == 0) {
            const std::vector<uint8_t>& stray = STRAYS[random.Below(STRAYS.size())];
            bytes.insert(bytes.end(), stray.begin(), stray.end());
          } else if (pick < 4) {
            bytes.push_back(' ');
          } else {
            // Cyrillic, Greek, Hebrew and Arabic letters.
            const uint32_t code = 0x0370 + static_cast<uint32_t>(random.Below(0x300));
            Append(bytes, {static_cast<uint8_t>(0xC0 | code >> 6),
                           static_cast<uint8_t>(0x80 | (code & 0x3F))});
          }
        }
        break;
      }
      case 13: {  // three-byte runs with strays: each kind next to each other one
        // Separators, the byte-order mark and their neighbours; sequences
        // broken by a byte that is no continuation byte, overlong forms
        // and encoded surrogates, which the rules take apart; the borders
        // of the plain ranges; two- and four-byte characters among them.
        static const std::vector<std::vector<uint8_t>> STRAYS = {
            {0xE2, 0x80, 0xA8}, {0xE2, 0x80, 0xA9}, {0xE2, 0x80, 0xA7}, {0xE2, 0x80, 0xAA},
            {0xEF, 0xBB, 0xBF}, {0xEF, 0xBB, 0xBE}, {0xE0, 0x80, 0x8A}, {0xE1, 0x80, 0x80},
            {0xE3, 0x41, 0x42}, {'7'},              {'A', 'b'},         {0x09},
            {0xE2, 0x80, ')'},  {0xE2, 0x80, '('},  {0xEF, 0xBB, '?'},  {0xE0, 0x80, 0x0A},
            {0xE3, 0x81, 'x'},  {0xE0, 0x9F, 0xBF}, {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF},
            {0xED, 0xA0, 0x80}, {0xED, 0xBF, 0xBF}, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF},
            {0xE3, 0xC0, 0x80}, {0xE3, 0x81},       {0xC3, 0xA9},       {0xC1, 0xBF},
            {0xF0, 0x9F, 0x98, 0x80}, {0xF0, 0x9F, 0x98}, {0xF4, 0x90, 0x80, 0x80},
            // Two-byte letters among them, as Vietnamese mixes the two.
            {0xC6, 0xB0}, {0xDF, 0xBF}, {0xC2, 0x80}, {0xC3, 'x'}, {0xC4, 0xE1, 0xBA, 0xA1},
            {0xC3, 0xA0, 0xE1, 0xBB, 0x87}};
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          if (random.Below(4) == 0) {
            const std::vector<uint8_t>& stray = STRAYS[random.Below(STRAYS.size())];
            bytes.insert(bytes.end(), stray.begin(), stray.end());
          } else {
            Append(bytes, {0xE3, static_cast<uint8_t>(0x81 + random.Below(2)),
                           static_cast<uint8_t>(0x80 + random.Below(64))});
          }
        }
        break;
      }
      case 0:
      case 1:
      case 2: {  // ASCII text, occasionally with a 0 byte or form feed
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          bytes.push_back(random.Below(50) == 0 ? (random.Below(2) ? 0x00 : 0x0C)
                                                : static_cast<uint8_t>(0x20 + random.Below(95)));
        }
        break;
      }
      case 3: {  // Japanese: three-byte sequences
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          const uint32_t code = 0x3041 + static_cast<uint32_t>(random.Below(0x6000));
          Append(bytes, {static_cast<uint8_t>(0xE0 | code >> 12),
                         static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F)),
                         static_cast<uint8_t>(0x80 | (code & 0x3F))});
        }
        break;
      }
      case 4: {  // two-byte sequences (Latin, Hebrew)
        const size_t length = random.Below(40);
        for (size_t i = 0; i < length; ++i) {
          const uint32_t code = 0x80 + static_cast<uint32_t>(random.Below(0x780));
          Append(bytes, {static_cast<uint8_t>(0xC0 | code >> 6),
                         static_cast<uint8_t>(0x80 | (code & 0x3F))});
        }
        break;
      }
      case 5: {  // line ends of every shape
        static const std::vector<std::vector<uint8_t>> LINE_ENDS = {
            {0x0A}, {0x0D}, {0x0D, 0x0A}, {0x0A, 0x0D}, {0x0D, 0x0D}, {0x0A, 0x0A}};
        const std::vector<uint8_t>& end = LINE_ENDS[random.Below(LINE_ENDS.size())];
        bytes.insert(bytes.end(), end.begin(), end.end());
        break;
      }
      case 6:  // tabs, up to past the tab limit
        AppendRepeated(bytes, {0x09}, 1 + random.Below(13));
        break;
      case 7:  // separators and the byte-order mark, and their plain neighbours
        switch (random.Below(6)) {
          case 0: Append(bytes, {0xE2, 0x80, 0xA8}); break;
          case 1: Append(bytes, {0xE2, 0x80, 0xA9}); break;
          case 2: Append(bytes, {0xE2, 0x80, 0xA7}); break;  // U+2027
          case 3: Append(bytes, {0xE2, 0x80, 0xAA}); break;  // U+202A
          case 4: Append(bytes, {0xEF, 0xBB, 0xBE}); break;  // U+FEFE
          default: Append(bytes, {0xEF, 0xBB, 0xBF}); break;
        }
        break;
      case 8:  // overlong forms of CR, LF and tab
        switch (random.Below(3)) {
          case 0: Append(bytes, {0xC0, 0x8D}); break;
          case 1: Append(bytes, {0xE0, 0x80, 0x8A}); break;
          default: Append(bytes, {0xC0, 0x89}); break;
        }
        break;
      case 9: {  // characters beyond U+FFFF, up to the chunk limits, and longer forms
        const size_t length = random.Below(4) == 0 ? random.RunLength() : 1 + random.Below(3);
        for (size_t i = 0; i < length; ++i) {
          const uint32_t code = 0x10000 + static_cast<uint32_t>(random.Below(0x100000));
          Append(bytes, {static_cast<uint8_t>(0xF0 | code >> 18),
                         static_cast<uint8_t>(0x80 | (code >> 12 & 0x3F)),
                         static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F)),
                         static_cast<uint8_t>(0x80 | (code & 0x3F))});
        }
        if (random.Below(2)) Append(bytes, {0xF8, 0x88, 0x80, 0x80, 0x80});
        if (random.Below(2)) Append(bytes, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80});
        if (random.Below(2)) Append(bytes, {0xF0, 0x8F, 0xBF, 0xBF, 0xF4, 0x90, 0x80, 0x80});
        break;
      }
      case 10:  // bytes that cannot lead, and leads with a bad follower (a line end too)
        Append(bytes, {static_cast<uint8_t>(0x80 + random.Below(0x40)), 0xFE, 0xFF, 0xC3, 0x41});
        if (random.Below(2)) Append(bytes, {0xE3, 0x81, 0x0D, 0xF0, 0x9F, 0x0A});
        break;
      case 11:  // any byte at all
        bytes.push_back(static_cast<uint8_t>(random.Below(256)));
        break;
      default: {  // a 100-byte line
        AppendRepeated(bytes, {'w', 'o', 'r', 'd', ' '}, 20);
        bytes.push_back(0x0A);
        break;
      }
    }
  }
  // Sometimes the input ends inside a sequence.
  if (random.Below(3) == 0) Append(bytes, {0xE3, 0x81});
  return bytes;
}

class Utf8FastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(Utf8FastPath, DeliversWhatTheReferenceDelivers) {
  const std::vector<uint8_t> bytes = GenerateUtf8(GetParam());
  for (int16_t folding : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "crlfFolding " << folding);
    ExpectSameAsReference(bytes, DecodeUtf8, DecodeUtf8Reference,
                          [folding](TestDocument& document) {
                            document.state().crlfFolding = folding;
                            document.state().carryChar = 0x0D;
                          });
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, Utf8FastPath, testing::Range<uint64_t>(1, 25));

// Lines of two-byte, three-byte, mixed and accented Latin text of every
// length up to three windows, so that what ends them (a line end, a tab, a
// separator, a four-byte character, a broken sequence) falls at every place
// of a window; and lines whose last character before the line end is the
// chunk's 2048th.
TEST(Utf8Windows, CutAtEveryPlaceDeliverWhatTheReferenceDelivers) {
  using Characters = std::vector<std::vector<uint8_t>>;
  const Characters kinds[] = {
      {{0xD0, 0xB0}, {' '}, {0xCE, 0xB1}, {0xD7, 0x90}},            // two-byte
      {{0xE3, 0x81, 0x82}, {0xE6, 0x97, 0xA5}, {'7'}},              // three-byte
      {{0xE1, 0xBB, 0x87}, {0xC3, 0xA0}, {'a'}, {0xC6, 0xB0}},      // both
      {{'a'}, {'b'}, {0xC3, 0xA9}, {'c'}, {' '}, {'d'}, {'e'}},     // accented Latin
      {{0xC3, 0xA9}, {0xC3, 0xA9}, {0xE3, 0x81, 0x82}, {'x'}},      // two-byte first
  };
  const Characters ends = {{0x0A},       {0x0D, 0x0A},       {0x0D},
                           {0x09},       {0xE2, 0x80, 0xA8}, {0xF0, 0x9F, 0x98, 0x80},
                           {0xC3, 'x'},  {0xEF, 0xBB, 0xBF}, {0x80}};
  for (size_t kind = 0; kind < sizeof kinds / sizeof kinds[0]; ++kind) {
    for (const std::vector<uint8_t>& end : ends) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", ended by byte " << int{end[0]});
      std::vector<uint8_t> bytes;
      for (size_t length = 0; length <= 200; ++length) {
        for (size_t i = 0; i < length; ++i) {
          const std::vector<uint8_t>& character = kinds[kind][i % kinds[kind].size()];
          bytes.insert(bytes.end(), character.begin(), character.end());
        }
        bytes.insert(bytes.end(), end.begin(), end.end());
        bytes.push_back(0x0A);
      }
      for (size_t length = 2040; length <= 2050; ++length) {
        for (size_t i = 0; i < length; ++i) {
          const std::vector<uint8_t>& character = kinds[kind][i % kinds[kind].size()];
          bytes.insert(bytes.end(), character.begin(), character.end());
        }
        bytes.insert(bytes.end(), end.begin(), end.end());
      }
      ExpectSameAsReference(bytes, DecodeUtf8, DecodeUtf8Reference);
    }
  }
}

// A chunk whose 2048th unit is the last of a whole window and stands right
// before a line end: the chunk ends there, and the line end begins the next.
// Each letter is one unit for two or three bytes, so that 64 letters of two
// bytes, 32 of three, or 32 and 16 put a window's start on the chunk's last
// 64 units.
TEST(Utf8Windows, ChunkLimitRightBeforeALineEnd) {
  const std::vector<std::vector<uint8_t>> letters[] = {
      {{0xC3, 0xA9}},
      {{0xE3, 0x81, 0x82}},
      {{0xC3, 0xA9}, {0xC3, 0xA9}, {0xE3, 0x81, 0x82}},
  };
  for (const auto& cycle : letters) {
    for (const std::vector<uint8_t>& end : {std::vector<uint8_t>{0x0A}, {0x0D, 0x0A}}) {
      // A line first, so that the reader's buffer is filled when the chunk begins.
      std::vector<uint8_t> bytes = {'x', 0x0A};
      size_t units = 0;
      for (size_t i = 0; bytes.size() - 2 - units < 64; ++i, ++units) {
        const std::vector<uint8_t>& letter = cycle[i % cycle.size()];
        bytes.insert(bytes.end(), letter.begin(), letter.end());
      }
      bytes.insert(bytes.end(), 2048 - units, 'a');
      bytes.insert(bytes.end(), end.begin(), end.end());
      Append(bytes, {'b', 0x0A});
      ExpectSameAsReference(bytes, DecodeUtf8, DecodeUtf8Reference);
    }
  }
}

// --- UTF-16 ---------------------------------------------------------------

void AppendUnit(std::vector<uint8_t>& out, uint16_t unit, ByteOrder order) {
  if (order == ByteOrder::BigEndian) {
    Append(out, {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)});
  } else {
    Append(out, {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)});
  }
}

std::vector<uint8_t> GenerateUtf16(uint64_t seed, ByteOrder order) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 4000 + random.Below(20000);
  // Units next to the special ones, which must stay plain.
  static const uint16_t BORDERS[] = {0x0000, 0x0008, 0x000B, 0x000C, 0x000E, 0x2027,
                                     0x202A, 0xD7FF, 0xE000, 0xFDCF, 0xFDF0, 0xFEFE,
                                     0xFF00, 0xFFFE, 0xFFFF, 0x0D0A, 0x0A0D, 0x0900};
  static const uint16_t SPECIALS[] = {0x0009, 0x000A, 0x000D, 0x2028, 0x2029, 0xFEFF,
                                      0xFDD0, 0xFDEF, 0xFDE0, 0xD800, 0xDBFF, 0xDC00,
                                      0xDFFF};
  while (bytes.size() < size) {
    switch (random.Below(9)) {
      case 0:
      case 1:
      case 2: {  // ASCII or Japanese text
        const bool japanese = random.Below(2) == 0;
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          const uint16_t unit = japanese ? static_cast<uint16_t>(0x3041 + random.Below(0x6000))
                                         : static_cast<uint16_t>(0x20 + random.Below(95));
          AppendUnit(bytes, unit, order);
        }
        break;
      }
      case 3:
        AppendUnit(bytes, BORDERS[random.Below(sizeof BORDERS / sizeof BORDERS[0])], order);
        break;
      case 4:
        AppendUnit(bytes, SPECIALS[random.Below(sizeof SPECIALS / sizeof SPECIALS[0])], order);
        break;
      case 5:  // surrogate pairs, which move whole to the next chunk at the limit
        for (size_t i = 1 + random.Below(3); i > 0; --i) {
          AppendUnit(bytes, static_cast<uint16_t>(0xD800 + random.Below(0x400)), order);
          AppendUnit(bytes, static_cast<uint16_t>(0xDC00 + random.Below(0x400)), order);
        }
        break;
      case 6:  // line ends
        AppendUnit(bytes, random.Below(2) ? 0x000D : 0x000A, order);
        if (random.Below(2)) AppendUnit(bytes, random.Below(2) ? 0x000A : 0x000D, order);
        break;
      case 7:
        for (size_t i = 1 + random.Below(13); i > 0; --i) AppendUnit(bytes, 0x0009, order);
        break;
      default:  // a lone byte shifts every later unit by one byte
        if (random.Below(4) == 0) bytes.push_back(static_cast<uint8_t>(random.Below(256)));
        break;
    }
  }
  return bytes;
}

class Utf16FastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(Utf16FastPath, DeliversWhatTheReferenceDelivers) {
  for (ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
    SCOPED_TRACE(order == ByteOrder::BigEndian ? "big-endian" : "little-endian");
    const Decoder fast = [order](ByteReader* reader, ProcBlock* block) {
      return DecodeUtf16(reader, block, order);
    };
    const Decoder reference = [order](ByteReader* reader, ProcBlock* block) {
      return DecodeUtf16Reference(reader, block, order);
    };
    ExpectSameAsReference(GenerateUtf16(GetParam(), order), fast, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, Utf16FastPath, testing::Range<uint64_t>(1, 17));

// The fast path, with the processor's vector scans and with SSE2 alone,
// delivers what the reference delivers from bytes read in one call.
void ExpectUtf16SameAsReference(const std::vector<uint8_t>& bytes, uint32_t bufferSize,
                                ByteOrder order) {
  TestDocument reference(bytes, bufferSize);
  DecodeUtf16Reference(reference.reader, reference.block, order);
  for (bool avx2 : {true, false}) {
    TestDocument fast(bytes, bufferSize);
    fast.reader->avx2 = fast.reader->avx2 && avx2;
    DecodeUtf16(fast.reader, fast.block, order);
    ASSERT_EQ(fast.host->Delivery(), reference.host->Delivery())
        << (avx2 ? "the processor's vector scans" : "SSE2 alone");
  }
}

// Every unit, in the middle of a block the vector scan classifies at once,
// alone and in the middle of a line of 75 units among others, which the
// line step takes: a document of such lines for each 256 units.
TEST(Utf16FastPathUnits, EveryUnitIsClassifiedAsByTheReference) {
  for (ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
      std::vector<uint8_t> bytes;
      for (int i = 0; i < 3; ++i) AppendUnit(bytes, 'a', order);
      AppendUnit(bytes, static_cast<uint16_t>(unit), order);
      for (int i = 0; i < 12; ++i) AppendUnit(bytes, 'b', order);
      ExpectUtf16SameAsReference(bytes, 64, order);
      ASSERT_FALSE(HasFatalFailure()) << "unit 0x" << std::hex << unit;
    }
    for (uint32_t from = 0; from <= 0xFFFF; from += 256) {
      std::vector<uint8_t> bytes;
      for (uint32_t unit = from; unit < from + 256; ++unit) {
        for (int i = 0; i < 3; ++i) AppendUnit(bytes, 'a', order);
        AppendUnit(bytes, static_cast<uint16_t>(unit), order);
        for (int i = 0; i < 70; ++i) AppendUnit(bytes, 'b', order);
        AppendUnit(bytes, 0x000A, order);
      }
      ExpectUtf16SameAsReference(bytes, 1 << 16, order);
      ASSERT_FALSE(HasFatalFailure()) << "lines with the units 0x" << std::hex << from
                                      << " to 0x" << from + 255;
    }
  }
}

// A unit the cheap test marks though it is plain, then one that is not
// plain, at pairs of places: every pair in the first 40 units (the same
// block of sixteen, both, the block of eight and the unit-by-unit tail
// after them), and places at the edges of blocks further on, up to 130
// units, in a line long enough for the line step. The scan must find the
// second, not stop at the first.
TEST(Utf16FastPathUnits, PlainUnitsMarkedByTheCheapTestDoNotHideAStop) {
  const uint16_t markedButPlain[] = {0x0000, 0x000B, 0x000C, 0xE000, 0xFDCF, 0xFFFF};
  const uint16_t stops[] = {0x000A, 0x000D, 0x0009, 0x2028, 0x2029, 0xFEFF, 0xFDD0, 0xD800};
  std::vector<size_t> places;
  for (size_t place = 0; place < 40; ++place) places.push_back(place);
  for (size_t place : {47, 48, 62, 63, 64, 65, 66, 79, 80, 111, 126, 127, 128, 129, 130}) {
    places.push_back(place);
  }
  constexpr size_t UNITS = 140;
  for (ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
    for (uint16_t plain : markedButPlain) {
      for (uint16_t stop : stops) {
        for (size_t first : places) {
          if (first < 40 && first % 3 != 0) continue;
          for (size_t second : places) {
            if (second <= first) continue;
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < UNITS; ++i) {
              AppendUnit(bytes, i == first ? plain : i == second ? stop : 0x3042, order);
            }
            ExpectUtf16SameAsReference(bytes, 4096, order);
            ASSERT_FALSE(HasFatalFailure())
                << std::hex << "0x" << plain << " at " << std::dec << first << ", 0x" << std::hex
                << stop << " at " << std::dec << second;
          }
        }
      }
    }
  }
}

// --- EBCDIC ---------------------------------------------------------------

std::vector<uint8_t> GenerateEbcdic(uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 2000 + random.Below(10000);
  while (bytes.size() < size) {
    switch (random.Below(8)) {
      case 0:
      case 1:
      case 2: {  // text, including the class borders 0x40 and 0xFE
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          bytes.push_back(static_cast<uint8_t>(0x40 + random.Below(0xBF)));
        }
        break;
      }
      case 3:  // tabs and form feeds, up to past the tab limit
        for (size_t i = 1 + random.Below(12); i > 0; --i) {
          bytes.push_back(random.Below(3) == 0 ? 0x0C : (random.Below(2) ? 0x05 : 0x29));
        }
        break;
      case 4:  // new line, CR LF, lone CR and LF
        switch (random.Below(4)) {
          case 0: Append(bytes, {0x15}); break;
          case 1: Append(bytes, {0x0D, 0x25}); break;
          case 2: Append(bytes, {0x25}); break;
          default: Append(bytes, {0x0D}); break;
        }
        break;
      case 5:  // dropped controls and 0xFF
        bytes.push_back(random.Below(2) ? 0xFF : static_cast<uint8_t>(random.Below(0x40)));
        break;
      default:
        bytes.push_back(static_cast<uint8_t>(random.Below(256)));
        break;
    }
  }
  return bytes;
}

class EbcdicFastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(EbcdicFastPath, DeliversWhatTheReferenceDelivers) {
  ExpectSameAsReference(GenerateEbcdic(GetParam()), DecodeEbcdic, DecodeEbcdicReference,
                        [](TestDocument& document) { document.state().charset = 0x40250100; });
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, EbcdicFastPath, testing::Range<uint64_t>(1, 17));

// --- Line splitter and 7-bit ----------------------------------------------

// Every shape of line end the splitter pairs, and a 0 byte that separates one.
const std::vector<std::vector<uint8_t>> SPLITTER_LINE_ENDS = {
    {0x0A},       {0x0D},       {0x0D, 0x0A},       {0x0A, 0x0D},       {0x0D, 0x0D},
    {0x0A, 0x0A}, {0x0D, 0x0D, 0x0A}, {0x0A, 0x0A, 0x0D}, {0x0D, 0x00, 0x0A}};

std::vector<uint8_t> GenerateLines(uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 2000 + random.Below(10000);
  while (bytes.size() < size) {
    switch (random.Below(8)) {
      case 0:
      case 1:
      case 2: {  // printable text, sometimes long enough to be cut into pieces
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          bytes.push_back(static_cast<uint8_t>(0x20 + random.Below(95)));
        }
        break;
      }
      case 3:
      case 7: {
        const std::vector<uint8_t>& end =
            SPLITTER_LINE_ENDS[random.Below(SPLITTER_LINE_ENDS.size())];
        bytes.insert(bytes.end(), end.begin(), end.end());
        break;
      }
      case 4:  // tabs, form feeds and 0 bytes, which the splitter drops
        bytes.push_back(random.Below(3) == 0 ? 0x00 : (random.Below(2) ? 0x09 : 0x0C));
        break;
      case 5: {  // bytes the 7-bit decoder drops, with its class borders
        static const uint8_t DROPPED[] = {0x01, 0x08, 0x0B, 0x0E, 0x1B, 0x1F, 0x7F, 0x80, 0xFF};
        bytes.push_back(random.Below(2) ? DROPPED[random.Below(sizeof DROPPED)]
                                        : static_cast<uint8_t>(0x7F + random.Below(0x81)));
        break;
      }
      default:
        bytes.push_back(static_cast<uint8_t>(random.Below(256)));
        break;
    }
  }
  return bytes;
}

// The splitter's lines, one ReadLine call after another until the end.
std::vector<std::string> SplitLines(const std::vector<uint8_t>& bytes, const Pace& pace,
                                    uint16_t (*readLine)(LineRecord*, LineSource*)) {
  TestDocument document(bytes, pace.bufferSize);
  document.file.maxReadSize = pace.maxReadSize;
  std::vector<std::string> lines;
  LineRecord line;
  for (;;) {
    const uint16_t lineEnd = readLine(&line, LineSourceOf(document.block));
    lines.push_back(std::to_string(lineEnd) + ":" +
                    std::string(line.lineBytes, line.lineBytes + line.lineLength));
    if (lineEnd == BREAK_END) return lines;
  }
}

class LineFastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(LineFastPath, SplitterCutsTheLinesOfTheReference) {
  const std::vector<uint8_t> bytes = GenerateLines(GetParam());
  for (const Pace& pace : PACES) {
    SCOPED_TRACE(testing::Message() << "buffer " << pace.bufferSize);
    ASSERT_EQ(SplitLines(bytes, pace, ReadLine), SplitLines(bytes, pace, ReadLineReference));
  }
}

TEST_P(LineFastPath, SevenBitDeliversWhatTheReferenceDelivers) {
  ExpectSameAsReference(GenerateLines(GetParam()), Decode7Bit, Decode7BitReference,
                        [](TestDocument& document) { document.state().charset = CHARSET_7BIT; });
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, LineFastPath, testing::Range<uint64_t>(1, 17));

// Lines that are mostly plain bytes from end to end, for the step that
// takes a whole line from the reader's buffer: lengths at the piece limit
// and the buffer sizes, every line-end shape, bytes from 0x20 to 0xFF (0x8E
// among them), and now and then a byte that sends the line the long way or
// an escape sequence that leaves single-byte mode for the lines after it.
std::vector<uint8_t> GeneratePlainLines(uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 3000 + random.Below(12000);
  static const std::vector<std::vector<uint8_t>> INTERRUPTIONS = {
      {0x09}, {0x0C}, {0x00}, {0x08}, {0x01}, {0x1B, '$', 'B'}, {0x1B, '(', 'B'}, {0x1B, '(', 'I'}};
  while (bytes.size() < size) {
    const size_t length = random.Below(3) == 0 ? random.RunLength() : 60 + random.Below(30);
    const bool highBytes = random.Below(2) == 0;
    for (size_t i = 0; i < length; ++i) {
      if (highBytes && random.Below(30) == 0) {  // an EUC-JP single shift and katakana
        Append(bytes, {0x8E, static_cast<uint8_t>(0xA1 + random.Below(0x3F))});
        continue;
      }
      bytes.push_back(highBytes && random.Below(4) == 0
                          ? static_cast<uint8_t>(0x7F + random.Below(0x81))
                          : static_cast<uint8_t>(0x20 + random.Below(95)));
    }
    if (random.Below(8) == 0) {
      const std::vector<uint8_t>& extra = INTERRUPTIONS[random.Below(INTERRUPTIONS.size())];
      bytes.insert(bytes.end() - static_cast<ptrdiff_t>(random.Below(length + 1)), extra.begin(),
                   extra.end());
    }
    const std::vector<uint8_t>& end = SPLITTER_LINE_ENDS[random.Below(SPLITTER_LINE_ENDS.size())];
    bytes.insert(bytes.end(), end.begin(), end.end());
  }
  return bytes;
}

// The code-page decoder's fast path against its reference on bytes read
// as each charset, with the double-byte rules and JIS shift given.
struct CodePageSetup {
  uint32_t charset;
  uint32_t dbcsCharset;  // 0: no double-byte rules
  int16_t jisShift = 0;
};
constexpr uint32_t CODE_PAGE_1252 = 0x14E40100;

void ExpectCodePageSameAsReference(const std::vector<uint8_t>& bytes,
                                   std::initializer_list<CodePageSetup> setups) {
  for (const CodePageSetup& setup : setups) {
    SCOPED_TRACE(testing::Message() << "charset 0x" << std::hex << setup.charset);
    ExpectSameAsReference(bytes, DecodeCodePage, DecodeCodePageReference,
                          [setup](TestDocument& document) {
                            document.state().charset = setup.charset;
                            document.state().dbcsCharset = setup.dbcsCharset;
                            document.state().jisShift = setup.jisShift;
                          });
  }
}

class PlainLineFastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(PlainLineFastPath, SevenBitDeliversWhatTheReferenceDelivers) {
  ExpectSameAsReference(GeneratePlainLines(GetParam()), Decode7Bit, Decode7BitReference,
                        [](TestDocument& document) { document.state().charset = CHARSET_7BIT; });
}

TEST_P(PlainLineFastPath, CodePageDeliversWhatTheReferenceDelivers) {
  // Single-byte documents, EUC-JP without double-byte rules (0x8E keeps
  // its rule), a charset without lead bytes, and one with them.
  ExpectCodePageSameAsReference(GeneratePlainLines(GetParam()),
                                {{CODE_PAGE_1252, 0},
                                 {CHARSET_EUC_JP, 0},
                                 {CHARSET_DBCS_800B, CHARSET_DBCS_800B},
                                 {CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS}});
}

// The same lines as UTF-8, where plain ASCII lines go whole and the high
// bytes make lines that begin or go on beyond ASCII, from every carried
// character the chunk before can leave.
TEST_P(PlainLineFastPath, Utf8DeliversWhatTheReferenceDelivers) {
  const std::vector<uint8_t> bytes = GeneratePlainLines(GetParam());
  for (int16_t folding : {1, 0}) {
    for (uint16_t carry : {0x0D, 0x0A, 0x41}) {
      SCOPED_TRACE(testing::Message() << "crlfFolding " << folding << ", carryChar " << carry);
      ExpectSameAsReference(bytes, DecodeUtf8, DecodeUtf8Reference,
                            [folding, carry](TestDocument& document) {
                              document.state().crlfFolding = folding;
                              document.state().carryChar = carry;
                            });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, PlainLineFastPath, testing::Range<uint64_t>(1, 13));

// --- Code pages ------------------------------------------------------------

std::vector<uint8_t> GenerateCodePage(uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 2000 + random.Below(10000);
  static const std::vector<std::vector<uint8_t>> ESCAPES = {
      {0x1B, '$', 'B'}, {0x1B, '$', '@'}, {0x1B, '(', 'B'}, {0x1B, '(', 'J'},
      {0x1B, '(', 'I'}, {0x1B, 'x', 'y'}, {0x1B},          {0x1B, '('}};
  static const std::vector<std::vector<uint8_t>> LINE_ENDS = {
      {0x0A}, {0x0D, 0x0A}, {0x0D}, {0x0A, 0x0A}, {0x0D, 0x0D, 0x0A}};
  // What may end a piece cut at the limit: a character or sequence whose
  // bytes the input completes, or a byte it must give back.
  static const std::vector<std::vector<uint8_t>> PIECE_ENDS = {
      {0x1B, '$', 'B'}, {0x1B, '(', 'B'}, {0x1B, '(', 'I'}, {0x1B, 'x', 'y'}, {0x1B, '(', 0x0A},
      {0x1B, 0x00, 'B'}, {0x8E, 0xB1},    {0x8E, 0xE0},     {0x8E, 0x0A},     {0x82, 0xA0},
      {0x82, 0x09},      {0x82, 0x00},    {0x82, 0x0D},     {0x82, 0x1B},     {0x1B, 0x1B}};
  while (bytes.size() < size) {
    switch (random.Below(11)) {
      case 0:
      case 1: {  // printable text
        const size_t length = random.RunLength();
        for (size_t i = 0; i < length; ++i) {
          bytes.push_back(static_cast<uint8_t>(0x20 + random.Below(95)));
        }
        break;
      }
      case 10: {  // a line whose piece ends one to three bytes into one of PIECE_ENDS
        bytes.push_back(0x0A);
        for (size_t i = 1019 + random.Below(3); i > 0; --i) {
          bytes.push_back(static_cast<uint8_t>(0x20 + random.Below(95)));
        }
        const std::vector<uint8_t>& end = PIECE_ENDS[random.Below(PIECE_ENDS.size())];
        bytes.insert(bytes.end(), end.begin(), end.end());
        break;
      }
      case 2:
      case 3: {  // double-byte text: any lead-looking byte and any trail but line ends
        const size_t length = random.RunLength() / 2;
        for (size_t i = 0; i < length; ++i) {
          bytes.push_back(static_cast<uint8_t>(0x81 + random.Below(0x7E)));
          bytes.push_back(static_cast<uint8_t>(0x21 + random.Below(0xDE)));
        }
        break;
      }
      case 4: {
        const std::vector<uint8_t>& escape = ESCAPES[random.Below(ESCAPES.size())];
        bytes.insert(bytes.end(), escape.begin(), escape.end());
        break;
      }
      case 5:  // EUC-JP single shift, with a katakana byte or another
        Append(bytes, {0x8E, static_cast<uint8_t>(0xA0 + random.Below(0x42))});
        break;
      case 6:  // tab, form feed, backspace, a 0 byte (a trail of 0), other controls
        switch (random.Below(5)) {
          case 0: bytes.push_back(0x09); break;
          case 1: bytes.push_back(0x0C); break;
          case 2: bytes.push_back(0x08); break;
          case 3: bytes.push_back(0x00); break;
          default: bytes.push_back(static_cast<uint8_t>(random.Below(0x20))); break;
        }
        break;
      case 7:
      case 8: {  // a lead byte right before the line end takes the byte after it
        if (random.Below(2)) bytes.push_back(static_cast<uint8_t>(0x81 + random.Below(0x7E)));
        const std::vector<uint8_t>& end = LINE_ENDS[random.Below(LINE_ENDS.size())];
        bytes.insert(bytes.end(), end.begin(), end.end());
        break;
      }
      default:
        bytes.push_back(static_cast<uint8_t>(random.Below(256)));
        break;
    }
  }
  if (random.Below(3) == 0) bytes.push_back(0x82);  // a lead byte at the very end
  return bytes;
}

class CodePageFastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(CodePageFastPath, DeliversWhatTheReferenceDelivers) {
  // The double-byte charsets, one without lead bytes, and a single-byte code page.
  ExpectCodePageSameAsReference(GenerateCodePage(GetParam()),
                                {{CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS},
                                 {CHARSET_EUC_JP, CHARSET_EUC_JP},
                                 {CHARSET_GB, CHARSET_GB},
                                 {CHARSET_KOREAN, CHARSET_KOREAN},
                                 {CHARSET_BIG5, CHARSET_BIG5},
                                 {CHARSET_DBCS_800B, CHARSET_DBCS_800B},
                                 {CODE_PAGE_1252, 0}});
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, CodePageFastPath, testing::Range<uint64_t>(1, 13));

// Lines of double-byte text as the vector path sees it: pairs with single
// bytes among them in twos (which keep the pairs at even offsets) and
// alone (which shift them), lines whose length is near a multiple of 64,
// trails that look like leads or like tabs and escapes, and now and then a
// tab, form feed, single shift or escape sequence.
std::vector<uint8_t> GenerateDoubleByteLines(uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> bytes;
  const size_t size = 3000 + random.Below(12000);
  static const uint8_t ODD_TRAILS[] = {0x09, 0x08, 0x0C, 0x1B, 0x8E, 0x81, 0xE0, 0xFC, 0x7F};
  static const std::vector<std::vector<uint8_t>> INTERRUPTIONS = {
      {0x09}, {0x0C}, {0x08}, {0x8E, 0xB1}, {0x1B, '$', 'B'}, {0x1B, '(', 'B'}, {0x1B, '(', 'I'}};
  while (bytes.size() < size) {
    const size_t start = bytes.size();
    const size_t length = random.Below(4) == 0 ? random.RunLength()
                                               : 64 * (1 + random.Below(2)) - 3 + random.Below(7);
    while (bytes.size() - start < length) {
      const size_t pick = random.Below(100);
      if (pick < 80) {
        bytes.push_back(static_cast<uint8_t>(0x81 + random.Below(0x7C)));
        bytes.push_back(random.Below(40) == 0 ? ODD_TRAILS[random.Below(sizeof ODD_TRAILS)]
                                              : static_cast<uint8_t>(0x40 + random.Below(0xBD)));
      } else if (pick < 92) {  // digits and letters in twos
        Append(bytes, {static_cast<uint8_t>('0' + random.Below(10)),
                       static_cast<uint8_t>('A' + random.Below(26))});
      } else if (pick < 98) {  // a single byte alone: ASCII or half-width katakana
        bytes.push_back(random.Below(2) ? static_cast<uint8_t>(0x20 + random.Below(95))
                                        : static_cast<uint8_t>(0xA1 + random.Below(0x3F)));
      } else {
        const std::vector<uint8_t>& extra = INTERRUPTIONS[random.Below(INTERRUPTIONS.size())];
        bytes.insert(bytes.end(), extra.begin(), extra.end());
      }
    }
    // Sometimes a lead byte ends the line and takes the line end's first byte.
    if (random.Below(6) == 0) bytes.push_back(0x82);
    const std::vector<uint8_t>& end = SPLITTER_LINE_ENDS[random.Below(SPLITTER_LINE_ENDS.size())];
    bytes.insert(bytes.end(), end.begin(), end.end());
  }
  return bytes;
}

class DoubleByteFastPath : public testing::TestWithParam<uint64_t> {};

TEST_P(DoubleByteFastPath, DeliversWhatTheReferenceDelivers) {
  // JIS documents start shifted in, as after ESC $ B.
  ExpectCodePageSameAsReference(GenerateDoubleByteLines(GetParam()),
                                {{CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS},
                                 {CHARSET_EUC_JP, CHARSET_EUC_JP},
                                 {CHARSET_GB, CHARSET_GB},
                                 {CHARSET_KOREAN, CHARSET_KOREAN},
                                 {CHARSET_BIG5, CHARSET_BIG5},
                                 {CHARSET_JIS, CHARSET_JIS, 1}});
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, DoubleByteFastPath, testing::Range<uint64_t>(1, 13));

// Pairs whose trails look like leads, so that lead-valued bytes come in
// long stretches, with a single byte at every offset of two 64-byte groups
// and a second one after it at near and far offsets: the vector pass finds
// the pairs after each at their new parity, and a lead in a group's last
// byte takes its trail from the next.
TEST(DoubleByteFastPathParity, PairsAfterASingleByteAtEveryOffset) {
  std::vector<uint8_t> bytes;
  for (size_t first = 0; first < 130; ++first) {
    for (size_t gap : {1, 2, 3, 4, 31, 63, 64, 65}) {
      std::vector<uint8_t> line;
      while (line.size() < 200) {
        if (line.size() == first || line.size() == first + gap) {
          line.push_back('x');
        } else {  // a lead and trail of every charset here
          Append(line, {0xE0, static_cast<uint8_t>(0xE0 + line.size() % 11)});
        }
      }
      bytes.insert(bytes.end(), line.begin(), line.end());
      bytes.push_back(0x0A);
    }
  }
  ExpectCodePageSameAsReference(bytes, {{CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS},
                                        {CHARSET_EUC_JP, CHARSET_EUC_JP},
                                        {CHARSET_GB, CHARSET_GB},
                                        {CHARSET_KOREAN, CHARSET_KOREAN},
                                        {CHARSET_BIG5, CHARSET_BIG5},
                                        {CHARSET_JIS, CHARSET_JIS, 1}});
}

// Every byte at every place of a vector block, after text and before a
// letter it would take as its trail, in a line decoded from the line record
// (small buffer) and from the reader's buffer (large one).
TEST(DoubleByteFastPathBytes, EveryByteIsClassifiedAsByTheReference) {
  const uint32_t charsets[] = {CHARSET_SHIFT_JIS, CHARSET_EUC_JP, CHARSET_GB,
                               CHARSET_KOREAN,    CHARSET_BIG5,   CHARSET_JIS};
  for (uint32_t charset : charsets) {
    for (int value = 0; value < 256; ++value) {
      // The ends of 8- and 16-byte blocks, of 32-byte steps and of a 64-byte
      // group.
      for (size_t place : {0, 1, 2, 3, 7, 8, 14, 15, 16, 17, 30, 31, 32, 33, 62, 63, 64, 65}) {
        std::vector<uint8_t> bytes(place, 'a');
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.insert(bytes.end(), 40, 'b');
        bytes.push_back(0x0A);
        for (uint32_t bufferSize : {16u, 4096u}) {
          for (bool avx2 : {true, false}) {
            TestDocument fast(bytes, bufferSize);
            TestDocument reference(bytes, bufferSize);
            for (TestDocument* document : {&fast, &reference}) {
              document->state().charset = charset;
              document->state().dbcsCharset = charset;
            }
            fast.reader->avx2 = fast.reader->avx2 && avx2;
            DecodeCodePage(fast.reader, fast.block);
            DecodeCodePageReference(reference.reader, reference.block);
            ASSERT_EQ(fast.host->Delivery(), reference.host->Delivery())
                << "charset 0x" << std::hex << charset << ", byte 0x" << value << " at "
                << place << (avx2 ? "" : ", SSE2 alone");
          }
        }
      }
    }
  }
}

// --- The byte scans, over every byte at every place of a vector block ---------

// The three AVX2 blocks of a line scan and one AVX2 step after them, an
// SSE2 block and a tail shorter than a block, classified in the last block;
// and shorter scans, whose tails are a whole block or less, or taken one by
// one.
constexpr size_t SCAN_LENGTH = 3 * 32 + 32 + 16 + 7;
const size_t SCAN_LENGTHS[] = {SCAN_LENGTH, 63, 47, 33, 32, 17, 16, 9};

template <typename Class>
void ExpectScanStopsAtEveryNonPlainByte(uint8_t filler) {
  ASSERT_TRUE(Class::IsPlain(filler));
  constexpr bool hasAvx2Scan = requires { Class::Stops32(__m256i{}); };
  for (size_t length : SCAN_LENGTHS) {
    SCOPED_TRACE(testing::Message() << "scan of " << length << " bytes");
    for (int value = 0; value < 256; ++value) {
      for (size_t place = 0; place < length; ++place) {
        std::vector<uint8_t> in(length, filler);
        in[place] = static_cast<uint8_t>(value);
        const size_t expected = Class::IsPlain(static_cast<uint8_t>(value)) ? in.size() : place;
        uint16_t widened[SCAN_LENGTH];
        uint16_t widenedByTwo[SCAN_LENGTH];
        uint16_t widenedWithAvx2[SCAN_LENGTH];
        uint16_t widenedAsLine[SCAN_LENGTH];
        uint8_t copied[SCAN_LENGTH];
        ASSERT_EQ(WidenPlainBytes<Class>(in.data(), in.size(), widened), expected)
            << "byte " << value << " at " << place;
        ASSERT_EQ(WidenPlainBytesByTwoBlocks<Class>(in.data(), in.size(), widenedByTwo), expected);
        ASSERT_EQ(CopyPlainBytes<Class>(in.data(), in.size(), copied), expected);
        ASSERT_EQ(PlainPrefixLength<Class>(in.data(), in.size()), expected);
        if constexpr (hasAvx2Scan) {
          if (ProcessorHasAvx2()) {
            ASSERT_EQ(WidenPlainBytesAvx2<Class>(in.data(), in.size(), widenedWithAvx2), expected);
            ASSERT_EQ(WidenPlainLineAvx2<Class>(in.data(), in.size(), widenedAsLine), expected);
          } else {
            std::copy(widened, widened + SCAN_LENGTH, widenedWithAvx2);
            std::copy(widened, widened + SCAN_LENGTH, widenedAsLine);
          }
        }
        for (size_t i = 0; i < expected; ++i) {
          ASSERT_EQ(widened[i], in[i]);
          ASSERT_EQ(widenedByTwo[i], in[i]);
          ASSERT_EQ(copied[i], in[i]);
          if constexpr (hasAvx2Scan) {
            ASSERT_EQ(widenedWithAvx2[i], in[i]);
            ASSERT_EQ(widenedAsLine[i], in[i]);
          }
        }
      }
    }
  }
}

TEST(ByteScans, StopAtTheFirstByteOutsideTheirClass) {
  ExpectScanStopsAtEveryNonPlainByte<Utf8PlainAscii>('a');
  ExpectScanStopsAtEveryNonPlainByte<ByteRange<0x40, 0xFE>>(0x81);
  ExpectScanStopsAtEveryNonPlainByte<ByteRange<0x20, 0x7E>>('a');
  ExpectScanStopsAtEveryNonPlainByte<LineStoredByte>(0xFF);
  ExpectScanStopsAtEveryNonPlainByte<ByteRange<0x20, 0xFF>>(0x80);
}

}  // namespace
