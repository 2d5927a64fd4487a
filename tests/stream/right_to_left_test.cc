// The buffered right-to-left samples against the byte-by-byte ones: the
// same answer and the reader back at its place, for samples that end early,
// land on the thresholds, and cross or fit the reader's buffer.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "stream/right_to_left.h"
#include "support/split_mix.h"
#include "support/test_document.h"

namespace {

using namespace testhost;
using namespace textreader;

using Random = SplitMix;

// Characters of one or two bytes, the text that the sample takes in blocks
// of 16, 32 or 64 bytes: hits next to their borders, misses of two bytes
// (an overlong one too) and ASCII; and sequences of three and four bytes
// cut short, which look like a lead and a continuation but take the bytes
// after them too.
void AppendTwoByteCharacter(Random& random, bool hit, std::vector<uint8_t>& bytes) {
  static const std::vector<std::vector<uint8_t>> HITS = {
      {0xD6, 0x90}, {0xD6, 0xBF}, {0xDB, 0xBF}, {0xD7, 0x80}, {0xD9, 0x8A}};
  static const std::vector<std::vector<uint8_t>> MISSES = {
      {0xD6, 0x8F}, {0xDC, 0x80}, {0xC0, 0x80}, {0xD0, 0xB0}, {' '},
      {'a'},        {0x0A},       {0xE3, 0x81}, {0xE0, 0x97}, {0xF0, 0x9F, 0x98}};
  const std::vector<uint8_t>& character =
      hit ? HITS[random.Below(HITS.size())] : MISSES[random.Below(MISSES.size())];
  bytes.insert(bytes.end(), character.begin(), character.end());
}

// East Asian text as the sample takes it in blocks: three-byte sequences
// after leads E1 to EF with ASCII and two-byte characters among them (the
// hits), and now and then a character that cuts a block: an overlong
// three-byte hit after E0, a four-byte sequence, a three-byte lead before
// ASCII, whose bytes the sample takes all the same, and a stray
// continuation byte.
void AppendThreeByteCharacter(Random& random, bool hit, std::vector<uint8_t>& bytes) {
  if (random.Below(40) == 0) {
    static const std::vector<std::vector<uint8_t>> CUTS = {
        {0xE0, 0x97, 0x90}, {0xF0, 0x9F, 0x98, 0x80}, {0xE3, 'a', 'b'}, {0x81}};
    const std::vector<uint8_t>& cut = CUTS[random.Below(CUTS.size())];
    bytes.insert(bytes.end(), cut.begin(), cut.end());
    return;
  }
  if (hit || random.Below(8) == 0) {
    AppendTwoByteCharacter(random, hit, bytes);
    return;
  }
  if (random.Below(10) == 0) {
    bytes.push_back(static_cast<uint8_t>(random.Below(0x80)));
    return;
  }
  bytes.insert(bytes.end(), {static_cast<uint8_t>(0xE1 + random.Below(15)),
                             static_cast<uint8_t>(0x80 + random.Below(0x40)),
                             static_cast<uint8_t>(0x80 + random.Below(0x40))});
}

enum class TextKind { AnyForm, TwoByte, ThreeByte };

// Characters: a share of them right to left (hits), the others from every
// form the sample decodes; or two- or three-byte text as above.
std::vector<uint8_t> GenerateUtf8(Random& random, size_t characters, size_t hitPercent,
                                  bool asciiRuns, TextKind kind = TextKind::AnyForm) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < characters; ++i) {
    if (kind == TextKind::TwoByte) {
      AppendTwoByteCharacter(random, random.Below(100) < hitPercent, bytes);
      continue;
    }
    if (kind == TextKind::ThreeByte) {
      AppendThreeByteCharacter(random, random.Below(100) < hitPercent, bytes);
      continue;
    }
    if (random.Below(100) < hitPercent) {
      switch (random.Below(4)) {
        case 0: bytes.insert(bytes.end(), {0xD6, 0x90}); break;        // U+0590, first
        case 1: bytes.insert(bytes.end(), {0xDB, 0xBF}); break;        // U+06FF, last
        case 2: bytes.insert(bytes.end(), {0xE0, 0x97, 0x90}); break;  // overlong U+05D0
        default: bytes.insert(bytes.end(), {0xD7, static_cast<uint8_t>(0x80 + random.Below(64))});
      }
      continue;
    }
    switch (random.Below(8)) {
      case 0: bytes.insert(bytes.end(), {0xD6, 0x8F}); break;              // U+058F
      case 1: bytes.insert(bytes.end(), {0xDC, 0x80}); break;              // U+0700
      case 2: bytes.insert(bytes.end(), {0xF0, 0x80, 0x97, 0x90}); break;  // U+05D0 in four: no hit
      case 3: bytes.insert(bytes.end(), {0xE3, 0x81, 0x82}); break;        // Japanese
      case 4: bytes.push_back(static_cast<uint8_t>(0x80 + random.Below(0x40))); break;
      default: {  // ASCII, one character or a run
        const size_t run = asciiRuns ? 1 + random.Below(40) : 1;
        for (size_t taken = 0; taken < run && i < characters; ++taken) {
          bytes.push_back(static_cast<uint8_t>(random.Below(0x80)));
          if (taken + 1 < run) ++i;
        }
        break;
      }
    }
  }
  return bytes;
}

