/*
 * Drives ReadLine over in-memory documents and checks the pieces it cuts, the break code that ends
 * each one and how far the reader moves. SplitAll turns a document into a list of Line values,
 * which the table test compares with expected lists at each read pace. The later tests look at
 * what a list of pieces cannot show, the reader position after one line, and at a read that fails
 * midway.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "support/paced_delivery.h"

namespace {

using namespace std::string_literals;
using textreader::LineRecord;
using textreader::LineSourceOf;
using textreader::ReadLine;

struct Line {
  std::string bytes;
  uint16_t end;

  bool operator==(const Line& other) const { return bytes == other.bytes && end == other.end; }
};

// Pieces over 16 bytes print as a length only, so a failed 1022-byte case stays readable. Going
// through unsigned char makes byte 0xff print as ff, not as a negative int widened to ffffffff.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  out << "{";
  if (line.bytes.size() > 16) {
    out << line.bytes.size() << " bytes";
  } else {
    for (unsigned char c : line.bytes) out << " " << std::hex << int{c} << std::dec;
  }
  return out << " | break " << line.end << "}";
}

constexpr uint16_t P = BREAK_PARAGRAPH;
constexpr uint16_t E = BREAK_END;
constexpr uint16_t C = BREAK_CHUNK;

// Every ReadLine result up to and including BREAK_END.
std::vector<Line> SplitAll(testhost::TestDocument& document) {
  std::vector<Line> lines;
  LineRecord record;
  // The bound turns a ReadLine that never reports BREAK_END into a failed comparison instead of a
  // hang.
  for (int guard = 0; guard < 10000; ++guard) {
    const uint16_t end = ReadLine(&record, LineSourceOf(document.block));
    // The bytes are copied because the next call reuses the record. The push comes before the end
    // test since the last piece can hold text: "abc\ndef" ends with "def" and BREAK_END.
    lines.push_back({std::string(record.lineBytes, record.lineBytes + record.lineLength), end});
    if (end == BREAK_END) break;
  }
  return lines;
}

struct SplitCase {
  const char* name;
  std::string input;
  std::vector<Line> lines;
};

// These sit on both sides of the piece limit. 1021 bytes and LF give one paragraph, while 1022
// bytes fill the piece, so it ends with BREAK_CHUNK and the LF then ends an empty piece.
const std::string X1021(1021, 'x');
const std::string X1022(1022, 'x');

// 1021 text bytes with a 0 byte after every tenth and two at the start.
std::string TextWithZeros() {
  // The s suffix keeps the 0 bytes, where a plain literal would stop at the first. The result is
  // 1021 letters and 104 zeros, 1125 bytes in all, which must still fit one piece.
  std::string text = "\0\0"s;
  for (int i = 0; i < 1021; ++i) {
    text += 'a';
    if (i % 10 == 9) text += '\0';
  }
  return text;
}

// Whether a second CR belongs to the first depends on the byte after it: CR CR LF is one line end,
// but CR CR before text is two. In "a\r\r\r\nb" the first CR therefore ends "a" and the other
// three bytes end one empty line.
const SplitCase SPLIT_CASES[] = {
    {"empty input", "", {{"", E}}},
    {"LF between lines", "abc\ndef", {{"abc", P}, {"def", E}}},
    {"CR LF at the end", "abc\r\n", {{"abc", P}, {"", E}}},
    {"LF CR is one line end", "a\n\rb", {{"a", P}, {"b", E}}},
    {"CR alone", "a\rb", {{"a", P}, {"b", E}}},
    {"CR alone at the end", "a\r", {{"a", P}, {"", E}}},
    {"LF LF then text", "a\n\nb", {{"a", P}, {"", P}, {"b", E}}},
    {"CR CR then text", "a\r\rb", {{"a", P}, {"", P}, {"b", E}}},
    {"CR CR LF is one line end", "a\r\r\nb", {{"a", P}, {"b", E}}},
    {"LF LF CR is one line end", "a\n\n\rb", {{"a", P}, {"b", E}}},
    {"CR CR at the end", "a\r\r", {{"a", P}, {"", P}, {"", E}}},
    {"LF LF at the end", "a\n\n", {{"a", P}, {"", P}, {"", E}}},
    {"CR CR CR LF", "a\r\r\r\nb", {{"a", P}, {"", P}, {"b", E}}},
    {"CR LF CR LF is two", "\r\n\r\n", {{"", P}, {"", P}, {"", E}}},
    {"LF CR LF is two", "\n\r\n", {{"", P}, {"", P}, {"", E}}},
    {"0 between CR and LF separates them", "a\r\0\nb"s, {{"a", P}, {"", P}, {"b", E}}},
    {"0 bytes are dropped", "\0a\0b\0\0c\0"s, {{"abc", E}}},
    {"only 0 bytes", "\0\0"s, {{"", E}}},
    {"bytes other than CR and LF are stored",
     "\x01\x09\x0b\x0c\x0e\xff\n"s,
     {{"\x01\x09\x0b\x0c\x0e\xff", P}, {"", E}}},
    {"1021 bytes and LF", X1021 + "\n", {{X1021, P}, {"", E}}},
    {"1022 bytes and LF", X1022 + "\n", {{X1022, C}, {"", P}, {"", E}}},
    {"1022 bytes and CR LF", X1022 + "\r\n", {{X1022, C}, {"", P}, {"", E}}},
    {"1023 bytes", X1022 + "y", {{X1022, C}, {"y", E}}},
    {"2100 bytes",
     std::string(2100, 'z'),
     {{std::string(1022, 'z'), C}, {std::string(1022, 'z'), C}, {std::string(56, 'z'), E}}},
    {"0 bytes do not count towards the limit",
     TextWithZeros() + "\nb",
     {{std::string(1021, 'a'), P}, {"b", E}}},
};

TEST(LineSplitter, PairsLineEndsAndCutsPiecesAtEveryReadPace) {
  for (const SplitCase& c : SPLIT_CASES) {
    for (const testhost::ReadPace& pace : testhost::ReadPaces()) {
      testhost::TestDocument document(testhost::Bytes(c.input), pace.bufferSize);
      document.file.maxReadSize = pace.maxReadSize;
      EXPECT_EQ(SplitAll(document), c.lines)
          << c.name << ", buffer " << pace.bufferSize << ", reads of " << pace.maxReadSize;
    }
  }
}

TEST(LineSplitter, ConsumesExactlyTheLineEnd) {
  struct Case {
    std::string input;
    // Counts the line end but not bytes that were only looked at: "a\r\rb" gives 2, as the second
    // CR starts the next line end, while "a\r\r\nb" gives 4.
    int64_t positionAfterFirstLine;
  };
  const Case cases[] = {
      {"a\r\nb", 3}, {"a\n\rb", 3}, {"a\r\r\nb", 4}, {"a\r\rb", 2},
      {"a\r\r", 2},  {"a\rb", 2},   {"a\r", 2},      {"a\r\n", 3},
  };
  for (const Case& c : cases) {
    // Buffers of 2 and 3 bytes cannot hold "a\r\r\n" whole, so looking past a CR has to cross a
    // refill without upsetting the position.
    for (uint32_t bufferSize : {2u, 3u, 2048u}) {
      testhost::TestDocument document(testhost::Bytes(c.input), bufferSize);
      LineRecord record;
      ReadLine(&record, LineSourceOf(document.block));
      EXPECT_EQ(textreader::ReaderPosition(document.reader), c.positionAfterFirstLine)
          << c.input.size() << "-byte input, buffer " << bufferSize;
    }
  }
}

TEST(LineSplitter, ReadErrorEndsTheLineAsTheEndOfInput) {
  testhost::TestDocument document(testhost::Bytes("abcdefgh\nij"), 2048);
  document.file.maxReadSize = 4;
  // With reads of at most 4 bytes, the first brings "abcd" and offset 5 falls in the second. That
  // read yields nothing, not even the "e" before the offset, and the text already read comes out
  // with BREAK_END.
  document.file.failReadAt = 5;
  EXPECT_EQ(SplitAll(document), (std::vector<Line>{{"abcd", E}}));
}

}  // namespace
