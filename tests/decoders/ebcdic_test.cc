/*
 * Feeds EBCDIC bytes to DecodeEbcdic and compares the calls recorded by a test host (text runs,
 * specials, breaks) with the expected ones. One table of cases serves two tests: the first checks
 * the delivery and the carried characters, the second decodes the same bytes again while stopping
 * and resuming at breaks. A third test decodes each of the 256 byte values as a document of its
 * own. The form-feed option is set through texthost and not through the document, so it is set or
 * cleared before each table case and cleared again after each test.
 */
#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "support/decoder_driver.h"
#include "texthost.h"

namespace {

using namespace testhost;
using textreader::DecodeEbcdic;

// Goes both into the document state and into the expected text events, so the two sides must keep
// using this one constant.
constexpr uint32_t CP37 = 0x40250100;

// A plain char pointer carries no length, so a run containing a 0 byte cannot be written this way;
// Code takes a vector and can express code 0.
Event Text(const char* ebcdic) { return Run(ebcdic, CP37); }
Event Code(uint16_t code) { return Run(std::vector<uint16_t>{code}, CP37); }

// Text bytes of code page 37: 0xC1 0xC2 0xC3 are A B C.
const std::vector<uint8_t> ABC = {0xC1, 0xC2, 0xC3};
const std::vector<uint8_t> NL = {0x15};
const std::vector<uint8_t> CR = {0x0D};
const std::vector<uint8_t> LF = {0x25};
const std::vector<uint8_t> TAB = {0x05};
const std::vector<uint8_t> FF = {0x0C};

const char* const RUN_ABC = "\xC1\xC2\xC3";

struct EbcdicCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // Ends with Break(BREAK_END) in every case, even for empty input.
  std::vector<Event> expected;
  // One entry for each Break in expected, the final one included: ABC NL ABC breaks twice and
  // lists 0x15, then 0xFFFF.
  std::vector<uint16_t> carries = {};  // carryChar at each break; empty = not checked
  // Comes last, so a case that sets it must also spell out carries, as {} when they are not
  // checked.
  bool formFeedAsZero = false;
};

// The limit cases work on exact counts. A chunk closes as soon as it holds 1023 characters, even
// if no input follows: 500 text bytes, 600 dropped ones and 523 more make 1023 and give
// BREAK_CHUNK. A tab counts too, so 1022 letters and a tab also fill it. Tabs and form feeds share
// a second limit of 11, as in 5 + 6. With 1022 letters, a line end still fits and gives only the
// paragraph break.
std::vector<EbcdicCase> EbcdicCases() {
  return {
      {"empty input", {}, {Break(BREAK_END)}, {0xFFFF}},
      {"new line ends the paragraph", Concat({ABC, NL, ABC}),
       {Text(RUN_ABC), Break(BREAK_PARAGRAPH), Text(RUN_ABC), Break(BREAK_END)},
       {0x15, 0xFFFF}},
      {"CR LF ends the paragraph at the line feed", Concat({ABC, CR, LF, ABC}),
       {Text(RUN_ABC), Break(BREAK_PARAGRAPH), Text(RUN_ABC), Break(BREAK_END)},
       {0x25, 0xFFFF}},
      {"a lone line feed ends the paragraph", Concat({ABC, LF, ABC}),
       {Text(RUN_ABC), Break(BREAK_PARAGRAPH), Text(RUN_ABC), Break(BREAK_END)},
       {0x25, 0xFFFF}},
      {"a lone CR is dropped", Concat({ABC, CR, ABC}),
       {Text("\xC1\xC2\xC3\xC1\xC2\xC3"), Break(BREAK_END)}},
      {"CR LF LF: two paragraph ends", Concat({CR, LF, LF}),
       {Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), Break(BREAK_END)}, {0x25, 0x25, 0xFFFF}},
      {"a line feed after a new line ends a paragraph of its own", Concat({ABC, NL, LF, ABC}),
       {Text(RUN_ABC), Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), Text(RUN_ABC),
        Break(BREAK_END)},
       {0x15, 0x25, 0xFFFF}},
      {"a control byte between CR and LF: the LF still ends the paragraph",
       Concat({CR, Bytes({0x00}), LF}), {Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"1022 text bytes and a lone line feed", Concat({Repeat({0xC1}, 1022), LF, ABC}),
       {RunOf(0xC1, 1022, CP37), Break(BREAK_PARAGRAPH), Text(RUN_ABC), Break(BREAK_END)},
       {0x25, 0xFFFF}},
      {"1023 text bytes and a lone line feed: the limit, then an empty paragraph",
       Concat({Repeat({0xC1}, 1023), LF}),
       {RunOf(0xC1, 1023, CP37), Break(BREAK_CHUNK), Break(BREAK_PARAGRAPH), Break(BREAK_END)},
       {0xC1, 0x25, 0xFFFF}},
      {"tabs 0x05 and 0x29 split the run", Bytes({0xC1, 0x05, 0xC2, 0x29, 0xC3}),
       {Text("\xC1"), Special(SPECIAL_TAB), Text("\xC2"), Special(SPECIAL_TAB), Text("\xC3"),
        Break(BREAK_END)}},
      {"form feed is a page break", Concat({ABC, FF, ABC}),
       {Text(RUN_ABC), Special(SPECIAL_PAGE_BREAK), Text(RUN_ABC), Break(BREAK_END)}},
      {"form feed as a zero code when the host asks", Concat({ABC, FF, ABC}),
       {Text(RUN_ABC), Code(0), Text(RUN_ABC), Break(BREAK_END)},
       {}, true},
      {"1023 text bytes: one run, then the chunk limit", Repeat({0xC1}, 1024),
       {RunOf(0xC1, 1023, CP37), Break(BREAK_CHUNK), RunOf(0xC1, 1, CP37), Break(BREAK_END)},
       {0xC1, 0xFFFF}},
      {"1022 text bytes and a new line", Concat({Repeat({0xC1}, 1022), NL}),
       {RunOf(0xC1, 1022, CP37), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"a tab as the 1023rd character", Concat({Repeat({0xC1}, 1022), TAB, ABC}),
       {RunOf(0xC1, 1022, CP37), Special(SPECIAL_TAB), Break(BREAK_CHUNK), Text(RUN_ABC),
        Break(BREAK_END)},
       {0x05, 0xFFFF}},
      {"dropped bytes do not count", Concat({Repeat({0xC1}, 500), Repeat({0x00}, 600),
                                             Repeat({0xC1}, 523)}),
       {RunOf(0xC1, 1023, CP37), Break(BREAK_CHUNK), Break(BREAK_END)}},
      {"11 tabs, then a 12th in the next chunk", Repeat(TAB, 12),
       Events({Times(Special(SPECIAL_TAB), 11),
               {Break(BREAK_CHUNK), Special(SPECIAL_TAB), Break(BREAK_END)}}),
       {0x05, 0xFFFF}},
      {"10 tabs and a new line", Concat({Repeat(TAB, 10), NL}),
       Events({Times(Special(SPECIAL_TAB), 10), {Break(BREAK_PARAGRAPH), Break(BREAK_END)}})},
      {"tabs and form feeds share the limit", Concat({Repeat(TAB, 5), Repeat(FF, 6), ABC}),
       Events({Times(Special(SPECIAL_TAB), 5), Times(Special(SPECIAL_PAGE_BREAK), 6),
               {Break(BREAK_CHUNK), Text(RUN_ABC), Break(BREAK_END)}}),
       {0x0C, 0xFFFF}},
      {"zero-code form feeds count like tabs", Concat({Repeat(FF, 11), ABC}),
       Events({Times(Code(0), 11),
               {Break(BREAK_CHUNK), Text(RUN_ABC), Break(BREAK_END)}}),
       {}, true},
  };
}

