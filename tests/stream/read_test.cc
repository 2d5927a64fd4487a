/*
 * Checks VwStreamRead through the events that a recording host collects. A call reports ReadBegin,
 * then RightToLeft if the charset or a sample of at most 200 characters calls for it, puts the
 * reader back where the sample began, and lets the decoder chosen from the mode flags and the
 * charset deliver the text. Prepare has to set the document's state before the first read, since
 * both decisions depend on it. The results are compared with written-out events or with the same
 * decoder run alone on a second document. Events pile up in the host from call to call, so tests
 * that look at a later call clear them first.
 */
#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "input/byte_reader.h"
#include "support/decoder_driver.h"
#include "textreader/textreader.h"

namespace {

using namespace testhost;
using textreader::ByteOrder;

constexpr uint32_t CP37 = 0x40250100;    // EBCDIC
constexpr uint32_t CP1255 = 0x14E70100;  // Hebrew, right to left
constexpr uint32_t CP1252 = 0x14E40100;  // a left-to-right code page

const std::vector<uint8_t> HEBREW_ALEF = {0xD7, 0x90};  // U+05D0 in UTF-8
const std::vector<uint8_t> SPACE = {' '};

// The two state values that VwStreamRead chooses by. They are kept separate because they can
// disagree: a UTF-16 charset without the mode flag is read as a code page.
struct Reading {
  uint32_t charset;
  uint16_t modeFlags;
};

constexpr Reading UTF8{CHARSET_UTF8, 0};
constexpr Reading UTF16_LE{CHARSET_UTF16, MODE_UTF16};
// The byte order flag is added to MODE_UTF16 and does not replace it; without the big-endian flag,
// UTF-16 is read as little-endian.
constexpr Reading UTF16_BE{CHARSET_UTF16, MODE_UTF16 | MODE_BIG_ENDIAN};

void Prepare(TestDocument& document, Reading reading) {
  document.state().charset = reading.charset;
  document.state().modeFlags = reading.modeFlags;
}

// Every event of one VwStreamRead call, the host stopping at BREAK_END.
std::vector<Event> ReadOnce(const std::vector<uint8_t>& bytes, Reading reading,
                            uint32_t bufferSize = 2048) {
  // A new document for each call, so neither the reader's position nor recorded events carry over
  // between cases.
  TestDocument document(bytes, bufferSize);
  Prepare(document, reading);
  EXPECT_EQ(VwStreamRead(nullptr, document.block), 0);
  // The events are returned as a copy, because the host is reached through the document, which
  // ends with this function.
  return document.host->events;
}

// The mark counts only as the second event, directly after ReadBegin and so before any text. The
// size test comes first to keep both index accesses within the vector.
bool MarkedRightToLeft(const std::vector<Event>& events) {
  return events.size() > 1 && events[0] == ReadBegin() && events[1] == RightToLeft();
}

TEST(ReadEntry, RightToLeftSampleThresholds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Reading reading;
    bool rightToLeft;
  };
  // A hit is a code from U+0590 to U+06FF, and the whole-number percentage of hits must exceed 50:
  // 101 * 100 / 200 gives 50 and fails, 102 gives 51 and passes, 2 of 3 gives 66. Several cases
  // are built so that a different way of counting would turn the answer. With the 300 letters
  // after the sample included, 401 of 500 would be 80 and say yes. With the odd last UTF-16 byte
  // counted, 2 of 3 would become 2 of 4, which is 50 and says no.
  const Case cases[] = {
      {"200 Hebrew letters", Repeat(HEBREW_ALEF, 200), UTF8, true},
      {"101 of 200 is 50: no", Concat({Repeat(HEBREW_ALEF, 101), Repeat(SPACE, 99)}), UTF8,
       false},
      {"102 of 200 is 51: yes", Concat({Repeat(HEBREW_ALEF, 102), Repeat(SPACE, 98)}), UTF8,
       true},
      {"only 200 characters are sampled",
       Concat({Repeat(HEBREW_ALEF, 101), Repeat(SPACE, 99), Repeat(HEBREW_ALEF, 300)}), UTF8,
       false},
      {"2 of 3 at the end of the input", Concat({HEBREW_ALEF, SPACE, HEBREW_ALEF}), UTF8, true},
      {"1 of 2 at the end of the input", Concat({HEBREW_ALEF, SPACE}), UTF8, false},
      {"U+0590 is a hit", Bytes({0xD6, 0x90}), UTF8, true},
      {"U+06FF is a hit", Bytes({0xDB, 0xBF}), UTF8, true},
      {"U+058F is no hit", Bytes({0xD6, 0x8F}), UTF8, false},
      {"U+0700 is no hit", Bytes({0xDC, 0x80}), UTF8, false},
      {"an overlong three-byte Hebrew letter is a hit", Bytes({0xE0, 0x97, 0x90}), UTF8, true},
      {"a four-byte sequence is counted but never a hit",
       Concat({Bytes({0xF0, 0x80, 0x97, 0x90}), Bytes({0xF0, 0x80, 0x97, 0x90}), HEBREW_ALEF}),
       UTF8, false},
      {"continuation bytes are taken unchecked", Bytes({0xD7, 'P'}), UTF8, true},  // U+05D0
      {"a lead byte cut short by the end takes 0x3F", Bytes({0xD7}), UTF8, true},  // U+05FF
      {"an empty UTF-8 document", {}, UTF8, false},
      {"UTF-16 little-endian Hebrew", Bytes({0xD0, 0x05, 0xD1, 0x05}), UTF16_LE, true},
      {"the same bytes big-endian", Bytes({0xD0, 0x05, 0xD1, 0x05}), UTF16_BE, false},
      {"UTF-16 big-endian Hebrew", Bytes({0x05, 0xD0, 0x05, 0xD1}), UTF16_BE, true},
      {"UTF-16: 2 of 3, the odd last byte not counted",
       Bytes({0xD0, 0x05, 'a', 0, 0xD1, 0x05, 'b'}), UTF16_LE, true},
      {"UTF-16: 101 of 200 units", Concat({Repeat({0xD0, 0x05}, 101), Repeat({'a', 0}, 99)}),
       UTF16_LE, false},
      {"UTF-16: 102 of 200 units", Concat({Repeat({0xD0, 0x05}, 102), Repeat({'a', 0}, 98)}),
       UTF16_LE, true},
      {"UTF-16: surrogates count unit by unit", Bytes({0x3D, 0xD8, 0x00, 0xDE, 0xD0, 0x05}),
       UTF16_LE, false},
      {"an empty UTF-16 document", {}, UTF16_LE, false},
      {"UTF-16 charset without the mode flag takes no sample", Bytes({0xD0, 0x05}),
       {CHARSET_UTF16, 0}, false},
      {"Hebrew code page 1255", Bytes("abc"), {CP1255, 0}, true},
      {"right-to-left 7-bit", Bytes("abc"), {CHARSET_RTL_7BIT, 0}, true},
      {"7-bit", Bytes("abc"), {CHARSET_7BIT, 0}, false},
      {"EBCDIC", Bytes({0xD7, 0x90}), {CP37, MODE_EBCDIC}, false},
      {"charset 0", Bytes({0xD7, 0x90}), {0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkedRightToLeft(ReadOnce(c.bytes, c.reading)), c.rightToLeft) << c.name;
  }
}

TEST(ReadEntry, EveryRightToLeftCharsetIsMarked) {
  const uint32_t charsets[] = {0x00080106, 0x00080108, 0x000C0101, 0x000C0102,
                               0x000C0103, 0x12C40100, 0x12C60100, 0x12D00100,
                               0x135E0100, 0x14E70100, 0x14E80100, 0x800A0100};
  for (uint32_t charset : charsets) {
    // The text is plain ASCII, so a sample could not produce the mark; it has to come from the
    // charset alone.
    const std::vector<Event> events = ReadOnce(Bytes("ab"), {charset, 0});
    EXPECT_TRUE(MarkedRightToLeft(events)) << std::hex << charset;
    // The two leading events are skipped to show that the mark leaves the delivery itself
    // unchanged. Run is qualified because inside a TEST body the bare name would find the member
    // function testing::Test::Run.
    EXPECT_EQ(std::vector<Event>(events.begin() + 2, events.end()),
              (std::vector<Event>{testhost::Run("ab", charset), Break(BREAK_END)}))
        << std::hex << charset;
  }
  // Each value lies one step from a listed charset, for instance 0x00080107 between 0x00080106 and
  // 0x00080108, so a test by range instead of by exact value would fail here.
  for (uint32_t neighbour : {0x00080107u, 0x000C0104u, 0x14E60100u, 0x800A0101u}) {
    EXPECT_FALSE(MarkedRightToLeft(ReadOnce(Bytes("ab"), {neighbour, 0}))) << neighbour;
  }
}

// The sample leaves the reader where it found it, whatever ended it and
// however the buffer was refilled on the way: the decoder delivers all.
TEST(ReadEntry, SampleReturnsTheReaderToItsPosition) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Reading reading;
    Decoder decode;
  };
  const Decoder utf8 = textreader::DecodeUtf8;
  // DecodeUtf16 takes the byte order as a third argument; the lambda fixes it so that the function
  // fits the Decoder type.
  const Decoder utf16 = [](ByteReader* reader, ProcBlock* block) {
    return textreader::DecodeUtf16(reader, block, ByteOrder::LittleEndian);
  };
  // The first and third inputs hold 255 characters and 450 units, so the sample stops at its limit
  // of 200. The other two run out during the sample, one inside a three-byte sequence after E2 and
  // one on half a UTF-16 unit.
  const Case cases[] = {
      {"UTF-8 beyond the sample", Concat({Repeat(HEBREW_ALEF, 250), Bytes("\r\nxyz")}), UTF8,
       utf8},
      {"UTF-8 ending inside the sample", Concat({HEBREW_ALEF, Bytes("abc"), {0xE2}}), UTF8, utf8},
      {"UTF-16 beyond the sample", Repeat({0xD0, 0x05, 'a', 0, 0x0A, 0}, 150), UTF16_LE, utf16},
      {"UTF-16 ending inside the sample", Bytes({0xD0, 0x05, 'a'}), UTF16_LE, utf16},
  };
  for (const Case& c : cases) {
    // The longest input is 900 bytes, so 2048 holds everything at once, while the smaller sizes
    // force refills during the sample. 5 also splits two-byte characters across refills, and 1
    // refills for every byte.
    for (uint32_t bufferSize : {2048u, 16u, 5u, 1u}) {
      TestDocument direct(c.bytes, bufferSize);
      Prepare(direct, c.reading);
      // The decoder runs here without VwStreamRead, so no sample has touched this reader and its
      // delivery is the one to match.
      c.decode(direct.reader, direct.block);

      TestDocument document(c.bytes, bufferSize);
      Prepare(document, c.reading);
      VwStreamRead(nullptr, document.block);
      // Delivery is compared instead of the raw events, since VwStreamRead reports ReadBegin and
      // possibly RightToLeft ahead of what the decoder sends.
      EXPECT_EQ(document.host->Delivery(), direct.host->Delivery())
          << c.name << ", buffer " << bufferSize;
    }
  }
}

