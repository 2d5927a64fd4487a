/*
 * Calls the Emit functions of the text reader directly and compares what a recording host saw with
 * the expected events. Each table row gets its own TestDocument, so the event list holds just the
 * calls of that row. The break test checks the returned decision instead of the events. The
 * remaining tests replace a routine or change the form-feed option between calls, to show that
 * both are looked up when the call is made.
 */
#include "boundary/output_calls.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_host.h"
#include "support/test_document.h"
#include "texthost.h"

namespace {

using testhost::Event;
using testhost::EventKind;
using testhost::TestDocument;

constexpr uint32_t DOCUMENT_CHARSET = CHARSET_SHIFT_JIS;

// Sets the first three argument slots of an expected event in addition to its value. The
// right-to-left row, for example, expects value 172 with the arguments 1, 0, 0.
Event WithArgs(EventKind kind, uint32_t value, uint32_t a, uint32_t b, uint32_t c) {
  Event event{kind, value};
  event.args[0] = a;
  event.args[1] = b;
  event.args[2] = c;
  return event;
}

// Each output call reaches its routine once, with the argument values the
// host expects, and with the block's two host values last.
TEST(OutputCalls, EachCallPassesItsArgumentsAndTheHostValues) {
  // Static storage lets the lambda below name the array without a capture. 0xFFFF shows that a
  // code passes through with all 16 bits.
  static const uint16_t codes[] = {0x0041, 0x8140, 0xFFFF};
  struct Case {
    const char* name;
    std::function<void(ProcBlock*)> call;
    Event expected;
  };
  const Case cases[] = {
      {"text run", [](ProcBlock* b) { textreader::EmitTextRun(b, codes, 3, 0x12345678); },
       testhost::Run({0x0041, 0x8140, 0xFFFF}, 0x12345678)},
      {"special char", [](ProcBlock* b) { textreader::EmitSpecialChar(b, SPECIAL_LINE_BREAK); },
       testhost::Special(SPECIAL_LINE_BREAK)},
      {"break", [](ProcBlock* b) { textreader::EmitBreak(b, BREAK_CHUNK); },
       testhost::Break(BREAK_CHUNK)},
      {"section begin (18)", [](ProcBlock* b) { textreader::EmitSectionBegin(b); },
       WithArgs(EventKind::SectionBegin, 0, 0, 0, 0)},
      {"section flags (142)", [](ProcBlock* b) { textreader::EmitSectionFlags(b); },
       Event{EventKind::SectionFlags, 0x100000}},
      {"read begin (88)", [](ProcBlock* b) { textreader::EmitReadBegin(b); },
       WithArgs(EventKind::ReadBegin, 0, 1, 0, 0)},
      {"right to left (141)", [](ProcBlock* b) { textreader::EmitRightToLeft(b); },
       WithArgs(EventKind::SetProperty, 172, 1, 0, 0)},
      {"charset switch (90)",
       [](ProcBlock* b) { textreader::EmitCharsetSwitch(b, CHARSET_JIS_KANA); },
       testhost::Switch(CHARSET_JIS_KANA)},
  };
  for (const Case& c : cases) {
    TestDocument doc({});
    c.call(doc.block);
    // Comparing with a one-element vector also fails when the routine is called twice or when
    // another recorded routine is called as well.
    EXPECT_EQ(doc.host->events, std::vector<Event>{c.expected}) << c.name;
    EXPECT_TRUE(doc.host->hostDataIntact) << c.name;
  }
}

// Only the low 16 bits of the break routine's answer are compared with
// STATUS_STOP.
TEST(OutputCalls, BreakStopsOnlyWhenTheLow16BitsAreOne) {
  struct Case {
    int32_t answer;
    bool stops;
  };
  // 0x10001 stops because its low 16 bits are 0x0001, and INT32_MIN | 1 (0x80000001) stops
  // although it is negative. 0x101 goes on: its low byte is 1, but its low 16 bits are 0x0101.
  const Case cases[] = {
      {0, false},          {1, true},           {2, false},
      {0x101, false},      {0x10000, false},    {0x10001, true},
      {-1, false},         {INT32_MIN | 1, true}, {0x7FFF0000, false},
  };
  for (const Case& c : cases) {
    TestDocument doc({});
    doc.host->answerBreak = [&](uint16_t) { return c.answer; };
    EXPECT_EQ(textreader::EmitBreak(doc.block, BREAK_PARAGRAPH), c.stops)
        << "answer 0x" << std::hex << c.answer;
  }
}

// Calls go through the slot's content at the moment of the call.
int lateSpecials = 0;
// A registered routine is a bare function pointer and cannot carry captured state, so the count is
// kept in a global.
void LateSpecial(uint16_t, void*, void*) { ++lateSpecials; }

TEST(OutputCalls, CallsUseTheRoutineRegisteredAtTheTimeOfTheCall) {
  TestDocument doc({});
  textreader::EmitSpecialChar(doc.block, SPECIAL_TAB);
  VwSetSoRtn(ROUTINE_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&LateSpecial), doc.block);
  // The global outlives the test, so a repeated run in the same process has to start again from 0.
  lateSpecials = 0;
  textreader::EmitSpecialChar(doc.block, SPECIAL_TAB);
  EXPECT_EQ(lateSpecials, 1);
  // Just the first tab reaches the recorder. A second event here would mean that the replaced
  // routine was still being called.
  EXPECT_EQ(doc.host->events, std::vector<Event>{testhost::Special(SPECIAL_TAB)});
}

