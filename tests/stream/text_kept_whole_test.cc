// Text that must come through whole, read through the entry points (open,
// section, reads, bookmarks): UTF-8 that is malformed or holds characters
// beyond U+FFFF, EBCDIC lines ended by a line feed alone, documents with a
// 0xFF among their first bytes, and double-byte code pages whose characters
// meet a line end, a control byte or the piece limit. Every case is
// delivered the same in one call, at host reads of one to three bytes (so
// that it straddles buffer refills at every place), stopping at every
// break, and again from a bookmark taken at any of its breaks. The cases at
// a chunk or piece limit end it right after bytes were taken or given back.
#include <gtest/gtest.h>

#include "support/decoder_driver.h"
#include "support/stream_session.h"

namespace {

using namespace testhost;

constexpr uint32_t U16 = CHARSET_UTF16;
constexpr uint16_t R = 0xFFFD;  // the replacement character

struct TextCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t charset;  // the host's charset for the document
  std::vector<Event> expected;
};

std::vector<Event> Read(const TextCase& c, uint32_t maxReadSize, bool stopAtEveryBreak) {
  StreamSession session(c.bytes);
  session.file.maxReadSize = maxReadSize;
  if (stopAtEveryBreak) session.host->answerBreak = StopAtEveryBreak;
  EXPECT_EQ(session.Open({.sourceCharset = c.charset}), 0);
  EXPECT_TRUE(session.ReadToEnd());
  return session.host->Delivery();
}

size_t BreakCount(const std::vector<Event>& events) {
  size_t breaks = 0;
  for (const Event& event : events) breaks += event.kind == EventKind::Break;
  return breaks;
}

// What the reads deliver after returning to a bookmark taken at break
// `mark`, once the document was read to its end.
std::vector<Event> ReplayFromBreak(const TextCase& c, size_t mark) {
  StreamSession session(c.bytes);
  session.host->answerBreak = StopAtEveryBreak;
  EXPECT_EQ(session.Open({.sourceCharset = c.charset}), 0);
  for (size_t call = 0; call < mark; ++call) VwStreamRead(nullptr, session.block);
  EXPECT_EQ(BreakCount(session.host->events), mark);
  const Bookmark bookmark = session.Save();
  session.ReadToEnd();
  EXPECT_EQ(session.Return(bookmark), 0);
  session.host->Clear();
  session.ReadToEnd();
  return session.host->Delivery();
}

void ExpectDeliveredWhole(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c, 0, false), c.expected);
    for (uint32_t maxReadSize : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "host reads of at most " << maxReadSize);
      EXPECT_EQ(Read(c, maxReadSize, false), c.expected);
    }
    EXPECT_EQ(Read(c, 0, true), c.expected) << "stopping at every break";
    for (size_t mark = 1; mark < BreakCount(c.expected); ++mark) {
      EXPECT_EQ(ReplayFromBreak(c, mark), AfterBreaks(c.expected, mark)) << "from break " << mark;
    }
  }
}

// count letters (a by default), then more units.
std::vector<uint16_t> Letters(size_t count, std::vector<uint16_t> more = {},
                              uint16_t letter = 'a') {
  std::vector<uint16_t> units(count, letter);
  units.insert(units.end(), more.begin(), more.end());
  return units;
}

Event Units(std::vector<uint16_t> units) { return Run(std::move(units), U16); }

const std::vector<uint8_t> SMILE = {0xF0, 0x9F, 0x98, 0x80};  // U+1F600: D83D DE00

TextCase Utf8ReplacementAtTheLimit() {
  return {"U+FFFD as the 2048th character: the byte given back begins the next chunk",
          Concat({Repeat({'a'}, 2047), Bytes({0xC3, 0x41})}), CHARSET_UTF8,
          {Units(Letters(2047, {R})), Break(BREAK_CHUNK), Units({'A'}), Break(BREAK_END)}};
}

TextCase Utf8PairMovedToTheNextChunk() {
  return {"a pair at a count of 2046 moves to the next chunk",
          Concat({Repeat({'a'}, 2046), SMILE, Bytes("b")}), CHARSET_UTF8,
          {Units(Letters(2046)), Break(BREAK_CHUNK), Units({0xD83D, 0xDE00, 'b'}),
           Break(BREAK_END)}};
}