TEST(ReadEntry, SampleAtTheEndOfTheInputSaysNo) {
  TestDocument document(Repeat(HEBREW_ALEF, 3));
  Prepare(document, UTF8);
  VwStreamRead(nullptr, document.block);
  // The first call has consumed all six bytes. The second therefore samples no characters at all,
  // which must count as a no and not as a division by zero or a repeat of the earlier answer.
  document.host->Clear();
  VwStreamRead(nullptr, document.block);
  EXPECT_EQ(document.host->events, (std::vector<Event>{ReadBegin(), Break(BREAK_END)}));
  EXPECT_EQ(textreader::ReaderPosition(document.reader), 6);
}

// Beyond 4 GiB the 32-bit position would send the reader elsewhere; the
// sample must still come back to the byte where it began. The reader is
// placed there by shifting its buffer, and the host's bytes are changed, so
// that a return through the host would show.
TEST(ReadEntry, SampleReturnsExactlyBeyondFourGiB) {
  TestDocument document(Concat({Bytes("xy"), HEBREW_ALEF, Repeat({'a'}, 300)}));
  Prepare(document, UTF8);
  // Two reads fill the buffer and step over "xy", leaving the reader at offset 2, on the Hebrew
  // letter.
  textreader::ReaderNextByte(document.reader);
  textreader::ReaderNextByte(document.reader);
  // The position becomes 2^32 + 2, which cut to 32 bits is 2 again. A seek by that value would go
  // back to the host, whose bytes are all 'Z' by then, and the codes below would not match.
  document.reader->bufferStart += INT64_C(1) << 32;
  document.file.data.assign(document.file.data.size(), 'Z');

  VwStreamRead(nullptr, document.block);
  // One Hebrew letter and 300 times 'a'. The sample covers the letter and 199 of them, so a reader
  // left after the sample would lose codes from the front.
  std::vector<uint16_t> expected(301, 'a');
  expected[0] = 0x05D0;
  EXPECT_EQ(document.host->AllCodes(), expected);
}