std::vector<uint8_t> GenerateUtf16(Random& random, size_t units, size_t hitPercent,
                                   bool bigEndian) {
  static const uint16_t MISSES[] = {0x058F, 0x0700, 'a', 0x3042, 0xD7D0, 0x9005, 0x0000};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < units; ++i) {
    const uint16_t unit = random.Below(100) < hitPercent
                              ? static_cast<uint16_t>(0x0590 + random.Below(0x170))
                              : MISSES[random.Below(sizeof MISSES / sizeof MISSES[0])];
    if (bigEndian) {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)});
    } else {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)});
    }
  }
  if (random.Below(3) == 0) bytes.push_back(0x05);  // an odd last byte
  return bytes;
}

const uint32_t BUFFER_SIZES[] = {1, 2, 3, 7, 16, 64, 199, 257, 1000, 2048};

// Both samples, each on its own reader placed at start by reading up to
// it, so the buffer boundaries fall wherever the buffer size puts them.
template <typename Sample>
void ExpectSameAnswer(const std::vector<uint8_t>& bytes, size_t start, Sample fast,
                      Sample reference) {
  for (uint32_t bufferSize : BUFFER_SIZES) {
    SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << ", start " << start);
    TestDocument fastDocument(bytes, bufferSize);
    TestDocument sse2Document(bytes, bufferSize);  // the fast sample without AVX2
    TestDocument referenceDocument(bytes, bufferSize);
    sse2Document.reader->avx2 = false;
    // Read one byte beyond start and give it back, as the stream open does
    // before the first read: the buffer then holds the bytes from start on.
    for (TestDocument* document : {&fastDocument, &sse2Document, &referenceDocument}) {
      for (size_t i = 0; i <= start; ++i) ReaderNextByte(document->reader);
      ReaderSeek(document->reader, static_cast<int32_t>(start), SEEK_FROM_START);
    }
    const bool expected = reference(referenceDocument.reader);
    ASSERT_EQ(fast(fastDocument.reader), expected);
    ASSERT_EQ(fast(sse2Document.reader), expected) << "SSE2 alone";
    for (TestDocument* document : {&fastDocument, &sse2Document, &referenceDocument}) {
      ASSERT_EQ(ReaderPosition(document->reader), static_cast<int64_t>(start));
    }
  }
}

// Shares of hits around one half, and lengths below, at and beyond the
// sample's 200 characters.
const size_t HIT_PERCENTS[] = {0, 30, 49, 50, 51, 55, 100};
const size_t LENGTHS[] = {0, 1, 2, 3, 150, 199, 200, 201, 400};

TEST(RightToLeftSample, Utf8FromTheBufferAnswersAsTheReference) {
  Random random(8);
  for (size_t percent : HIT_PERCENTS) {
    for (size_t length : LENGTHS) {
      for (int repeat = 0; repeat < 12; ++repeat) {
        SCOPED_TRACE(testing::Message() << percent << "% hits, " << length << " characters");
        static const TextKind KINDS[] = {TextKind::AnyForm, TextKind::AnyForm, TextKind::TwoByte,
                                         TextKind::ThreeByte};
        const std::vector<uint8_t> bytes =
            GenerateUtf8(random, length, percent, repeat % 2, KINDS[repeat % 4]);
        for (size_t start : {size_t{0}, bytes.size() / 3, bytes.size()}) {
          ExpectSameAnswer(bytes, start, Utf8SampleIsRightToLeft,
                           Utf8SampleIsRightToLeftReference);
        }
      }
    }
  }
}