class EbcdicDecoder : public ::testing::Test {
 protected:
  // Without this the option would outlast the test; ClassifiesEveryByte never sets it, yet expects
  // 0x0C to be a page break.
  void TearDown() override { texthost::ClearOption(OPTION_FORM_FEED_FLAGS); }

  static void SetUpDocument(TestDocument& document, const EbcdicCase& c) {
    document.state().charset = CP37;
    document.state().modeFlags = MODE_EBCDIC;
    if (c.formFeedAsZero) {
      texthost::SetOption(OPTION_FORM_FEED_FLAGS, FORM_FEED_AS_ZERO);
    } else {
      // TearDown runs only after the whole loop over the table, so a zero-code case would
      // otherwise affect later ones, such as the case of 5 tabs and 6 form feeds, which expects
      // page breaks.
      texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
    }
  }
};

TEST_F(EbcdicDecoder, DeliversEachCase) {
  for (const EbcdicCase& c : EbcdicCases()) {
    // A new document for each case keeps the state and recorded events of one case out of the
    // next.
    TestDocument document(c.bytes);
    SetUpDocument(document, c);
    EXPECT_EQ(DecodeEbcdic(document.reader, document.block), 0);
    EXPECT_EQ(document.host->Delivery(), c.expected) << c.name;
    if (!c.carries.empty()) {
      EXPECT_EQ(document.host->CarriesAtBreaks(), c.carries) << c.name;
    }
  }
}

// The expected events of the table are not used here; the driver gets only the bytes, the decoder
// and the setup.
TEST_F(EbcdicDecoder, PacingAndBookmarksDoNotChangeTheDelivery) {
  for (const EbcdicCase& c : EbcdicCases()) {
    SCOPED_TRACE(c.name);
    // Passed as a function so that the driver can prepare a document it creates itself. It holds c
    // by reference, so it must not outlive this pass of the loop.
    const DocumentSetup setup = [&c](TestDocument& document) { SetUpDocument(document, c); };
    ExpectSameDeliveryWhenStoppingAtEveryBreak(c.bytes, DecodeEbcdic, setup);
    ExpectEveryBreakResumable(c.bytes, DecodeEbcdic, setup, 7);
  }
}

TEST_F(EbcdicDecoder, ClassifiesEveryByte) {
  // An int, because a uint8_t counter would wrap from 255 to 0 and the loop would never end.
  for (int byte = 0; byte < 256; ++byte) {
    std::vector<Event> expected;
    // Bytes that match no branch are expected to be dropped, leaving only BREAK_END: 0xFF just
    // above the text range, a lone CR (0x0D) and the other controls below 0x40.
    if (byte >= 0x40 && byte <= 0xFE) {
      expected.push_back(Code(static_cast<uint16_t>(byte)));
    } else if (byte == 0x05 || byte == 0x29) {
      expected.push_back(Special(SPECIAL_TAB));
    } else if (byte == 0x0C) {
      expected.push_back(Special(SPECIAL_PAGE_BREAK));
    } else if (byte == 0x15 || byte == 0x25) {
      expected.push_back(Break(BREAK_PARAGRAPH));
    }
    expected.push_back(Break(BREAK_END));
    TestDocument document({static_cast<uint8_t>(byte)});
    document.state().charset = CP37;
    DecodeEbcdic(document.reader, document.block);
    EXPECT_EQ(document.host->Delivery(), expected) << std::hex << "byte 0x" << byte;
  }
}

}  // namespace
