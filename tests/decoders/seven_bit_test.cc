/*
 * Checks the sequence of events Decode7Bit sends to the host: text runs, specials such as tabs,
 * and breaks. A table of inputs is decoded under varying delivery conditions through shared
 * helpers, with the charset placed in the document state by a setup callback. Separate tests cover
 * a host option that changes form feeds, and the LINES_DONE flag, which makes further calls report
 * the end without reading.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "support/paced_delivery.h"
#include "texthost.h"

namespace {

using namespace std::string_literals;
using testhost::Break;
using testhost::Event;
using testhost::Special;

constexpr uint32_t CS = CHARSET_7BIT;

// Widens each char to one 16-bit code. That is exact for ASCII text such as the long runs of 'q'
// here; where char is signed, bytes from 0x80 up would be sign-extended.
std::vector<uint16_t> Codes(const std::string& text) { return {text.begin(), text.end()}; }

struct SevenBitCase {
  const char* name;
  uint32_t charset;
  std::string input;
  std::vector<Event> events;
};

// Bytes 0x20 to 0x7e are kept, and tab and form feed become specials that split a run. Other
// control bytes, 0x7f and the high bytes vanish without splitting it, so ESC is dropped while the
// "$B" after it joins the text before. A line left with no text sends its break but no empty run.
// The 1500-byte line splits at the piece limit into 1022 and 478 codes, with BREAK_CHUNK between
// them.
const SevenBitCase SEVEN_BIT_CASES[] = {
    {"empty input", CS, "", {Break(BREAK_END)}},
    {"tab between text",
     CS,
     "A\tB\n",
     {testhost::Run("A", CS), Special(SPECIAL_TAB), testhost::Run("B", CS), Break(BREAK_PARAGRAPH),
      Break(BREAK_END)}},
    {"line that begins with a tab",
     CS,
     "\tA",
     {Special(SPECIAL_TAB), testhost::Run("A", CS), Break(BREAK_END)}},
    {"form feed splits the run",
     CS,
     "A\fB",
     {testhost::Run("A", CS), Special(SPECIAL_PAGE_BREAK), testhost::Run("B", CS),
      Break(BREAK_END)}},
    {"line of dropped bytes only",
     CS,
     "\x80\xff\x01\n",
     {Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
    {"every kept byte, none of the dropped",
     CS,
     "\x01\x08\x0b\x0e\x1f !~\x7f\x80\xfe\xff"s + "\x1b$B",
     {testhost::Run(" !~$B", CS), Break(BREAK_END)}},
    {"runs never span a line end",
     CS,
     "ab\r\ncd\n\nef",
     {testhost::Run("ab", CS), Break(BREAK_PARAGRAPH), testhost::Run("cd", CS),
      Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), testhost::Run("ef", CS), Break(BREAK_END)}},
    {"1500-byte line",
     CS,
     std::string(1500, 'q') + "\n",
     {testhost::Run(Codes(std::string(1022, 'q')), CS), Break(BREAK_CHUNK),
      testhost::Run(Codes(std::string(478, 'q')), CS), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
    {"right-to-left 7-bit text keeps its charset",
     CHARSET_RTL_7BIT,
     "ab",
     {testhost::Run("ab", CHARSET_RTL_7BIT), Break(BREAK_END)}},
};

std::vector<Event> FiftyTabsThenBreaks() {
  std::vector<Event> events(50, Special(SPECIAL_TAB));
  events.push_back(Break(BREAK_PARAGRAPH));
  events.push_back(Break(BREAK_END));
  return events;
}

TEST(SevenBit, DeliversTheSameEventsAtEveryPace) {
  // The table is copied so that a case whose events are built by a loop can be added to it.
  std::vector<SevenBitCase> cases(std::begin(SEVEN_BIT_CASES), std::end(SEVEN_BIT_CASES));
  cases.push_back({"line of 50 tabs", CS, std::string(50, '\t') + "\n", FiftyTabsThenBreaks()});
  for (const SevenBitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The charset has to be in the state before decoding starts, because the expected runs carry
    // it.
    const testhost::DocumentSetup setup = [&c](testhost::TestDocument& document) {
      document.state().charset = c.charset;
    };
    testhost::ExpectDeliveryAtEveryPace(testhost::Bytes(c.input), textreader::Decode7Bit, setup,
                                        c.events);
    testhost::ExpectEveryBreakResumable(testhost::Bytes(c.input), textreader::Decode7Bit, setup);
  }
}

TEST(SevenBit, FormFeedAsZeroCodeWhenTheHostAsksForIt) {
  // The option lives in the host, not in the document, so it is cleared again before the test
  // ends; otherwise later form feed cases would no longer get SPECIAL_PAGE_BREAK.
  texthost::SetOption(OPTION_FORM_FEED_FLAGS, FORM_FEED_AS_ZERO);
  testhost::TestDocument document(testhost::Bytes("A\fB"));
  document.state().charset = CS;
  textreader::Decode7Bit(document.reader, document.block);
  texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
  // The zero code arrives as a run of its own, not merged with "A" or "B".
  EXPECT_EQ(document.host->Delivery(),
            (std::vector<Event>{testhost::Run("A", CS), testhost::Run(std::vector<uint16_t>{0}, CS),
                                testhost::Run("B", CS), Break(BREAK_END)}));
}

TEST(SevenBit, AfterTheEndEveryCallSendsOnlyBreakEnd) {
  testhost::TestDocument document(testhost::Bytes("ab\n"));
  document.state().charset = CS;
  // Whatever the host answers, the call that reports the end returns.
  document.host->answerBreak = [](uint16_t) { return 0; };
  EXPECT_EQ(textreader::Decode7Bit(document.reader, document.block), 0);
  EXPECT_EQ(
      document.host->Delivery(),
      (std::vector<Event>{testhost::Run("ab", CS), Break(BREAK_PARAGRAPH), Break(BREAK_END)}));
  EXPECT_EQ(document.state().lineFlags, LINES_DONE);

  for (int call = 0; call < 2; ++call) {
    // Events and read counts are reset each round, so the checks see only what that one call did.
    document.host->Clear();
    document.file.ResetCounters();
    EXPECT_EQ(textreader::Decode7Bit(document.reader, document.block), 0);
    EXPECT_EQ(document.host->Delivery(), std::vector<Event>{Break(BREAK_END)});
    EXPECT_EQ(document.file.readCalls, 0);
  }
}

TEST(SevenBit, LinesDoneFromARestoredStateReadsNothing) {
  testhost::TestDocument document(testhost::Bytes("text"));
  // Setting the flag before the first call stands for a state restored after the end. The four
  // bytes of input stay unread: no run is sent and the position remains 0.
  document.state().lineFlags = LINES_DONE;
  textreader::Decode7Bit(document.reader, document.block);
  EXPECT_EQ(document.host->Delivery(), std::vector<Event>{Break(BREAK_END)});
  EXPECT_EQ(textreader::ReaderPosition(document.reader), 0);
}

}  // namespace