// An option outlasts the document it was set for, so it is cleared after each test, including one
// that failed, to keep it from changing later form feeds.
class FormFeed : public ::testing::Test {
 protected:
  void TearDown() override { texthost::ClearOption(OPTION_FORM_FEED_FLAGS); }
};

// The form-feed option: a page break unless the query succeeds with bit
// 0x200 set, in which case a run of one code 0 in the document's charset.
TEST_F(FormFeed, OptionDecidesBetweenPageBreakAndZeroCode) {
  const Event pageBreak = testhost::Special(SPECIAL_PAGE_BREAK);
  const Event zeroCode = testhost::Run(std::vector<uint16_t>{0}, DOCUMENT_CHARSET);
  struct Case {
    bool optionSet;
    uint32_t value;
    Event expected;
  };
  // The near misses isolate the bit: 0x1FF has the nine bits below 0x200 set, and 0xFFFFFDFF has
  // each bit set except 0x200. Both still give a page break.
  const Case cases[] = {
      {false, 0, pageBreak},          {true, 0, pageBreak},
      {true, 0x1FF, pageBreak},       {true, 0xFFFFFDFF, pageBreak},
      {true, 0x200, zeroCode},        {true, 0x3FF, zeroCode},
      {true, 0x80000200, zeroCode},   {true, 0xFFFFFFFF, zeroCode},
  };
  for (const Case& c : cases) {
    if (c.optionSet) {
      texthost::SetOption(OPTION_FORM_FEED_FLAGS, c.value);
    } else {
      texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
    }
    TestDocument doc({});
    doc.state().charset = DOCUMENT_CHARSET;
    textreader::EmitFormFeed(doc.block);
    EXPECT_EQ(doc.host->events, std::vector<Event>{c.expected})
        << (c.optionSet ? "option 0x" : "option unset") << std::hex << c.value;
    EXPECT_TRUE(doc.host->hostDataIntact);
  }
}

// Three form feeds on one document, with the option set, cleared and set again. An answer kept
// from the first query would fail at the second call, and a charset kept from it would fail at the
// third.
TEST_F(FormFeed, OptionIsQueriedForEveryFormFeed) {
  TestDocument doc({});
  doc.state().charset = DOCUMENT_CHARSET;
  texthost::SetOption(OPTION_FORM_FEED_FLAGS, FORM_FEED_AS_ZERO);
  textreader::EmitFormFeed(doc.block);
  texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
  textreader::EmitFormFeed(doc.block);
  texthost::SetOption(OPTION_FORM_FEED_FLAGS, FORM_FEED_AS_ZERO);
  doc.state().charset = CHARSET_7BIT;
  textreader::EmitFormFeed(doc.block);
  EXPECT_EQ(doc.host->events, (std::vector<Event>{
                                  testhost::Run(std::vector<uint16_t>{0}, DOCUMENT_CHARSET),
                                  testhost::Special(SPECIAL_PAGE_BREAK),
                                  testhost::Run(std::vector<uint16_t>{0}, CHARSET_7BIT),
                              }));
}

}  // namespace