// Every call decides anew, from where the previous call stopped.
TEST(ReadEntry, EachCallSamplesFromItsOwnPosition) {
  const std::vector<uint8_t> bytes =
      Concat({Repeat({'a'}, 200), Bytes("\n"), Repeat(HEBREW_ALEF, 200)});
  TestDocument document(bytes);
  Prepare(document, UTF8);
  // Stopping at the line break ends the first call just before the Hebrew letters. The first
  // sample sees 200 times 'a' and no hit, the second 200 hits, so an answer kept from the first
  // call would fail.
  document.host->answerBreak = StopAtEveryBreak;
  VwStreamRead(nullptr, document.block);
  EXPECT_FALSE(MarkedRightToLeft(document.host->events));
  document.host->Clear();
  VwStreamRead(nullptr, document.block);
  EXPECT_TRUE(MarkedRightToLeft(document.host->events));
}

TEST(ReadEntry, RightToLeftCharsetIsMarkedInEveryCall) {
  TestDocument document(Bytes("a\nb\n"));
  Prepare(document, {CP1255, 0});
  document.host->answerBreak = StopAtEveryBreak;
  // Two calls take the two lines and the third starts at the end of the input. The mark is still
  // expected there, unlike with a sample, because the charset needs no characters to decide.
  for (int call = 0; call < 3; ++call) {
    document.host->Clear();
    VwStreamRead(nullptr, document.block);
    EXPECT_TRUE(MarkedRightToLeft(document.host->events)) << "call " << call;
  }
}

