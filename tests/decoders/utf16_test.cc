/*
 * Feeds UTF-16 bytes of both orders through DecodeUtf16 and compares the recorded runs, special
 * characters and breaks with expected ones. The main table is written in 16-bit units and encoded
 * once for each order, so one set of expectations serves both. It is decoded straight through
 * first, then handed to two shared checks that stop at breaks and resume from them. Separate tests
 * use raw bytes where the order itself matters, small read buffers around a split surrogate pair,
 * and a host that lets the end be reported repeatedly.
 */
#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "support/decoder_driver.h"

namespace {

using namespace testhost;
using textreader::ByteOrder;
using textreader::DecodeUtf16;

constexpr uint32_t U16 = CHARSET_UTF16;

Event Units(std::vector<uint16_t> units) { return Run(std::move(units), U16); }
Event Text(const char* ascii) { return Run(ascii, U16); }

std::vector<uint16_t> Repeated(uint16_t unit, size_t times) {
  return std::vector<uint16_t>(times, unit);
}
// Lets a case place a few special units at an exact distance from the start, such as 2046 letters,
// a pair and one more letter.
std::vector<uint16_t> Join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> units;
  for (const auto& part : parts) units.insert(units.end(), part.begin(), part.end());
  return units;
}

// Writes the units as they stand and adds no byte-order mark, so a case that wants one lists
// 0xFEFF itself. The unit 0xD83D becomes D8 3D in big-endian order and 3D D8 in little-endian
// order.
std::vector<uint8_t> Encode(const std::vector<uint16_t>& units, ByteOrder order) {
  std::vector<uint8_t> bytes;
  for (uint16_t unit : units) {
    const uint8_t high = static_cast<uint8_t>(unit >> 8);
    const uint8_t low = static_cast<uint8_t>(unit);
    if (order == ByteOrder::BigEndian) {
      bytes.insert(bytes.end(), {high, low});
    } else {
      bytes.insert(bytes.end(), {low, high});
    }
  }
  return bytes;
}

// Binds the byte order so that the three-argument DecodeUtf16 fits the two-argument Decoder the
// shared checks take. The order is captured by value because the returned function outlives the
// parameter.
Decoder In(ByteOrder order) {
  return [order](ByteReader* reader, ProcBlock* block) {
    return DecodeUtf16(reader, block, order);
  };
}

const char* Name(ByteOrder order) {
  return order == ByteOrder::BigEndian ? "big-endian" : "little-endian";
}

constexpr ByteOrder BOTH_ORDERS[] = {ByteOrder::LittleEndian, ByteOrder::BigEndian};

// U+1F600 as a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D go into 0xD83D
// and lower ten bits 0x200 into 0xDE00.
const std::vector<uint16_t> PAIR = {0xD83D, 0xDE00};

struct Utf16Case {
  const char* name;
  std::vector<uint16_t> units;
  std::vector<Event> expected;
  std::vector<uint16_t> carries = {};  // carryChar at each break; empty = not checked
  // Put into carryChar before decoding, as if an earlier call had ended on that unit. With 0xD83D
  // carried in, the input 0xDE00 'a' must deliver the whole pair and then the letter.
  uint16_t carryIn = 0;
};

