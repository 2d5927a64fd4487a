/*
 * Decodes UTF-8 bytes with DecodeUtf8 and compares the recorded UTF-16 runs, special characters
 * and breaks with expected ones. One table of cases carries the input together with the line-end
 * folding and the previous character that must be set before the call; it is decoded straight
 * through, then given to the shared checks that stop at breaks and resume from them. Further tests
 * vary the buffer size, the host's answers and a failing read. The last one checks the TextInit
 * table of masks and sequence lengths directly.
 */
#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "support/decoder_driver.h"

namespace {

using namespace testhost;
using textreader::DecodeUtf8;

// Expected runs carry the UTF-16 charset although the input is UTF-8, because the decoder delivers
// converted units.
constexpr uint32_t U16 = CHARSET_UTF16;

Event Units(std::vector<uint16_t> units) { return Run(std::move(units), U16); }
Event Text(const char* ascii) { return Run(ascii, U16); }

struct Utf8Case {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<Event> expected;
  std::vector<uint16_t> carries = {};  // carryChar at each break; empty = not checked
  // With 1, CR LF or LF CR gives a single paragraph end. With 0, CR still ends a paragraph but
  // each LF becomes a SPECIAL_LINE_BREAK, so CR LF gives both.
  int16_t crlfFolding = 1;
  // Stands for the last character of an earlier call. A carried 0x0D swallows a leading LF when
  // folding is on; with folding off the same LF is delivered as a line break.
  uint16_t carryIn = 0;
};

const std::vector<uint8_t> CR = {0x0D};
const std::vector<uint8_t> LF = {0x0A};
const std::vector<uint8_t> TAB = {0x09};
// U+2028: the low bits 2, 0x00 and 0x28 of the three bytes join as 2 << 12 | 0 << 6 | 0x28.
const std::vector<uint8_t> LINE_SEPARATOR = {0xE2, 0x80, 0xA8};
const std::vector<uint8_t> PARAGRAPH_SEPARATOR = {0xE2, 0x80, 0xA9};
// Four bytes in, but two units out, so it takes two places in the count of a chunk.
const std::vector<uint8_t> SMILE = {0xF0, 0x9F, 0x98, 0x80};  // U+1F600: D83D DE00

// count letters a, then more units.
std::vector<uint16_t> Letters(size_t count, std::vector<uint16_t> more) {
  // The parentheses choose the count-and-value constructor; braces would choose the one that takes
  // a list of elements.
  std::vector<uint16_t> units(count, 'a');
  // Letters(2045, {0xD83D, 0xDE00, 'b'}) is 2048 units long, exactly one full chunk.
  units.insert(units.end(), more.begin(), more.end());
  return units;
}

// A chunk closes at a count of 2048 or at the 11th tab. Tabs, line breaks and U+FFFD each count as
// one, a pair as two, and paragraph ends and dropped byte-order marks as none, so 2047 letters and
// a CR end with a paragraph break alone. A pair is accepted at a count of 2045 but moves whole to
// the next chunk from 2046 on. The case of 2036 letters and 10 tabs reaches 2046 while staying
// below the tab limit, so the pair is what splits it.
std::vector<Utf8Case> Utf8Cases() {
  // A byte that cannot continue a sequence ends it with one U+FFFD and is then read again as a
  // start. C3 41 therefore gives U+FFFD and 'A', and a line end after a broken sequence is kept.
  // E0 80 AF gives three: 80 is too low after E0, and neither 80 nor AF can lead. Input that stops
  // inside a valid beginning, such as F0 9F, gives just one. U+FFFD also becomes the previous
  // character, so in CR, C3, LF the LF no longer folds into the CR and ends a second paragraph.
  return {
      {"empty input keeps carryChar", {}, {Break(BREAK_END)}, {0x41}, 1, 0x41},
      {"byte-order mark dropped", Bytes({0xEF, 0xBB, 0xBF, 'a'}), {Text("a"), Break(BREAK_END)}},
      {"CR LF folded", Concat({Bytes("abc"), CR, LF, Bytes("def")}),
       {Text("abc"), Break(BREAK_PARAGRAPH), Text("def"), Break(BREAK_END)},
       {0x0D, 'f'}},
      {"CR LF without folding: LF is a line break", Concat({Bytes("abc"), CR, LF, Bytes("def")}),
       {Text("abc"), Break(BREAK_PARAGRAPH), Special(SPECIAL_LINE_BREAK), Text("def"),
        Break(BREAK_END)},
       {0x0D, 'f'}, 0},
      {"LF alone without folding", Concat({Bytes("a"), LF, LF, Bytes("b")}),
       {Text("a"), Special(SPECIAL_LINE_BREAK), Special(SPECIAL_LINE_BREAK), Text("b"),
        Break(BREAK_END)},
       {}, 0},
      {"LF CR without folding: two paragraph ends", Concat({LF, CR, CR}),
       {Special(SPECIAL_LINE_BREAK), Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH),
        Break(BREAK_END)},
       {}, 0},
      {"LF CR folded", Concat({LF, CR}), {Break(BREAK_PARAGRAPH), Break(BREAK_END)}, {0x0A, 0}},
      {"CR CR: two paragraph ends", Concat({CR, CR}),
       {Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), Break(BREAK_END)}, {0x0D, 0x0D, 0x0D}},
      {"CR LF CR LF: two paragraph ends", Concat({CR, LF, CR, LF}),
       {Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"LF after a CR of the previous call is absorbed", Concat({LF, Bytes("a")}),
       {Text("a"), Break(BREAK_END)}, {'a'}, 1, 0x0D},
      {"CR after an LF of the previous call is absorbed", Concat({CR, Bytes("a")}),
       {Text("a"), Break(BREAK_END)}, {'a'}, 1, 0x0A},
      {"carried CR without folding: LF is still a line break", Concat({LF}),
       {Special(SPECIAL_LINE_BREAK), Break(BREAK_END)}, {0x0A}, 0, 0x0D},
      {"line separator", Concat({Bytes("a"), LINE_SEPARATOR, Bytes("b")}),
       {Text("a"), Special(SPECIAL_LINE_BREAK), Text("b"), Break(BREAK_END)}},
      {"paragraph separator", Concat({Bytes("a"), PARAGRAPH_SEPARATOR, Bytes("b")}),
       {Text("a"), Break(BREAK_PARAGRAPH), Text("b"), Break(BREAK_END)}, {0x2029, 'b'}},
      {"tab splits the run", Concat({Bytes("a"), TAB, Bytes("b")}),
       {Text("a"), Special(SPECIAL_TAB), Text("b"), Break(BREAK_END)}},
      {"the 11th tab ends the chunk, the 12th starts the next", Repeat(TAB, 12),
       Events({Times(Special(SPECIAL_TAB), 11),
               {Break(BREAK_CHUNK), Special(SPECIAL_TAB), Break(BREAK_END)}}),
       {0x09, 0x09}},
      {"10 tabs and a CR: paragraph end", Concat({Repeat(TAB, 10), CR}),
       Events({Times(Special(SPECIAL_TAB), 10), {Break(BREAK_PARAGRAPH), Break(BREAK_END)}})},
      {"3000 letters: a full run of 2048, then the rest", Repeat({'a'}, 3000),
       {RunOf('a', 2048, U16), Break(BREAK_CHUNK), RunOf('a', 952, U16), Break(BREAK_END)},
       {'a', 'a'}},
      {"2047 letters and a CR: the paragraph end is not counted",
       Concat({Repeat({'a'}, 2047), CR}),
       {RunOf('a', 2047, U16), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"2048 letters and a CR: the break type does not carry over",
       Concat({Repeat({'a'}, 2048), CR}),
       {RunOf('a', 2048, U16), Break(BREAK_CHUNK), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"2047 letters and a tab: the tab is the 2048th character",
       Concat({Repeat({'a'}, 2047), TAB, Bytes("b")}),
       {RunOf('a', 2047, U16), Special(SPECIAL_TAB), Break(BREAK_CHUNK), Text("b"),
        Break(BREAK_END)},
       {0x09, 'b'}},
      {"2047 letters and a line separator: the 2048th character",
       Concat({Repeat({'a'}, 2047), LINE_SEPARATOR, Bytes("b")}),
       {RunOf('a', 2047, U16), Special(SPECIAL_LINE_BREAK), Break(BREAK_CHUNK), Text("b"),
        Break(BREAK_END)},
       {0x2028, 'b'}},
      {"2047 letters and an LF without folding: the 2048th character",
       Concat({Repeat({'a'}, 2047), LF, Bytes("b")}),
       {RunOf('a', 2047, U16), Special(SPECIAL_LINE_BREAK), Break(BREAK_CHUNK), Text("b"),
        Break(BREAK_END)},
       {0x0A, 'b'}, 0},
      {"byte-order marks inside the text are not counted",
       Concat({Repeat({'a'}, 1000), Repeat({0xEF, 0xBB, 0xBF}, 100), Repeat({'a'}, 1048)}),
       {RunOf('a', 2048, U16), Break(BREAK_CHUNK), Break(BREAK_END)}},
      {"bytes that cannot lead give U+FFFD each",
       Bytes({0x80, 'a', 0xBF, 0xC0, 0xC1, 0xF5, 0xFE, 0xFF}),
       {Units({0xFFFD, 'a', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), Break(BREAK_END)}},
      {"a byte out of range is given back and begins the next character",
       Bytes({0xC3, 0x41, 'b'}), {Units({0xFFFD, 'A', 'b'}), Break(BREAK_END)}},
      {"a malformed sequence does not swallow a line end",
       Concat({Bytes({'a', 0xC3}), LF, Bytes("b")}),
       {Units({'a', 0xFFFD}), Break(BREAK_PARAGRAPH), Text("b"), Break(BREAK_END)},
       {0x0A, 'b'}},
      {"CR, a broken sequence, LF: the LF follows U+FFFD and ends a paragraph",
       Concat({CR, Bytes({0xC3}), LF}),
       {Break(BREAK_PARAGRAPH), Units({0xFFFD}), Break(BREAK_PARAGRAPH), Break(BREAK_END)},
       {0x0D, 0x0A, 0x0A}},
      {"U+FFFD as the 2048th character ends the chunk; the byte given back begins the next",
       Concat({Repeat({'a'}, 2047), Bytes({0xC3, 'b'})}),
       {Units(Letters(2047, {0xFFFD})), Break(BREAK_CHUNK), Text("b"), Break(BREAK_END)},
       {0xFFFD, 'b'}},
      {"a pair at a count of 2045 is appended", Concat({Repeat({'a'}, 2045), SMILE, Bytes("bc")}),
       {Units(Letters(2045, {0xD83D, 0xDE00, 'b'})), Break(BREAK_CHUNK), Text("c"),
        Break(BREAK_END)},
       {'b', 'c'}},
      {"a pair at a count of 2046 moves whole to the next chunk",
       Concat({Repeat({'a'}, 2046), SMILE, Bytes("b")}),
       {RunOf('a', 2046, U16), Break(BREAK_CHUNK), Units({0xD83D, 0xDE00, 'b'}),
        Break(BREAK_END)},
       {'a', 'b'}},
      {"a pair at a count of 2047 moves whole to the next chunk",
       Concat({Repeat({'a'}, 2047), SMILE}),
       {RunOf('a', 2047, U16), Break(BREAK_CHUNK), Units({0xD83D, 0xDE00}), Break(BREAK_END)},
       {'a', 0xDE00}},
      {"a pair that does not fit after tabs: carryChar keeps the tab",
       Concat({Repeat({'a'}, 2036), Repeat(TAB, 10), SMILE}),
       Events({{RunOf('a', 2036, U16)}, Times(Special(SPECIAL_TAB), 10),
               {Break(BREAK_CHUNK), Units({0xD83D, 0xDE00}), Break(BREAK_END)}}),
       {0x09, 0xDE00}},
      {"an overlong CR is two U+FFFD, not a line end", Bytes({'a', 0xC0, 0x8D, 'b'}),
       {Units({'a', 0xFFFD, 0xFFFD, 'b'}), Break(BREAK_END)}},
      {"overlong three- and four-byte forms", Bytes({0xE0, 0x80, 0xAF, 0xF0, 0x8F, 0xBF, 0xBF}),
       {Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), Break(BREAK_END)}},
      {"two- and three-byte sequences at their borders",
       Bytes({0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF,
              0xBF, 0xBF, 0xE2, 0x82, 0xAC}),
       {Units({0x0080, 0x07FF, 0x0800, 0xD7FF, 0xE000, 0xFFFF, 0x20AC}), Break(BREAK_END)}},
      {"a character beyond U+FFFF is its surrogate pair", Bytes({0xF0, 0x9F, 0x98, 0x80, 'a'}),
       {Units({0xD83D, 0xDE00, 'a'}), Break(BREAK_END)}},
      {"four-byte sequences at their borders",
       Bytes({0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF, 0xF4, 0x90, 0x80, 0x80}),
       {Units({0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}),
        Break(BREAK_END)}},
      {"after a pair the previous character is the low surrogate",
       Concat({Bytes({0xF0, 0x9F, 0x98, 0x80}), CR}),
       {Units({0xD83D, 0xDE00}), Break(BREAK_PARAGRAPH), Break(BREAK_END)}, {0x0D, 0x0D}},
      {"five- and six-byte forms: U+FFFD, then each byte on its own",
       Bytes({0xF8, 0x88, 0x80, 0x80, 0x80, 0xFC, 0x84, 0x80, 0x80, 0x80, 0x80, 'a'}),
       {Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
               0xFFFD, 'a'}),
        Break(BREAK_END)}},
      {"an encoded surrogate is three U+FFFD", Bytes({0xED, 0xA0, 0x80}),
       {Units({0xFFFD, 0xFFFD, 0xFFFD}), Break(BREAK_END)}},
      {"form feed and 0x00 are text", Bytes({0x0C, 0x00}), {Units({0x0C, 0}), Break(BREAK_END)}},
      {"a sequence cut short by the end gives U+FFFD", Bytes({'a', 0xE2, 0x82}),
       {Units({'a', 0xFFFD}), Break(BREAK_END)}, {0xFFFD}},
      {"a lead byte at the very end gives U+FFFD", Bytes({0xC3}),
       {Units({0xFFFD}), Break(BREAK_END)}},
      {"a cut-short four-byte sequence gives one U+FFFD", Bytes({0xF0, 0x9F}),
       {Units({0xFFFD}), Break(BREAK_END)}},
  };
}