// Each reading goes to its own decoder: the delivery equals that decoder's
// own, and the document is one that every decoder delivers differently.
TEST(ReadEntry, ChoosesTheDecoderByModeAndCharset) {
  // Eight bytes make whole UTF-16 units in either order: 25C1 8015 0A0D 0041 little-endian, C125
  // 1580 0D0A 4100 big-endian. The pair 0D 0A is a line end only for decoders that read it byte by
  // byte.
  const std::vector<uint8_t> bytes = Bytes({0xC1, 0x25, 0x15, 0x80, 0x0D, 0x0A, 0x41, 0x00});
  struct Choice {
    const char* name;
    Reading reading;
    Decoder decode;
  };
  const Decoder utf16Le = [](ByteReader* reader, ProcBlock* block) {
    return textreader::DecodeUtf16(reader, block, ByteOrder::LittleEndian);
  };
  const Decoder utf16Be = [](ByteReader* reader, ProcBlock* block) {
    return textreader::DecodeUtf16(reader, block, ByteOrder::BigEndian);
  };
  const Choice choices[] = {
      {"UTF-16 little-endian", UTF16_LE, utf16Le},
      {"UTF-16 big-endian", UTF16_BE, utf16Be},
      {"the UTF-16 mode wins over EBCDIC", {CP37, MODE_UTF16 | MODE_EBCDIC}, utf16Le},
      {"EBCDIC", {CP37, MODE_EBCDIC}, textreader::DecodeEbcdic},
      {"the EBCDIC mode wins over the 7-bit charset", {CHARSET_7BIT, MODE_EBCDIC},
       textreader::DecodeEbcdic},
      {"7-bit", {CHARSET_7BIT, 0}, textreader::Decode7Bit},
      {"right-to-left 7-bit", {CHARSET_RTL_7BIT, 0}, textreader::Decode7Bit},
      {"UTF-8", UTF8, textreader::DecodeUtf8},
      {"a code page", {CP1252, 0}, textreader::DecodeCodePage},
      {"charset 0", {0, 0}, textreader::DecodeCodePage},
      {"UTF-16 charset without the mode", {CHARSET_UTF16, 0}, textreader::DecodeCodePage},
      {"an EBCDIC charset without the mode", {CP37, 0}, textreader::DecodeCodePage},
  };
  std::vector<std::vector<Event>> deliveries;
  for (const Choice& choice : choices) {
    TestDocument direct(bytes);
    Prepare(direct, choice.reading);
    choice.decode(direct.reader, direct.block);

    TestDocument document(bytes);
    Prepare(document, choice.reading);
    VwStreamRead(nullptr, document.block);
    // An ASSERT, since calling front() on an empty vector is undefined; the test has to stop here.
    ASSERT_FALSE(document.host->events.empty());
    EXPECT_EQ(document.host->events.front(), ReadBegin()) << choice.name;
    EXPECT_EQ(document.host->Delivery(), direct.host->Delivery()) << choice.name;
    // Pushed once for each choice, in order, so that an index into deliveries is also the index
    // into choices.
    deliveries.push_back(direct.host->Delivery());
  }
  // UTF-16 both orders, EBCDIC, 7-bit, UTF-8 and the code page differ.
  for (size_t a : {0, 1, 3, 5, 7, 8}) {
    // The indexes name one entry of choices for each distinct decoder and must be adjusted when
    // that table is reordered. If two of these deliveries were equal, the comparison above could
    // not tell a wrong choice of decoder from the right one.
    for (size_t b : {0, 1, 3, 5, 7, 8}) {
      if (a != b) {
        EXPECT_NE(deliveries[a], deliveries[b]) << choices[a].name << ", " << choices[b].name;
      }
    }
  }
}

TEST(ReadEntry, BlockWithoutReaderReportsTheEnd) {
  // The block is allocated directly because a TestDocument would bring a reader with it. The host
  // is attached before the call so that it records the events.
  ProcBlock* block = VwAllocProc();
  RecordingHost host(block);
  EXPECT_EQ(VwStreamRead(nullptr, block), 0);
  EXPECT_EQ(host.events, (std::vector<Event>{ReadBegin(), Break(BREAK_END)}));
  VwFreeProc(block);
}

}  // namespace