TEST(RightToLeftSample, Utf16FromTheBufferAnswersAsTheReference) {
  Random random(16);
  for (bool bigEndian : {false, true}) {
    const auto fast = [bigEndian](ByteReader* reader) {
      return Utf16SampleIsRightToLeft(reader, bigEndian);
    };
    const auto reference = [bigEndian](ByteReader* reader) {
      return Utf16SampleIsRightToLeftReference(reader, bigEndian);
    };
    for (size_t percent : HIT_PERCENTS) {
      for (size_t length : LENGTHS) {
        for (int repeat = 0; repeat < 4; ++repeat) {
          SCOPED_TRACE(testing::Message() << (bigEndian ? "big" : "little") << "-endian, "
                                          << percent << "% hits, " << length << " units");
          const std::vector<uint8_t> bytes = GenerateUtf16(random, length, percent, bigEndian);
          for (size_t start : {size_t{0}, (bytes.size() / 3) | 1, bytes.size()}) {
            ExpectSameAnswer(bytes, start < bytes.size() ? start : bytes.size(),
                             std::function<bool(ByteReader*)>(fast),
                             std::function<bool(ByteReader*)>(reference));
          }
        }
      }
    }
  }
}

// The answer settles early: 100 misses say no and 102 hits say yes,
// whatever follows, while 101 hits of 200 are not enough.
TEST(RightToLeftSample, SettlesAtTheThresholds) {
  const std::vector<uint8_t> alef = {0xD7, 0x90};
  struct Case {
    size_t hits;
    size_t misses;
    bool rightToLeft;
  };
  const Case cases[] = {{102, 0, true}, {102, 98, true}, {101, 99, false}, {0, 100, false},
                        {99, 100, false}, {2, 1, true}, {1, 1, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < c.hits; ++i) bytes.insert(bytes.end(), alef.begin(), alef.end());
    bytes.insert(bytes.end(), c.misses, 'a');
    for (uint32_t bufferSize : {7u, 2048u}) {
      TestDocument document(bytes, bufferSize);
      ReaderNextByte(document.reader);
      ReaderSeek(document.reader, 0, SEEK_FROM_START);
      EXPECT_EQ(Utf8SampleIsRightToLeft(document.reader), c.rightToLeft)
          << c.hits << " hits, " << c.misses << " misses, buffer " << bufferSize;
    }
  }
}

// Hits after a run of ASCII of every length up to past the 100 misses that
// settle the sample: the run's end falls at every place of the blocks the
// ASCII is counted in, and the answer turns between 98 and 99 misses.
TEST(RightToLeftSample, HitsAfterAsciiRunsOfEveryLength) {
  for (size_t run = 0; run <= 110; ++run) {
    SCOPED_TRACE(testing::Message() << run << " ASCII characters, then hits");
    std::vector<uint8_t> bytes(run, 'a');
    for (int i = 0; i < 150; ++i) bytes.insert(bytes.end(), {0xD7, 0x90});
    ExpectSameAnswer(bytes, 0, Utf8SampleIsRightToLeft, Utf8SampleIsRightToLeftReference);
  }
}