TEST(Utf8Decoder, DeliversEachCase) {
  for (const Utf8Case& c : Utf8Cases()) {
    TestDocument document(c.bytes);
    // Folding and the carried character both decide what the first byte means, so they are set
    // before the decoder is called.
    document.state().crlfFolding = c.crlfFolding;
    document.state().carryChar = c.carryIn;
    EXPECT_EQ(DecodeUtf8(document.reader, document.block), 0) << c.name;
    EXPECT_EQ(document.host->Delivery(), c.expected) << c.name;
    // An empty list means that the case makes no claim about carryChar, not that no break is
    // expected.
    if (!c.carries.empty()) {
      EXPECT_EQ(document.host->CarriesAtBreaks(), c.carries) << c.name;
    }
    EXPECT_TRUE(document.host->hostDataIntact) << c.name;
  }
}

TEST(Utf8Decoder, PacingAndBookmarksDoNotChangeTheDelivery) {
  // DecodeUtf8 takes just the reader and the block, so it converts to a Decoder without binding an
  // argument.
  const Decoder decode = DecodeUtf8;
  for (const Utf8Case& c : Utf8Cases()) {
    SCOPED_TRACE(c.name);
    // Applied by the shared checks to the documents they decode, so that every decode of a case
    // starts from the same folding and carried character.
    const DocumentSetup setup = [&c](TestDocument& document) {
      document.state().crlfFolding = c.crlfFolding;
      document.state().carryChar = c.carryIn;
    };
    ExpectSameDeliveryWhenStoppingAtEveryBreak(c.bytes, decode, setup);
    ExpectEveryBreakResumable(c.bytes, decode, setup);
  }
}