// A chunk closes at 2048 delivered units or at the 11th tab; dropped marks and lost surrogates do
// not count, so 1000 and 1048 letters around 100 of them still fill one run. A pair is never
// divided: after 2045 letters it brings the count to 2047 and one more unit fits, but after 2046
// it moves to the next chunk. At such a split carryChar is the last letter while a run is waiting;
// when a tab has already ended the run, it is the held 0xD83D.
std::vector<Utf16Case> Utf16Cases() {
  return {
      {"empty input", {}, {Break(BREAK_END)}, {0x41}, 0x41},
      {"CR LF is one line end", {'a', 0x0D, 0x0A, 'b'},
       {Text("a"), Break(BREAK_PARAGRAPH), Text("b"), Break(BREAK_END)}, {0x0D, 'b'}},
      {"LF CR is one line end", {0x0A, 0x0D}, {Break(BREAK_PARAGRAPH), Break(BREAK_END)},
       {0x0A, 0}},
      {"CR CR: two paragraph ends", {0x0D, 0x0D},
       {Break(BREAK_PARAGRAPH), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"LF after a CR of the previous call is absorbed", {0x0A, 'a'},
       {Text("a"), Break(BREAK_END)}, {'a'}, 0x0D},
      {"line separator", {'a', 0x2028, 'b'},
       {Text("a"), Special(SPECIAL_LINE_BREAK), Text("b"), Break(BREAK_END)}},
      {"paragraph separator", {'a', 0x2029, 'b'},
       {Text("a"), Break(BREAK_PARAGRAPH), Text("b"), Break(BREAK_END)}, {0x2029, 'b'}},
      {"the 11th tab ends the chunk", Repeated(0x09, 12),
       Events({Times(Special(SPECIAL_TAB), 11),
               {Break(BREAK_CHUNK), Special(SPECIAL_TAB), Break(BREAK_END)}}),
       {0x09, 0x09}},
      {"a surrogate pair in one run", {'a', 0xD83D, 0xDE00, 'b'},
       {Units({'a', 0xD83D, 0xDE00, 'b'}), Break(BREAK_END)}},
      {"a high surrogate followed by a letter is lost", {0xD83D, 'a'},
       {Text("a"), Break(BREAK_END)}},
      {"a high surrogate before another pair is lost", {0xD800, 0xD83D, 0xDE00},
       {Units(PAIR), Break(BREAK_END)}},
      {"a low surrogate alone is dropped", {0xDE00, 'a', 0xDFFF},
       {Text("a"), Break(BREAK_END)}},
      {"a high surrogate at the end is never delivered", {'a', 0xD83D},
       {Text("a"), Break(BREAK_END)}, {0xD83D}},
      {"a high surrogate before a line end is lost", {0xDBFF, 0x0D, 0xDC00},
       {Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"a high surrogate held at the end of the previous call pairs", {0xDE00, 'a'},
       {Units({0xD83D, 0xDE00, 'a'}), Break(BREAK_END)}, {}, 0xD83D},
      {"byte-order marks and U+FDD0 to U+FDEF dropped", {0xFEFF, 0xFDD0, 'a', 0xFDEF},
       {Text("a"), Break(BREAK_END)}},
      {"neighbours of the dropped range delivered", {0xFDCF, 0xFDF0, 0xFFFF, 0xFFFE},
       {Units({0xFDCF, 0xFDF0, 0xFFFF, 0xFFFE}), Break(BREAK_END)}},
      {"form feed and 0x0000 are text", {0x0C, 0x00}, {Units({0x0C, 0}), Break(BREAK_END)}},
      {"2048 units: one full run", Repeated('a', 2048),
       {RunOf('a', 2048, U16), Break(BREAK_CHUNK), Break(BREAK_END)}},
      {"2048 units and a CR: the break type does not carry over",
       Join({Repeated('a', 2048), {0x0D}}),
       {RunOf('a', 2048, U16), Break(BREAK_CHUNK), Break(BREAK_PARAGRAPH), Break(BREAK_END)}},
      {"dropped and held units are not counted",
       Join({Repeated('a', 1000), Repeated(0xFEFF, 50), Repeated(0xD800, 50),
             Repeated('a', 1048)}),
       {RunOf('a', 2048, U16), Break(BREAK_CHUNK), Break(BREAK_END)}},
      {"2045 units and a pair: the pair fits, the next unit ends the chunk",
       Join({Repeated('a', 2045), PAIR, {'b', 'c'}}),
       {Units(Join({Repeated('a', 2045), PAIR, {'b'}})), Break(BREAK_CHUNK), Text("c"),
        Break(BREAK_END)},
       {'b', 'c'}},
      {"2046 units and a pair: the pair moves to the next chunk",
       Join({Repeated('a', 2046), PAIR, {'b'}}),
       {RunOf('a', 2046, U16), Break(BREAK_CHUNK), Units(Join({PAIR, {'b'}})),
        Break(BREAK_END)},
       {'a', 'b'}},
      {"2047 units and a pair: the pair moves to the next chunk",
       Join({Repeated('a', 2047), PAIR}),
       {RunOf('a', 2047, U16), Break(BREAK_CHUNK), Units(PAIR), Break(BREAK_END)},
       {'a', 0xDE00}},
      {"a split pair followed by a CR ends its paragraph",
       Join({Repeated('a', 2046), PAIR, {0x0D}}),
       {RunOf('a', 2046, U16), Break(BREAK_CHUNK), Units(PAIR), Break(BREAK_PARAGRAPH),
        Break(BREAK_END)}},
      {"a split with nothing waiting carries the held surrogate",
       Join({Repeated('a', 2045), {0x09}, PAIR}),
       {RunOf('a', 2045, U16), Special(SPECIAL_TAB), Break(BREAK_CHUNK), Units(PAIR),
        Break(BREAK_END)},
       {0xD83D, 0xDE00}},
  };
}

TEST(Utf16Decoder, DeliversEachCaseInBothByteOrders) {
  for (ByteOrder order : BOTH_ORDERS) {
    for (const Utf16Case& c : Utf16Cases()) {
      TestDocument document(Encode(c.units, order));
      // Has to be set before the decoder runs, since the first unit is judged against it.
      document.state().carryChar = c.carryIn;
      EXPECT_EQ(DecodeUtf16(document.reader, document.block, order), 0);
      EXPECT_EQ(document.host->Delivery(), c.expected) << c.name << ", " << Name(order);
      if (!c.carries.empty()) {
        EXPECT_EQ(document.host->CarriesAtBreaks(), c.carries) << c.name << ", " << Name(order);
      }
    }
  }
}

TEST(Utf16Decoder, PacingAndBookmarksDoNotChangeTheDelivery) {
  for (ByteOrder order : BOTH_ORDERS) {
    for (const Utf16Case& c : Utf16Cases()) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(order));
      // The shared checks receive bytes and not a document, so the starting state travels as a
      // function to be applied to the documents they decode. Capturing c by reference is enough,
      // as setup does not outlive this pass of the loop.
      const DocumentSetup setup = [&c](TestDocument& document) {
        document.state().carryChar = c.carryIn;
      };
      ExpectSameDeliveryWhenStoppingAtEveryBreak(Encode(c.units, order), In(order), setup);
      ExpectEveryBreakResumable(Encode(c.units, order), In(order), setup);
    }
  }
}

