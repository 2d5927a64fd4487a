/*
 * Checks DecodeCodePage, which turns the bytes of a document into text runs, special characters,
 * charset switches and breaks. A table of documents, each with the state fields to start from and
 * the events to expect, is decoded through shared helpers that vary the delivery and resume at
 * breaks. Smaller tests cover read errors, calls after the end and the form-feed option. The last
 * test decodes each two-byte document under seven rules and compares the codes with a simple
 * model, built from LEAD_RANGES and ExpectedCodes, so a change to the lead-byte rules has to be
 * made there too.
 */
#include <vector>

#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "support/paced_delivery.h"
#include "texthost.h"

namespace {

using namespace testhost;
using textreader::DecodeCodePage;

constexpr uint32_t SJIS = CHARSET_SHIFT_JIS;
constexpr uint32_t GB = CHARSET_GB;
constexpr uint32_t KOREAN = CHARSET_KOREAN;
constexpr uint32_t BIG5 = CHARSET_BIG5;
constexpr uint32_t EUC = CHARSET_EUC_JP;
// Counts as a double-byte charset but has no entry in LEAD_RANGES. Its bytes are therefore all
// single, while a backspace gives nothing, as under the other double-byte rules.
constexpr uint32_t DBCS_800B = CHARSET_DBCS_800B;
constexpr uint32_t JIS = CHARSET_JIS;
// The charset of runs after ESC ( I, until another escape sequence or the end of the line brings
// back the document's own. No document here is opened with it.
constexpr uint32_t KANA = CHARSET_JIS_KANA;
// Code page 1252, a single-byte charset: no lead bytes.
constexpr uint32_t LATIN = 0x14E40100;

const std::vector<uint8_t> ESC_KANA = {0x1B, '(', 'I'};
const std::vector<uint8_t> ESC_ASCII = {0x1B, '(', 'B'};
const std::vector<uint8_t> ESC_ROMAN = {0x1B, '(', 'J'};
const std::vector<uint8_t> ESC_JIS_1983 = {0x1B, '$', 'B'};
const std::vector<uint8_t> ESC_JIS_1978 = {0x1B, '$', '@'};
const std::vector<uint8_t> LF = {0x0A};
// CR LF is one line end and gives a single paragraph break, while LF LF gives two.
const std::vector<uint8_t> CRLF = {0x0D, 0x0A};
// Filler that places the next byte near the limit of 1022 bytes per piece. After 1021 bytes one
// more fits, so a lead byte there is cut off from its trail. After 1020 bytes two fit, so a
// three-byte escape sequence loses its last byte to the rest of the input.
const std::vector<uint8_t> A_1020 = Repeat(Bytes("a"), 1020);
const std::vector<uint8_t> A_1021 = Repeat(Bytes("a"), 1021);

// The fields an open leaves for a document of charset: the lead-byte rule
// of the six double-byte charsets, none for any other.
struct Opened {
  uint32_t charset;
  // Selects the lead-byte ranges. With 0 there are no lead bytes and a backspace is an ordinary
  // code; with an unknown value there are no lead bytes either, but a backspace gives nothing.
  uint32_t dbcsCharset;
  // 1 while JIS double-byte text is on. The rules that start in that mode set it together with a
  // dbcsCharset of JIS.
  int16_t jisShift;
};
Opened As(uint32_t charset) {
  // JIS is left out on purpose: such a document starts with single bytes, and an escape sequence
  // in its text turns the double-byte rule on.
  const bool doubleByte = charset == SJIS || charset == GB || charset == KOREAN ||
                          charset == BIG5 || charset == EUC || charset == DBCS_800B;
  return {charset, doubleByte ? charset : 0, 0};
}

struct CodePageCase {
  const char* name;
  Opened document;
  std::vector<uint8_t> bytes;
  std::vector<Event> expected;
};

// A run of the byte values of bytes, one code each, then the codes of more.
Event RunOfBytes(const std::vector<uint8_t>& bytes, std::vector<uint16_t> more, uint32_t charset) {
  // The iterator range widens each byte to a 16-bit code with a high byte of 0, so 0x61 becomes
  // 0x0061.
  std::vector<uint16_t> codes(bytes.begin(), bytes.end());
  codes.insert(codes.end(), more.begin(), more.end());
  return Run(std::move(codes), charset);
}

// Each row ends with one BREAK_END, also after a final line end. BREAK_PARAGRAPH stands for a line
// end in the input, and BREAK_CHUNK for a cut at the piece limit: 1500 bytes without a line end
// give runs of 1022 and 478 codes with a chunk break between them. Katakana do not outlast either
// kind of break, and the return to the document's charset then comes without a switch call.
std::vector<CodePageCase> CodePageCases() {
  // In the first row 0x82 is a lead and pairs with 0xA0 to 0x82A0. 0x85 falls in the gap between
  // the ranges 0x81-0x84 and 0x87-0x9F, so it stays single, and so does the second 0xA0. A trail
  // has to be 0x20 or above: 0x81 0x20 becomes 0x8120, while 0x81 0x1F stays two codes. A 0 byte
  // inside a line is dropped before pairing, so 0x82 0x00 0xA0 still gives 0x82A0.
  return {
      // Lead bytes (every byte of every rule: see EveryBytePairFollowsTheLeadByteRanges).
      {"Shift-JIS pair, single bytes 0x85 and 0xA0", As(SJIS), Bytes({0x82, 0xA0, 0x85, 0xA0}),
       {Run({0x82A0, 0x0085, 0x00A0}, SJIS), Break(BREAK_END)}},
      {"Korean 0xC9 is single", As(KOREAN), Bytes({0xC9, 0xA1}),
       {Run({0x00C9, 0x00A1}, KOREAN), Break(BREAK_END)}},
      {"Korean 0xB0 is a lead", As(KOREAN), Bytes({0xB0, 0xA1, 0xC9, 0x41}),
       {Run({0xB0A1, 0x00C9, 0x0041}, KOREAN), Break(BREAK_END)}},
      {"Big5 0xC7 is single, 0xA4 a lead", As(BIG5), Bytes({0xC7, 0x40, 0xA4, 0x40}),
       {Run({0x00C7, 0x0040, 0xA440}, BIG5), Break(BREAK_END)}},
      {"GB 0x80 and 0xFF are single", As(GB), Bytes({0xB0, 0xA1, 0x80, 0xFE, 0x41, 0xFF}),
       {Run({0xB0A1, 0x0080, 0xFE41, 0x00FF}, GB), Break(BREAK_END)}},
      {"a byte below 0x20 completes no character and keeps its own rule", As(SJIS),
       Bytes({0x81, 0x09, 0x81, 0x1B, 0x81, 0x08, 0x81, 0x1F, 0x81, 0x20}),
       {Run({0x81}, SJIS), Special(SPECIAL_TAB), Run({0x81, 0x1B, 0x81, 0x81, 0x1F, 0x8120}, SJIS),
        Break(BREAK_END)}},
      {"a lead byte before an escape sequence stays single", As(SJIS),
       Concat({Bytes({0x82}), ESC_JIS_1983, Bytes({0x30, 0x21})}),
       {Run({0x82, 0x3021}, SJIS), Break(BREAK_END)}},
      {"0x800B: every byte single, backspace gives nothing", As(DBCS_800B),
       Bytes({0x81, 0x40, 0x08, 0xFF}), {Run({0x81, 0x40, 0xFF}, DBCS_800B), Break(BREAK_END)}},
      {"no double-byte rules: control bytes and backspace are codes", As(LATIN),
       Bytes({0x08, 0x01, 0x7F, 0x1B, 0x8E, 0xB1, 0xFF}),
       {Run({0x08, 0x01, 0x7F, 0x1B, 0x8E, 0xB1, 0xFF}, LATIN), Break(BREAK_END)}},
      {"unknown double-byte rule: no lead bytes, backspace gives nothing",
       {LATIN, 0x12345678, 0}, Bytes({0x08, 0x81, 0x40}),
       {Run({0x81, 0x40}, LATIN), Break(BREAK_END)}},

      // EUC-JP single shift 2.
      {"EUC-JP single shift 2", As(EUC), Bytes({0x8E, 0xB1, 0x8E, 0xA1, 0x8E, 0xDF}),
       {Run({0xB1, 0xA1, 0xDF}, EUC), Break(BREAK_END)}},
      {"EUC-JP 0x8E before a byte outside 0xA1-0xDF", As(EUC),
       Bytes({0x8E, 0xE0, 0xA1, 0x8E, 0xA0}),
       {Run({0x8E, 0xE0A1, 0x8E, 0xA0}, EUC), Break(BREAK_END)}},
      {"EUC-JP 0x8F is single", As(EUC), Bytes({0x8F, 0xB0, 0xA1}),
       {Run({0x8F, 0xB0A1}, EUC), Break(BREAK_END)}},
      {"EUC-JP 0x8E as the last byte of a line", As(EUC),
       Concat({Bytes({0x8E}), LF, Bytes({0xB1})}),
       {Run({0x8E}, EUC), Break(BREAK_PARAGRAPH), Run({0xB1}, EUC), Break(BREAK_END)}},
      {"single shift 2 only in EUC-JP", As(SJIS), Bytes({0x8E, 0xB1}),
       {Run({0x8EB1}, SJIS), Break(BREAK_END)}},
      {"no single shift right after an escape sequence", As(EUC),
       Concat({ESC_ASCII, Bytes({0x8E, 0xB1})}), {Run({0x8E, 0xB1}, EUC), Break(BREAK_END)}},

      // JIS escape sequences.
      {"ESC $ B shifts into JIS double-byte text in one run", As(JIS),
       Concat({ESC_JIS_1983, Bytes({0x30, 0x21}), ESC_ASCII, Bytes({0x41})}),
       {Run({0x3021, 0x41}, JIS), Break(BREAK_END)}},
      {"ESC $ @ and ESC ( J", As(JIS),
       Concat({ESC_JIS_1978, Bytes({0x30, 0x21}), ESC_ROMAN, Bytes({0x30, 0x21})}),
       {Run({0x3021, 0x30, 0x21}, JIS), Break(BREAK_END)}},
      {"katakana on and off with switch calls", As(JIS),
       Concat({Bytes("x"), ESC_KANA, Bytes("12"), ESC_ASCII, Bytes("y")}),
       {Run("x", JIS), Switch(KANA), Run("12", KANA), Switch(JIS), Run("y", JIS),
        Break(BREAK_END)}},
      {"katakana end with their line, without a switch call", As(JIS),
       Concat({ESC_KANA, Bytes("1"), LF, Bytes("2")}),
       {Switch(KANA), Run("1", KANA), Break(BREAK_PARAGRAPH), Run("2", JIS), Break(BREAK_END)}},
      {"ESC ( I while katakana are on", As(JIS),
       Concat({ESC_KANA, Bytes("1"), ESC_KANA, Bytes("2")}),
       {Switch(KANA), Run("1", KANA), Switch(KANA), Run("2", KANA), Break(BREAK_END)}},
      {"an unknown sequence ends katakana and stays text", As(JIS),
       Concat({ESC_KANA, Bytes("1"), Bytes({0x1B}), Bytes("xy")}),
       {Switch(KANA), Run("1", KANA), Switch(JIS), Run({0x1B, 'x', 'y'}, JIS), Break(BREAK_END)}},
      {"ESC $ B ends katakana", As(JIS),
       Concat({ESC_KANA, Bytes("1"), ESC_JIS_1983, Bytes({0x30, 0x21})}),
       {Switch(KANA), Run("1", KANA), Switch(JIS), Run({0x3021}, JIS), Break(BREAK_END)}},
      {"katakana in JIS double-byte mode: text bytes are single", As(JIS),
       Concat({ESC_JIS_1983, LF, ESC_KANA, Bytes("12")}),
       {Break(BREAK_PARAGRAPH), Switch(KANA), Run("12", KANA), Break(BREAK_END)}},
      {"katakana in a Shift-JIS document: lead bytes still pair", As(SJIS),
       Concat({ESC_KANA, Bytes({0x31, 0x82, 0xA0})}),
       {Switch(KANA), Run({0x31, 0x82A0}, KANA), Break(BREAK_END)}},
      {"the byte after a consumed sequence is no escape", As(JIS),
       Concat({ESC_ASCII, ESC_JIS_1983, Bytes({0x30, 0x21})}),
       {Run({0x1B, 0x24, 0x42, 0x30, 0x21}, JIS), Break(BREAK_END)}},
      {"unknown sequence and short escapes are text", As(JIS),
       Bytes({0x1B, 'x', 'y', 'a', 0x1B, 'b', 0x0A, 0x1B}),
       {Run({0x1B, 'x', 'y', 'a', 0x1B, 'b'}, JIS), Break(BREAK_PARAGRAPH), Run({0x1B}, JIS),
        Break(BREAK_END)}},
      {"in JIS double-byte mode ESC, space and 0x7F are lead bytes", As(JIS),
       Concat({ESC_JIS_1983, Bytes({0x1B, 'x', 'y', 'z', 0x20, 0x21, 0x7F, 0x80})}),
       {Run({0x1B78, 0x797A, 0x2021, 0x7F80}, JIS), Break(BREAK_END)}},
      {"in JIS double-byte mode tab, form feed and backspace keep their rules", As(JIS),
       Concat({ESC_JIS_1983, Bytes({0x30, 0x21, 0x09, 0x08, 0x0C, 0x30, 0x22})}),
       {Run({0x3021}, JIS), Special(SPECIAL_TAB), Special(SPECIAL_PAGE_BREAK), Run({0x3022}, JIS),
        Break(BREAK_END)}},
      {"JIS double-byte mode carries to the next lines", As(JIS),
       Concat({ESC_JIS_1983, Bytes({0x30, 0x21}), CRLF, Bytes({0x30, 0x22}), LF, ESC_ASCII,
               Bytes("a")}),
       {Run({0x3021}, JIS), Break(BREAK_PARAGRAPH), Run({0x3022}, JIS), Break(BREAK_PARAGRAPH),
        Run("a", JIS), Break(BREAK_END)}},
      {"JIS double-byte mode restored from a saved state", {JIS, JIS, 1}, Bytes({0x30, 0x21}),
       {Run({0x3021}, JIS), Break(BREAK_END)}},
      {"ESC ( B ends the lead bytes of a double-byte document", As(SJIS),
       Concat({ESC_ASCII, Bytes({0x82, 0xA0}), LF, Bytes({0x82, 0xA0})}),
       {Run({0x82, 0xA0}, SJIS), Break(BREAK_PARAGRAPH), Run({0x82, 0xA0}, SJIS),
        Break(BREAK_END)}},
      {"a sequence cut by the piece limit takes its last byte from the input", As(JIS),
       Concat({A_1020, ESC_KANA, Bytes("1")}),
       {RunOf('a', 1020, JIS), Switch(KANA), Break(BREAK_CHUNK), Run("1", JIS),
        Break(BREAK_END)}},

      // Trail bytes from beyond a piece cut at the limit, none across a line end.
      {"a lead byte cut at 1022 bytes takes the next input byte", As(SJIS),
       Concat({A_1021, Bytes({0x82, 0xA0}), Bytes("b")}),
       {RunOfBytes(A_1021, {0x82A0}, SJIS), Break(BREAK_CHUNK), Run("b", SJIS),
        Break(BREAK_END)}},
      {"a lead byte cut at 1022 bytes gives back a control byte", As(SJIS),
       Concat({A_1021, Bytes({0x82, 0x09, 'b'})}),
       {RunOfBytes(A_1021, {0x82}, SJIS), Break(BREAK_CHUNK), Special(SPECIAL_TAB),
        Run("b", SJIS), Break(BREAK_END)}},
      {"a lead byte before CR LF stays single", As(SJIS),
       Concat({Bytes({0x82}), CRLF, Bytes({0xA0}), Bytes("b")}),
       {Run({0x82}, SJIS), Break(BREAK_PARAGRAPH), Run({0xA0, 'b'}, SJIS), Break(BREAK_END)}},
      {"a lead byte before LF LF stays single", As(SJIS),
       Concat({Bytes({0x82}), LF, LF, Bytes("b")}),
       {Run({0x82}, SJIS), Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), Run("b", SJIS),
        Break(BREAK_END)}},
      {"a 0 byte after a line end is dropped, not paired", As(SJIS),
       Concat({Bytes({'a', 0x82}), LF, Bytes({0x00}), Bytes("b")}),
       {Run({'a', 0x82}, SJIS), Break(BREAK_PARAGRAPH), Run("b", SJIS), Break(BREAK_END)}},
      {"a 0 byte inside a line is no trail", As(SJIS), Bytes({0x82, 0x00, 0xA0}),
       {Run({0x82A0}, SJIS), Break(BREAK_END)}},

      // A lead byte whose trail would lie beyond the end of the input stays a single code.
      {"the last byte a lead byte", As(SJIS), Bytes({'a', 0x82}),
       {Run({'a', 0x82}, SJIS), Break(BREAK_END)}},
      {"a lead byte before the final line end", As(SJIS), Concat({Bytes({'a', 0x82}), CRLF}),
       {Run({'a', 0x82}, SJIS), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"a lead byte cut at 1022 bytes at the end of the input", As(SJIS),
       Concat({A_1021, Bytes({0x82})}),
       {RunOfBytes(A_1021, {0x82}, SJIS), Break(BREAK_CHUNK), Break(BREAK_END)}},
      {"in JIS double-byte mode the last byte", As(JIS), Concat({ESC_JIS_1983, Bytes("0!0")}),
       {Run({0x3021, 0x30}, JIS), Break(BREAK_END)}},

      // Line structure, tabs and form feeds.
      {"empty input", As(LATIN), {}, {Break(BREAK_END)}},
      {"input ending with a line end", As(LATIN), Bytes("a\n"),
       {Run("a", LATIN), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"tabs and form feeds split runs, not lines", As(LATIN), Bytes("a\tb\fc\r\n\td"),
       {Run("a", LATIN), Special(SPECIAL_TAB), Run("b", LATIN), Special(SPECIAL_PAGE_BREAK),
        Run("c", LATIN), Break(BREAK_PARAGRAPH), Special(SPECIAL_TAB), Run("d", LATIN),
        Break(BREAK_END)}},
      {"a line of 50 tabs", As(SJIS), Concat({Repeat(Bytes("\t"), 50), LF}),
       Events({Times(Special(SPECIAL_TAB), 50), {Break(BREAK_PARAGRAPH), Break(BREAK_END)}})},
      {"a 1500-byte line", As(GB), Repeat(Bytes("q"), 1500),
       {RunOf('q', 1022, GB), Break(BREAK_CHUNK), RunOf('q', 478, GB), Break(BREAK_END)}},
  };
}

TEST(CodePage, DeliversTheSameEventsAtEveryPace) {
  for (const CodePageCase& c : CodePageCases()) {
    // Adds the row's name to failures that are raised inside the helpers, where c is not known.
    SCOPED_TRACE(c.name);
    // Writes the three fields an open would leave, because the decoder is called directly here.
    // The reference to c stays valid, since the loop keeps the returned vector alive until it
    // ends.
    const DocumentSetup setup = [&c](TestDocument& document) {
      document.state().charset = c.document.charset;
      document.state().dbcsCharset = c.document.dbcsCharset;
      document.state().jisShift = c.document.jisShift;
    };
    ExpectDeliveryAtEveryPace(c.bytes, DecodeCodePage, setup, c.expected);
    // jisShift and dbcsCharset come back with a restored SaveArea.
    ExpectEveryBreakResumable(c.bytes, DecodeCodePage, setup);
  }
}

TEST(CodePage, ReadErrorEndsTheText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t failReadAt;
    std::vector<Event> expected;
  };
  // Both rows deliver the four bytes of the first read and then end like a document that stops
  // there. The first gives "abcd". The second gives 0x82 as a single code, although a byte that
  // could be a trail follows the line end.
  const Case cases[] = {
      {"inside a line", Bytes("abcdefgh"), 5, {testhost::Run("abcd", SJIS), Break(BREAK_END)}},
      {"reading a trail beyond the line", Concat({Bytes({'a', 'b', 0x82}), LF, Bytes({0xA0})}), 4,
       {testhost::Run({'a', 'b', 0x82}, SJIS), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
  };
  for (const Case& c : cases) {
    TestDocument document(c.bytes);
    document.state().charset = document.state().dbcsCharset = SJIS;
    // Small reads keep the error out of the first one, so there is text to deliver before it.
    document.file.maxReadSize = 4;
    document.file.failReadAt = c.failReadAt;
    DecodeStoppingAtEveryBreak(document, DecodeCodePage, 10);
    EXPECT_EQ(document.host->Delivery(), c.expected) << c.name;
  }
}

TEST(CodePage, AfterTheEndEveryCallSendsOnlyBreakEnd) {
  TestDocument document(Bytes("ab"));
  document.state().charset = LATIN;
  // Whatever the host answers, the call that reports the end returns.
  document.host->answerBreak = [](uint16_t) { return 0; };
  EXPECT_EQ(DecodeCodePage(document.reader, document.block), 0);
  EXPECT_EQ(document.host->Delivery(),
            (std::vector<Event>{testhost::Run("ab", LATIN), Break(BREAK_END)}));
  // The end is kept in the block's state. The calls below answer from it, and a block used for
  // another document needs the field set back to 0, as the byte-pair test does.
  EXPECT_EQ(document.state().lineFlags, LINES_DONE);
  for (int call = 0; call < 2; ++call) {
    document.host->Clear();
    document.file.ResetCounters();
    EXPECT_EQ(DecodeCodePage(document.reader, document.block), 0);
    EXPECT_EQ(document.host->Delivery(), std::vector<Event>{Break(BREAK_END)});
    // Repeating the end must not touch the input again.
    EXPECT_EQ(document.file.readCalls, 0);
  }
}

// The zero code goes out in the document's charset although katakana are on. The run after it is
// in the katakana charset again without another switch call, so the form feed leaves the katakana
// state as it was.
TEST(CodePage, FormFeedAsZeroCodeKeepsTheDocumentCharsetInKatakana) {
  texthost::SetOption(OPTION_FORM_FEED_FLAGS, FORM_FEED_AS_ZERO);
  TestDocument document(Concat({ESC_KANA, Bytes("1\f2")}));
  document.state().charset = JIS;
  DecodeCodePage(document.reader, document.block);
  // Cleared ahead of the check and by hand, as there is no fixture to do it and the option would
  // affect later tests.
  texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
  EXPECT_EQ(document.host->Delivery(),
            (std::vector<Event>{Switch(KANA), testhost::Run("1", KANA),
                                testhost::Run(std::vector<uint16_t>{0}, JIS),
                                testhost::Run("2", KANA), Break(BREAK_END)}));
}

// ---------------------------------------------------------------------------
// Every byte pair of every double-byte rule, as a two-byte document, against
// the lead-byte ranges written down here.

struct LeadRange {
  // Both bounds belong to the range. A charset may have several ranges, and one without any has no
  // lead bytes.
  uint32_t dbcsCharset;
  int first;
  int last;
};
// The gaps matter as much as the ranges: 0xC9 is single in Korean, and 0xC7 and 0xC8 are single in
// Big5. JIS covers each byte value because ESC, space and 0x7F pair too in its double-byte mode;
// the control bytes that keep their own rules are taken out in ExpectedCodes.
const LeadRange LEAD_RANGES[] = {
    {SJIS, 0x81, 0x84}, {SJIS, 0x87, 0x9F}, {SJIS, 0xE0, 0xEA},   {SJIS, 0xED, 0xEE},
    {SJIS, 0xFA, 0xFC}, {GB, 0x81, 0xFE},   {KOREAN, 0x81, 0xC8}, {KOREAN, 0xCA, 0xFD},
    {BIG5, 0xA1, 0xC6}, {BIG5, 0xC9, 0xF9}, {EUC, 0xA1, 0xFE},    {JIS, 0x00, 0xFF},
};

bool IsLead(uint32_t dbcsCharset, uint8_t byte) {
  for (const LeadRange& range : LEAD_RANGES) {
    if (range.dbcsCharset == dbcsCharset && range.first <= byte && byte <= range.last) return true;
  }
  return false;
}

// The codes of one delivery, gathered by output routines of this test
// without allocating, so that the 458,752 documents below stay fast under
// sanitizers. Tabs, form feeds and switches are not gathered.
struct Codes {
  int count = 0;
  uint16_t code[8] = {};

  // Counts on after the array is full, so a delivery that is too long still differs in count
  // without writing past the eighth code.
  void Add(uint16_t value) {
    if (count < 8) code[count] = value;
    ++count;
  }
  // Codes after the eighth are not stored and so not compared. Two lists longer than that are
  // equal if their counts and first eight codes agree.
  bool operator==(const Codes& other) const {
    if (count != other.count) return false;
    for (int i = 0; i < count && i < 8; ++i) {
      if (code[i] != other.code[i]) return false;
    }
    return true;
  }
};

// Switches the stream to hex itself and leaves it in decimal, so a hex number written after it
// needs std::hex again.
std::ostream& operator<<(std::ostream& out, const Codes& codes) {
  out << std::hex << "{";
  for (int i = 0; i < codes.count && i < 8; ++i) out << " 0x" << codes.code[i];
  return out << " }" << std::dec;
}

// The first host value is the Codes object to fill; VwSetUser puts its address there in the test
// below.
void GatherRun(const uint16_t* codes, uint16_t count, uint32_t, void* gathered, void*) {
  for (uint16_t i = 0; i < count; ++i) static_cast<Codes*>(gathered)->Add(codes[i]);
}
void IgnoreSpecial(uint16_t, void*, void*) {}
void IgnoreSwitch(uint32_t, void*, void*) {}
// Any answer but STATUS_STOP in the low 16 bits lets decoding continue, so one DecodeCodePage call
// covers a document even if it contains line ends.
int32_t GoOn(uint16_t, uint32_t, void*, void*) { return 0; }

// The codes of the document a b. The splitter drops 0 and takes CR and LF
// as line ends; tab and form feed become specials and backspace nothing
// (every rule here is double-byte); a lead byte without a trail of 0x20 or
// above in its line stays single.
Codes ExpectedCodes(uint32_t dbcsCharset, uint8_t a, uint8_t b) {
  auto isLineEnd = [](uint8_t byte) { return byte == 0x0A || byte == 0x0D; };
  auto noCode = [](uint8_t byte) { return byte == 0x08 || byte == 0x09 || byte == 0x0C; };
  // Pairing needs both bytes in the same line. A 0 is dropped and leaves one byte at most, and a
  // line end separates or replaces its neighbour.
  const bool oneLine = a != 0 && b != 0 && !isLineEnd(a) && !isLineEnd(b);
  Codes codes;
  // The shift byte itself gives no code: 0x8E 0xB1 becomes 0xB1. With 0xE0 as the second byte both
  // stay single, because 0x8E is not a lead in EUC-JP.
  if (oneLine && dbcsCharset == EUC && a == 0x8E && 0xA1 <= b && b <= 0xDF) {
    codes.Add(b);
  } else if (oneLine && !noCode(a) && IsLead(dbcsCharset, a) && b >= 0x20) {
    // 0x82 and 0xA0 give 0x82A0. The noCode test on a matters for JIS alone, whose range contains
    // backspace, tab and form feed.
    codes.Add(static_cast<uint16_t>(a << 8 | b));
  } else {
    // Each byte is judged by itself here. 0x82 0x09 under Shift-JIS gives just 0x82, since the tab
    // goes out as a special character.
    for (uint8_t byte : {a, b}) {
      if (byte != 0 && !isLineEnd(byte) && !noCode(byte)) codes.Add(byte);
    }
  }
  return codes;
}

TEST(CodePage, EveryBytePairFollowsTheLeadByteRanges) {
  // Seven rules with 65,536 pairs each make the 458,752 documents. JIS starts in double-byte mode,
  // because a two-byte document has no room for the three-byte sequence that would turn it on.
  const Opened rules[] = {As(SJIS), As(GB),        As(KOREAN),  As(BIG5),
                          As(EUC),  As(DBCS_800B), {JIS, JIS, 1}};
  // One document serves the whole test: its two bytes are overwritten in place and its reader is
  // sent back to the start.
  TestDocument document(Bytes({0, 0}));
  Codes delivered;
  VwSetSoRtn(ROUTINE_TEXT_RUN, reinterpret_cast<VwRoutine>(&GatherRun), document.block);
  VwSetSoRtn(ROUTINE_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&IgnoreSpecial), document.block);
  VwSetSoRtn(ROUTINE_CHARSET_SWITCH, reinterpret_cast<VwRoutine>(&IgnoreSwitch), document.block);
  VwSetSoRtn(ROUTINE_BREAK, reinterpret_cast<VwRoutine>(&GoOn), document.block);
  // The block keeps this address for the whole test, so delivered is assigned a new value for each
  // document and must not move.
  VwSetUser(&delivered, nullptr, document.block);
  for (const Opened& rule : rules) {
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        document.file.data[0] = static_cast<uint8_t>(a);
        document.file.data[1] = static_cast<uint8_t>(b);
        textreader::ReaderSeek(document.reader, 0, textreader::SEEK_FROM_START);
        // The rule is set again for each document, as these fields are state that decoding itself
        // can change.
        document.state().charset = rule.charset;
        document.state().dbcsCharset = rule.dbcsCharset;
        document.state().jisShift = rule.jisShift;
        // The previous document left LINES_DONE here. Without the reset the decoder would send
        // just the end break, and no codes would arrive.
        document.state().lineFlags = 0;
        delivered = Codes{};
        DecodeCodePage(document.reader, document.block);
        const Codes expected = ExpectedCodes(rule.dbcsCharset, a, b);
        // The count goes up for each mismatch, but only the first five of a rule are printed, so a
        // wrong range does not flood the log. The check after the loops still reports the total.
        if (!(delivered == expected) && ++mismatches <= 5) {
          ADD_FAILURE() << std::hex << "charset 0x" << rule.charset << ", bytes 0x" << a << " 0x"
                        << b << ": delivered " << delivered << ", expected " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << std::hex << "charset 0x" << rule.charset;
  }
}

}  // namespace