std::vector<TextCase> Utf8Cases() {
  const uint32_t UTF8 = CHARSET_UTF8;
  return {
      {"a byte out of range begins the next character", Bytes({0xC3, 0x41}), UTF8,
       {Units({R, 'A'}), Break(BREAK_END)}},
      {"a broken sequence keeps the line end after it", Bytes({'a', 0xC3, 0x0A, 'b'}), UTF8,
       {Units({'a', R}), Break(BREAK_PARAGRAPH), Units({'b'}), Break(BREAK_END)}},
      {"an overlong form is two U+FFFD", Bytes({0xC0, 0xAF}), UTF8,
       {Units({R, R}), Break(BREAK_END)}},
      {"a stray continuation byte", Bytes({0x80}), UTF8, {Units({R}), Break(BREAK_END)}},
      {"an encoded surrogate is three U+FFFD", Bytes({0xED, 0xA0, 0x80}), UTF8,
       {Units({R, R, R}), Break(BREAK_END)}},
      {"a character beyond U+FFFF", Concat({Bytes("x"), SMILE, Bytes("y")}), UTF8,
       {Units({'x', 0xD83D, 0xDE00, 'y'}), Break(BREAK_END)}},
      {"0xF8 and four bytes: each on its own", Bytes({0xF8, 0x88, 0x80, 0x80, 0x41}), UTF8,
       {Units({R, R, R, R, 'A'}), Break(BREAK_END)}},
      {"a sequence cut short by the end", Bytes({'a', 0xE2, 0x82}), UTF8,
       {Units({'a', R}), Break(BREAK_END)}},
      {"CR, a broken sequence, LF: two paragraph ends", Bytes({0x0D, 0xC3, 0x0A}), UTF8,
       {Break(BREAK_PARAGRAPH), Units({R}), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},

      // At the chunk limit of 2048 characters.
      Utf8ReplacementAtTheLimit(),
      {"an encoded surrogate across the limit",
       Concat({Repeat({'a'}, 2046), Bytes({0xED, 0xA0, 0x80})}), UTF8,
       {Units(Letters(2046, {R, R})), Break(BREAK_CHUNK), Units({R}), Break(BREAK_END)}},
      {"a pair at a count of 2045 fits", Concat({Repeat({'a'}, 2045), SMILE, Bytes("b")}), UTF8,
       {Units(Letters(2045, {0xD83D, 0xDE00, 'b'})), Break(BREAK_CHUNK), Break(BREAK_END)}},
      Utf8PairMovedToTheNextChunk(),
      {"a pair at a count of 2047 moves to the next chunk", Concat({Repeat({'a'}, 2047), SMILE}),
       UTF8, {Units(Letters(2047)), Break(BREAK_CHUNK), Units({0xD83D, 0xDE00}), Break(BREAK_END)}},
  };
}

TEST(TextKeptWhole, Utf8) { ExpectDeliveredWhole(Utf8Cases()); }

// Code page 37: 0x93 0x89 0x95 0x85 is "line", 0x40 a space.
const std::vector<uint8_t> LINE_ONE = {0x93, 0x89, 0x95, 0x85, 0x40, 0x96, 0x95, 0x85};
const std::vector<uint8_t> LINE_TWO = {0x93, 0x89, 0x95, 0x85, 0x40, 0xA3, 0xA6, 0x96};

std::vector<TextCase> EbcdicCases() {
  constexpr uint32_t CP37 = 0x40250100;
  const std::vector<uint8_t> LF = {0x25};
  const std::vector<uint8_t> CR = {0x0D};
  const Event lineOne = Run(std::vector<uint16_t>(LINE_ONE.begin(), LINE_ONE.end()), CP37);
  const Event lineTwo = Run(std::vector<uint16_t>(LINE_TWO.begin(), LINE_TWO.end()), CP37);
  return {
      {"lines ended by a line feed alone", Concat({LINE_ONE, LF, LINE_TWO, LF}), CP37,
       {lineOne, Break(BREAK_PARAGRAPH), lineTwo, Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"CR LF is one paragraph end", Concat({LINE_ONE, CR, LF, LINE_TWO}), CP37,
       {lineOne, Break(BREAK_PARAGRAPH), lineTwo, Break(BREAK_END)}},
      {"CR LF LF is two", Concat({LINE_ONE, CR, LF, LF, LINE_TWO}), CP37,
       {lineOne, Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), lineTwo, Break(BREAK_END)}},
      {"a line feed right after the chunk limit", Concat({Repeat({0xC1}, 1023), LF, LINE_TWO}),
       CP37,
       {RunOf(0xC1, 1023, CP37), Break(BREAK_CHUNK), Break(BREAK_PARAGRAPH), lineTwo,
        Break(BREAK_END)}},
  };
}

TEST(TextKeptWhole, EbcdicLineFeeds) { ExpectDeliveredWhole(EbcdicCases()); }

// The zero-byte pattern of mark-less UTF-16 counts 0xFF like any other
// byte, so a windows-1251 text whose second letter is ya (0xFF) stays
// windows-1251.
std::vector<TextCase> ZeroByteSampleCases() {
  constexpr uint32_t CP1251 = 0x14E30100;
  const std::vector<uint8_t> FRIDAY = {0xCF, 0xFF, 0xF2, 0xED, 0xE8, 0xF6, 0xE0};
  const std::vector<uint8_t> MEAT = {0xCC, 0xFF, 0xF1, 0xEE};
  auto codes = [](std::vector<uint8_t> bytes) {
    return std::vector<uint16_t>(bytes.begin(), bytes.end());
  };
  return {
      {"a windows-1251 word with ya second", FRIDAY, CP1251,
       {Run(codes(FRIDAY), CP1251), Break(BREAK_END)}},
      {"windows-1251 lines", Concat({MEAT, Bytes("\r\n"), FRIDAY}), CP1251,
       {Run(codes(MEAT), CP1251), Break(BREAK_PARAGRAPH), Run(codes(FRIDAY), CP1251),
        Break(BREAK_END)}},
      {"0xFF at the odd offsets of big-endian UTF-16", Bytes({0x00, 0xFF, 0x00, 0x41}), CP1251,
       {Units({0x00FF, 'A'}), Break(BREAK_END)}},
      {"0xFF at the even offsets of little-endian UTF-16", Bytes({0xFF, 0x00, 0x41, 0x00}),
       CP1251, {Units({0x00FF, 'A'}), Break(BREAK_END)}},
  };
}

TEST(TextKeptWhole, ZeroByteSample) { ExpectDeliveredWhole(ZeroByteSampleCases()); }

// A code page's characters never take a byte across a line end, and a
// piece cut at the limit of 1022 bytes cuts no character in two.
constexpr uint32_t GBK = CHARSET_GB;
constexpr uint32_t SJIS = CHARSET_SHIFT_JIS;
constexpr uint32_t EUC = CHARSET_EUC_JP;
constexpr uint32_t JIS = CHARSET_JIS;
constexpr uint32_t KANA = CHARSET_JIS_KANA;

// The first bytes of a piece: count letters a, then more bytes, so that
// the bytes of more from its 1023 - count th on lie beyond the piece.
std::vector<uint8_t> PieceOf(size_t count, std::vector<uint8_t> more) {
  return Concat({Repeat({'a'}, count), more});
}

Event CodesOf(size_t letters, std::vector<uint16_t> more, uint32_t charset) {
  return Run(Letters(letters, std::move(more)), charset);
}

TextCase LeadByteGivesBackAControlAtThePieceLimit() {
  return {"a lead byte at the piece limit gives back a tab", PieceOf(1021, {0x82, 0x09, 'b'}),
          SJIS,
          {CodesOf(1021, {0x82}, SJIS), Break(BREAK_CHUNK), Special(SPECIAL_TAB), Run("b", SJIS),
           Break(BREAK_END)}};
}

TextCase EscapeGivenBackAtThePieceLimit() {
  return {"an unknown sequence at the piece limit: its bytes given back",
          PieceOf(1021, {0x1B, 'x', 'y'}), JIS,
          {CodesOf(1021, {0x1B}, JIS), Break(BREAK_CHUNK), Run("xy", JIS), Break(BREAK_END)}};
}

std::vector<TextCase> CodePageCases() {
  const std::vector<uint8_t> JIS_1983 = {0x1B, '$', 'B'};
  return {
      {"a lead byte before a line end stays single", Bytes({'a', 'b', 'c', 0xB0, 0x0A, 'X', 'Y'}),
       GBK, {Run({'a', 'b', 'c', 0xB0}, GBK), Break(BREAK_PARAGRAPH), Run("XY", GBK),
             Break(BREAK_END)}},
      {"a lead byte before CR LF stays single", Bytes({0xB0, 0x0D, 0x0A, 0xA1}), GBK,
       {Run({0xB0}, GBK), Break(BREAK_PARAGRAPH), Run({0xA1}, GBK), Break(BREAK_END)}},
      {"a lead byte at the end of the input", Bytes({'a', 0xB0}), GBK,
       {Run({'a', 0xB0}, GBK), Break(BREAK_END)}},
      {"a lead byte before a tab", Bytes({0xB0, 0x09, 0xB0, 0xA1}), GBK,
       {Run({0xB0}, GBK), Special(SPECIAL_TAB), Run({0xB0A1}, GBK), Break(BREAK_END)}},
      {"a lead byte before an escape sequence", Concat({Bytes({0x82}), JIS_1983, Bytes("0!")}),
       SJIS, {Run({0x82, 0x3021}, SJIS), Break(BREAK_END)}},

      // At the piece limit.
      {"a lead byte at the piece limit takes its trail", PieceOf(1021, {0xB0, 0xA1, 'b'}), GBK,
       {CodesOf(1021, {0xB0A1}, GBK), Break(BREAK_CHUNK), Run("b", GBK), Break(BREAK_END)}},
      LeadByteGivesBackAControlAtThePieceLimit(),
      {"a lead byte at the piece limit before a line end", PieceOf(1021, {0xB0, 0x0A, 'b'}), GBK,
       {CodesOf(1021, {0xB0}, GBK), Break(BREAK_CHUNK), Break(BREAK_PARAGRAPH), Run("b", GBK),
        Break(BREAK_END)}},
      {"a lead byte at the piece limit gives back a 0 byte",
       PieceOf(1021, {0xB0, 0x00, 0xA1}), GBK,
       {CodesOf(1021, {0xB0}, GBK), Break(BREAK_CHUNK), Run({0xA1}, GBK), Break(BREAK_END)}},
      {"single shift 2 at the piece limit takes its katakana", PieceOf(1021, {0x8E, 0xB1, 'c'}),
       EUC, {CodesOf(1021, {0xB1}, EUC), Break(BREAK_CHUNK), Run("c", EUC), Break(BREAK_END)}},
      {"single shift 2 at the piece limit gives back another byte",
       PieceOf(1021, {0x8E, 0xE0, 0xA1}), EUC,
       {CodesOf(1021, {0x8E}, EUC), Break(BREAK_CHUNK), Run({0xE0A1}, EUC), Break(BREAK_END)}},
      {"an escape sequence two bytes short at the piece limit",
       PieceOf(1021, {0x1B, '$', 'B', 0x30, 0x21}), JIS,
       {CodesOf(1021, {}, JIS), Break(BREAK_CHUNK), Run({0x3021}, JIS), Break(BREAK_END)}},
      {"an escape sequence one byte short at the piece limit",
       Concat({JIS_1983, Bytes("0!\n"), Repeat(Bytes("0!"), 510), Bytes({0x1B, '(', 'B', 'a'})}),
       JIS,
       {Run({0x3021}, JIS), Break(BREAK_PARAGRAPH), Run(std::vector<uint16_t>(510, 0x3021), JIS),
        Break(BREAK_CHUNK), Run("a", JIS), Break(BREAK_END)}},
      EscapeGivenBackAtThePieceLimit(),
      {"katakana on at the piece limit: a switch call, and the next piece starts without",
       PieceOf(1020, {0x1B, '(', 'I', '1'}), JIS,
       {CodesOf(1020, {}, JIS), Switch(KANA), Break(BREAK_CHUNK), Run("1", JIS),
        Break(BREAK_END)}},
      {"an unknown sequence at the piece limit ends katakana",
       Concat({Bytes({0x1B, '(', 'I'}), Repeat({'1'}, 1018), Bytes({0x1B, 'x', 'y'})}), JIS,
       {Switch(KANA), RunOf('1', 1018, KANA), Switch(JIS), Run({0x1B}, JIS), Break(BREAK_CHUNK),
        Run("xy", JIS), Break(BREAK_END)}},
      {"a sequence that the end of the input cuts short leaves katakana on",
       Concat({Bytes({0x1B, '(', 'I'}), Repeat({'1'}, 1018), Bytes({0x1B, '('})}), JIS,
       {Switch(KANA), Run(Letters(1018, {0x1B}, '1'), KANA),
        Break(BREAK_CHUNK), Run("(", JIS), Break(BREAK_END)}},
  };
}

TEST(TextKeptWhole, CodePages) { ExpectDeliveredWhole(CodePageCases()); }

// The break that ends a chunk right after a give-back is a place like any
// other: a bookmark there delivers the given-back text again.
TEST(TextKeptWhole, ABookmarkRightAfterAGiveBackDeliversTheSameTextAgain) {
  struct Case {
    TextCase document;
    std::vector<Event> afterFirstBreak;
  };
  const Case cases[] = {
      {Utf8ReplacementAtTheLimit(), {Units({'A'}), Break(BREAK_END)}},
      {Utf8PairMovedToTheNextChunk(), {Units({0xD83D, 0xDE00, 'b'}), Break(BREAK_END)}},
      {LeadByteGivesBackAControlAtThePieceLimit(),
       {Special(SPECIAL_TAB), testhost::Run("b", SJIS), Break(BREAK_END)}},
      {EscapeGivenBackAtThePieceLimit(), {testhost::Run("xy", JIS), Break(BREAK_END)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.name);
    EXPECT_EQ(ReplayFromBreak(c.document, 1), c.afterFirstBreak);
  }
}

}  // namespace