// The order comes from the argument and is not switched by a mark: FF FE read as little-endian is
// 0xFEFF and is dropped, while read as big-endian it is 0xFFFE and is delivered as text. An odd
// byte at the end makes no unit, so 'a', 0, 'b' gives just "a".
TEST(Utf16Decoder, ByteOrderDecidesTheUnit) {
  struct Case {
    std::vector<uint8_t> bytes;
    ByteOrder order;
    std::vector<Event> expected;
  };
  const Case cases[] = {
      {Bytes({0xFF, 0xFE, 'a', 0}), ByteOrder::LittleEndian, {Text("a"), Break(BREAK_END)}},
      {Bytes({0xFE, 0xFF, 0, 'a'}), ByteOrder::BigEndian, {Text("a"), Break(BREAK_END)}},
      {Bytes({0xFF, 0xFE}), ByteOrder::BigEndian, {Units({0xFFFE}), Break(BREAK_END)}},
      {Bytes({0xFE, 0xFF}), ByteOrder::LittleEndian, {Units({0xFFFE}), Break(BREAK_END)}},
      {Bytes({0xD0, 0x05}), ByteOrder::LittleEndian, {Units({0x05D0}), Break(BREAK_END)}},
      {Bytes({0xD0, 0x05}), ByteOrder::BigEndian, {Units({0xD005}), Break(BREAK_END)}},
      {Bytes({'a'}), ByteOrder::LittleEndian, {Break(BREAK_END)}},
      {Bytes({'a', 0, 'b'}), ByteOrder::LittleEndian, {Text("a"), Break(BREAK_END)}},
  };
  for (const Case& c : cases) {
    TestDocument document(c.bytes);
    DecodeUtf16(document.reader, document.block, c.order);
    EXPECT_EQ(document.host->Delivery(), c.expected) << Name(c.order);
  }
}

TEST(Utf16Decoder, SplitPairIsReadAgainAcrossBufferRefills) {
  // Buffers of 1 to 9 bytes put the refill at every place inside the pair
  // that is given back.
  const std::vector<uint16_t> units = Join({Repeated('a', 2046), PAIR, {'b'}});
  for (ByteOrder order : BOTH_ORDERS) {
    TestDocument reference(Encode(units, order));
    DecodeUtf16(reference.reader, reference.block, order);
    // The pair occupies bytes 4092 to 4095. Buffers of 5 bytes filled in order end at 4095, which
    // leaves the second byte of the low surrogate for the next one.
    for (uint32_t size = 1; size <= 9; ++size) {
      TestDocument document(Encode(units, order), size);
      DecodeUtf16(document.reader, document.block, order);
      EXPECT_EQ(document.host->Delivery(), reference.host->Delivery())
          << Name(order) << ", buffer " << size;
    }
    // No starting state is needed here; the odd buffer size of 3 also cuts single units in half.
    ExpectEveryBreakResumable(Encode(units, order), In(order), nullptr, 3);
  }
}

TEST(Utf16Decoder, EndOfInputIsReportedUntilTheHostStops) {
  TestDocument document(Bytes({'a', 0, 'b'}));
  int ends = 0;
  // Answers 0 to the first two end breaks and stops at the third. The count moves on end breaks
  // alone, because the comparison of the type comes first. The unpaired last byte must not turn
  // into text on the repeated reads.
  document.host->answerBreak = [&ends](uint16_t type) {
    return type == BREAK_END && ++ends == 3 ? STATUS_STOP : 0;
  };
  DecodeUtf16(document.reader, document.block, ByteOrder::LittleEndian);
  EXPECT_EQ(document.host->Delivery(),
            (std::vector<Event>{Text("a"), Break(BREAK_END), Break(BREAK_END), Break(BREAK_END)}));
}

}  // namespace