// Long samples that the look for right-to-left lead bytes (in 300 bytes
// without leads of four or more bytes, else in 600) may settle: each lead
// that can hit must be seen, wherever it stands.
TEST(RightToLeftSample, LongSamplesFindEveryLeadThatCanHit) {
  const std::vector<uint8_t> japanese = {0xE3, 0x81, 0x82};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool rightToLeft;
  };
  auto repeat = [](std::vector<uint8_t> unit, size_t times) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"only overlong three-byte hits", repeat({0xE0, 0x97, 0x90}, 250), true},
      {"102 overlong hits, then ASCII", join(repeat({0xE0, 0x97, 0x90}, 102), repeat({'a'}, 400)),
       true},
      {"102 hits from lead DB, then ASCII", join(repeat({0xDB, 0xBF}, 102), repeat({'a'}, 500)),
       true},
      {"102 hits from lead D6, then ASCII", join(repeat({0xD6, 0x90}, 102), repeat({'a'}, 500)),
       true},
      {"hits from lead DB", repeat({0xDB, 0xBF}, 400), true},
      {"hits from lead D6", repeat({0xD6, 0x90}, 400), true},
      {"98 misses, then 102 hits", join(repeat(japanese, 98), repeat({0xD8, 0xA7}, 150)), true},
      {"99 misses, then 101 hits", join(repeat(japanese, 99), repeat({0xD8, 0xA7}, 101)), false},
      {"Japanese only", repeat(japanese, 300), false},
      {"ASCII, then overlong hits", join(repeat({'a'}, 40), repeat({0xE0, 0x97, 0x90}, 200)),
       true},
      {"ASCII, then Japanese", join(repeat({'a'}, 60), repeat(japanese, 200)), false},
      {"six-byte misses, then hits near the end of the window",
       join(repeat({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, 70), repeat({0xDB, 0xBF}, 150)), true},
      {"four-byte misses, then hits beyond 300 bytes",
       join(repeat({0xF0, 0x80, 0x80, 0x80}, 90), repeat({0xD8, 0xA7}, 110)), true},
      {"Japanese, then a hit at byte 297", join(repeat(japanese, 99), repeat({0xDB, 0xBF}, 1)),
       false},
      {"hits after four-byte misses",
       join(repeat({0xF0, 0x80, 0x80, 0x80}, 40), repeat({0xD6, 0x90}, 160)), true},
      {"a lead of D6 standing as a continuation byte", repeat({0xC3, 0xD6}, 400), false},
  };
  for (const Case& c : cases) {
    for (uint32_t bufferSize : {601u, 2048u, 4096u}) {
      TestDocument fast(c.bytes, bufferSize);
      TestDocument reference(c.bytes, bufferSize);
      for (TestDocument* document : {&fast, &reference}) {
        ReaderNextByte(document->reader);
        ReaderSeek(document->reader, 0, SEEK_FROM_START);
      }
      EXPECT_EQ(Utf8SampleIsRightToLeft(fast.reader), c.rightToLeft) << c.name;
      EXPECT_EQ(Utf8SampleIsRightToLeftReference(reference.reader), c.rightToLeft) << c.name;
    }
  }
}

// A UTF-16 sample of misses from outside U+0400 to U+07FF, where the quick
// test alone answers, and then hits: they decide from 98 misses on down, so
// the quick test must see every one of the first 104 units, in either byte
// order. The misses include units whose bytes, swapped, would hit.
TEST(RightToLeftSample, Utf16HitsAfterMissesTheQuickTestPasses) {
  static const uint16_t FAR_MISSES[] = {'a', 0x3042, 0x9005, 0xFF06, 0x03FF, 0x0800, 0x0000};
  static const uint16_t HITS[] = {0x0590, 0x05D0, 0x06FF};
  Random random(1616);
  for (bool bigEndian : {false, true}) {
    const auto fast = [bigEndian](ByteReader* reader) {
      return Utf16SampleIsRightToLeft(reader, bigEndian);
    };
    const auto reference = [bigEndian](ByteReader* reader) {
      return Utf16SampleIsRightToLeftReference(reader, bigEndian);
    };
    for (size_t misses : {0, 1, 50, 95, 96, 97, 98, 99, 100, 103, 104, 150, 300}) {
      for (size_t hits : {0, 101, 102, 150}) {
        const uint16_t hit = HITS[random.Below(3)];
        SCOPED_TRACE(testing::Message() << (bigEndian ? "big" : "little") << "-endian, "
                                        << misses << " misses, then " << hits << " hits of 0x"
                                        << std::hex << hit);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < misses + hits; ++i) {
          const uint16_t unit = i < misses ? FAR_MISSES[random.Below(7)] : hit;
          const uint8_t high = static_cast<uint8_t>(unit >> 8);
          const uint8_t low = static_cast<uint8_t>(unit);
          bytes.insert(bytes.end(), bigEndian ? std::initializer_list<uint8_t>{high, low}
                                              : std::initializer_list<uint8_t>{low, high});
        }
        ExpectSameAnswer(bytes, 0, std::function<bool(ByteReader*)>(fast),
                         std::function<bool(ByteReader*)>(reference));
      }
    }
  }
}

}  // namespace