TEST(Utf8Decoder, SequencesAcrossBufferRefillsDecodeAsWithinOne) {
  // A mix of one- to four-byte sequences, broken ones whose last byte is
  // given back, and line ends, read through buffers of 1 to 7 bytes, so
  // every sequence, give-back and CR LF pair is split somewhere.
  const std::vector<uint8_t> bytes =
      Concat({Bytes("ab"), {0xD7, 0x90}, CR, LF, {0xE2, 0x82, 0xAC}, TAB, SMILE, CR, LF,
              Bytes("z"), {0xF0, 0x9F, 0x98}, CR, {0xE2, 0x82}, Bytes("x"), PARAGRAPH_SEPARATOR,
              Bytes("q"), {0xC3}});
  // Decoded with the default buffer size; the small buffers below are measured against this
  // delivery and not against a written list.
  TestDocument reference(bytes);
  DecodeUtf8(reference.reader, reference.block);
  // With buffers of 5 bytes filled in order, the first edge falls between the first CR and its LF,
  // and the one at byte 20 between F0 9F 98 and the CR that breaks it off. Size 1 separates every
  // byte from the next.
  for (uint32_t size = 1; size <= 7; ++size) {
    TestDocument document(bytes, size);
    DecodeUtf8(document.reader, document.block);
    EXPECT_EQ(document.host->Delivery(), reference.host->Delivery()) << "buffer " << size;
    ExpectEveryBreakResumable(bytes, DecodeUtf8, nullptr, size);
  }
}

TEST(Utf8Decoder, EndOfInputIsReportedUntilTheHostStops) {
  TestDocument document(Bytes("a"));
  int ends = 0;
  // Two answers of 0 make the decoder report the end again, and the third stops it. The text must
  // not be delivered a second time along the way.
  document.host->answerBreak = [&ends](uint16_t type) {
    return type == BREAK_END && ++ends == 3 ? STATUS_STOP : 0;
  };
  DecodeUtf8(document.reader, document.block);
  EXPECT_EQ(document.host->Delivery(),
            (std::vector<Event>{Text("a"), Break(BREAK_END), Break(BREAK_END), Break(BREAK_END)}));
}

TEST(Utf8Decoder, OnlyAStopAnswerInItsLow16BitsEndsTheCall) {
  TestDocument document(Concat({Bytes("a"), CR, Bytes("b"), CR, Bytes("c"), CR, Bytes("d")}));
  // 2 is not a stop. 0x10101 has the low 16 bits 0x101, so a test of the lowest byte alone would
  // wrongly stop there. 0x10001 must stop, although the full 32-bit value is not 1.
  const int32_t answers[] = {2, 0x10000 + 0x101, 0x10001};
  int call = 0;
  // There is one answer for each of the first three paragraph breaks, so the third must end the
  // call before "d" leads to another break.
  document.host->answerBreak = [&](uint16_t) { return answers[call++]; };
  DecodeUtf8(document.reader, document.block);
  EXPECT_EQ(call, 3) << "0x10001 has the low 16 bits 1";
}

// The first buffer of four bytes arrives and the read after it fails. What was read is still
// delivered, followed by an ordinary end break, so "ef" is missing without any other sign in the
// delivery.
TEST(Utf8Decoder, ReadFailureEndsTheText) {
  TestDocument document(Bytes("abcdef"), 4);
  document.file.failReadAt = 4;
  DecodeUtf8(document.reader, document.block);
  EXPECT_EQ(document.host->Delivery(), (std::vector<Event>{Text("abcd"), Break(BREAK_END)}));
}

// TextInit holds eight masks indexed by sequence length, then one length for each byte from 0x80
// to 0xFF. For the lead 0xE2 the entry at 8 + 0x62 = 106 gives length 3, and mask 0x0F leaves the
// value bits 2.
TEST(Utf8LeadTable, CoversEveryLeadByte) {
  const uint8_t masks[8] = {0x00, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
  for (int length = 0; length < 8; ++length) EXPECT_EQ(TextInit[length], masks[length]);
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    // Lengths follow the bit pattern of the byte alone: C0, C1 and F5 get 2, 2 and 4, and F8 to FD
    // get 5 or 6, though the cases above expect U+FFFD for such bytes. A nonzero length is
    // therefore no proof that a sequence is valid. Continuation bytes, FE and FF have length 0.
    const int expected = lead < 0xC0   ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF8 ? 4
                         : lead < 0xFC ? 5
                         : lead < 0xFE ? 6
                                       : 0;
    EXPECT_EQ(TextInit[8 + lead - 0x80], expected) << std::hex << lead;
  }
}

}  // namespace
