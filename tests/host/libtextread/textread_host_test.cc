// The parts of the embedding library: conversion of text runs, the charset
// guess, the catalogue against the module's file types, output file names.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "charset_catalogue.h"
#include "charset_engines.h"
#include "charset_guess.h"
#include "input_source.h"
#include "module.h"
#include "posix_file.h"
#include "text_converter.h"
#include "textreader/textreader.h"

namespace textread {
namespace {

// These are identifiers in the module's own numbering, the kind Append takes with a run and a
// catalogue entry carries as its id. The tests compare them with FindCharsetByName and
// CharsetOfFileType as well, so a changed value shows up in several suites.
constexpr uint32_t WINDOWS_1252 = 0x14E40100;
constexpr uint32_t WINDOWS_1255 = 0x14E70100;
constexpr uint32_t EBCDIC_37 = 0x40250100;
// KindsMatchTheBytes leaves this same identifier out by its literal value, 0x15510100, so a change
// here has to be made there too.
constexpr uint32_t JOHAB = 0x15510100;

// One run and what the converter must make of it. The charset is passed along with the run, and a
// code above 0xFF stands for two bytes, high byte first: 0x82A0 is the Shift_JIS pair 82 A0. The
// text in what becomes the test's name, so it has to be unique in the suite and hold only letters,
// digits and underscores.
struct ConversionCase {
  const char* what;
  uint32_t charset;
  std::vector<uint16_t> codes;
  std::string utf8;
  // The sum of the counts from Append and Finish. In utf16_lone_surrogates neither 0xD83D before
  // 0x41 nor 0xDE00 after it finds its partner, so each gives its own U+FFFD and the sum is 2.
  size_t replaced;
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, RunBecomesUtf8) {
  const ConversionCase& c = GetParam();
  TextConverter converter;
  // No charset is named for the document, so the identifier given with the run selects the
  // conversion.
  converter.StartDocument({});
  std::string out;
  size_t replaced = converter.Append(c.codes.data(), c.codes.size(), c.charset, out);
  // Finish can still write text and report replacements of its own. The last letter of
  // hebrew_last_letter_flushed may be held until this call, so out is compared only afterwards.
  replaced += converter.Finish(out);
  EXPECT_EQ(out, c.utf8);
  EXPECT_EQ(replaced, c.replaced);
}

// Two expectations are easy to misread. In jis_pair_in_single_byte_run the code 0x3021 exceeds
// 0xFF inside a Windows-1252 run and is read as a JIS pair, while its neighbours stay single
// bytes. The text with a zero inside is built with an explicit length of 3, since a plain literal
// would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Charsets, ConversionTest,
    testing::Values(
        ConversionCase{"utf16_pair_joined", CHARSET_UTF16, {0x0041, 0xD83D, 0xDE00}, "A😀", 0},
        ConversionCase{"utf16_lone_surrogates", CHARSET_UTF16, {0xD83D, 0x0041, 0xDE00},
                       "\uFFFDA\uFFFD", 2},
        ConversionCase{"utf16_zero_passes", CHARSET_UTF16, {0x41, 0x0000, 0x42},
                       std::string("A\0B", 3), 0},
        ConversionCase{"utf16_module_replacement_counts", CHARSET_UTF16, {0x41, 0xFFFD},
                       "A\uFFFD", 1},
        ConversionCase{"cp1252_bytes", WINDOWS_1252, {0x47, 0xFC, 0x80}, "Gü€", 0},
        ConversionCase{"cp1252_undefined_byte", WINDOWS_1252, {0x61, 0x81, 0x62}, "a\uFFFDb", 1},
        ConversionCase{"shift_jis_pair", CHARSET_SHIFT_JIS, {0x82A0, 0x41, 0xB1}, "あAｱ", 0},
        ConversionCase{"euc_jp_pair_and_single_shift", CHARSET_EUC_JP, {0xA4A2, 0x00B1}, "あｱ",
                       0},
        ConversionCase{"gb_pair", CHARSET_GB, {0xD6D0}, "中", 0},
        ConversionCase{"korean_pair", CHARSET_KOREAN, {0xC7D1}, "한", 0},
        ConversionCase{"big5_pair", CHARSET_BIG5, {0xA4A4}, "中", 0},
        ConversionCase{"big5_invalid_pair", CHARSET_BIG5, {0xA4FF, 0x41}, "\uFFFDA", 1},
        ConversionCase{"jis_pair_in_single_byte_run", WINDOWS_1252, {0x41, 0x3021, 0x42},
                       "A亜B", 0},
        ConversionCase{"jis_document", CHARSET_JIS, {0x61, 0x3021, 0xB1}, "a亜ｱ", 0},
        ConversionCase{"jis_katakana", CHARSET_JIS_KANA, {0x31, 0x5F, 0x21, 0x7E}, "ｱﾟ｡\uFFFD",
                       1},
        ConversionCase{"hebrew_7bit", CHARSET_RTL_7BIT, {0x60, 0x7A, 0x20, 0x41}, "את A", 0},
        ConversionCase{"ebcdic_37", EBCDIC_37, {0xC8, 0x85, 0x93, 0x93, 0x96}, "Hello", 0},
        ConversionCase{"mac_japanese_bytes_pair_up", CHARSET_DBCS_800B, {0x82, 0xA0}, "あ", 0},
        ConversionCase{"johab_bytes_pair_up", JOHAB, {0x88, 0x61}, "가", 0},
        // The converter keeps a letter back to compose it with marks.
        ConversionCase{"hebrew_last_letter_flushed", WINDOWS_1255, {0xF9, 0xEC, 0xE5, 0xED},
                       "שלום", 0},
        ConversionCase{"unknown_charset_shows_ascii", 0x7777, {0x41, 0xE9}, "A\uFFFD", 1}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.what; });

// Whatever codes a run holds, in whatever charset, the output is valid
// UTF-8 after every run, and no byte of the codes yields more than one
// replacement (an incomplete sequence left at the end counts once).
TEST(Conversion, AnyRunGivesValidUtf8) {
  // The fixed seed makes a failing round repeat on the next run of the same build.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(1, 64);
  std::uniform_int_distribution<int> code(0, 0xFFFF);
  std::uniform_int_distribution<int> byte(0, 0xFF);
  for (const Charset& charset : AllCharsets()) {
    TextConverter converter;
    // Started once for each charset, not once a round, so bytes held at the end of one random run
    // meet the start of the next, and shift states carry over.
    converter.StartDocument({&charset, nullptr, TextOrigin::CodePage, false});
    size_t bytes = 0;
    size_t replaced = 0;
    std::string out;
    for (int round = 0; round < 200; ++round) {
      std::vector<uint16_t> codes(length(random));
      // Odd rounds draw from the full 16-bit range, which is mostly two-byte codes; even rounds
      // draw single bytes, so lead and trail bytes arrive as separate codes.
      for (uint16_t& c : codes) c = static_cast<uint16_t>(round % 2 ? code(random) : byte(random));
      // Counts bytes as the converter sees them: {0x41, 0x82A0} adds 1 + 2 = 3. The total is the
      // basis of the limit on replacements below.
      for (uint16_t c : codes) bytes += c > 0xFF ? 2 : 1;
      replaced += converter.Append(codes.data(), codes.size(), charset.moduleId, out);
      if (round % 7 == 0) replaced += converter.Separate(Separator::Tab, out);
      // The false argument tolerates a sequence cut off at the very end of the text. Since out is
      // never cleared, the first round to fail is the one whose output broke the text.
      ASSERT_TRUE(IsValidUtf8(out, false)) << charset.name << " round " << round;
    }
    replaced += converter.Finish(out);
    ASSERT_TRUE(IsValidUtf8(out, true)) << charset.name;
    // The allowance of 200 is one replacement a round beyond one for each byte. Separators come
    // only in rounds 0, 7, 14 up to 196, which is 29 of them, and Finish is called once.
    ASSERT_LE(replaced, bytes + 200) << charset.name;
  }
}

// The fast UTF-16 path against the plain one: the same bytes appended after
// what the string holds, and the same count of replacements.
void ExpectSameAsReference(const std::vector<uint16_t>& units, size_t offset,
                           size_t count) {
  // Both strings start with the same text already in them, so a fast path that wrote from the
  // start of the string or misjudged its old length would differ from the reference.
  std::string fast = "prefix";
  std::string plain = "prefix";
  size_t fastReplaced = AppendUtf16(units.data() + offset, count, fast);
  size_t plainReplaced = AppendUtf16Reference(units.data() + offset, count, plain);
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller's loop
  // goes on and may report further stretches. The offset and count in the message identify each
  // one.
  ASSERT_EQ(fast, plain) << "offset " << offset << " count " << count;
  ASSERT_EQ(fastReplaced, plainReplaced) << "offset " << offset << " count " << count;
}

// A fixture of UTF-16 units for the exhaustive comparison. It is kept short because the number of
// stretches grows with the square of its length.
struct Utf16Case {
  const char* what;
  std::vector<uint16_t> units;
};

class Utf16FastPathTest : public testing::TestWithParam<Utf16Case> {};

// Every stretch of the fixture, so that each unit falls at every place of an
// 8-unit block and at both ends of a run.
TEST_P(Utf16FastPathTest, EveryStretchMatchesTheReference) {
  const std::vector<uint16_t>& units = GetParam().units;
  // Both limits are inclusive, so empty runs are tried too, even at the one-past-the-end position.
  // A fixture of 42 units gives 43 * 44 / 2 = 946 stretches. Many begin or end inside a surrogate
  // pair, which makes half of a valid pair a lone surrogate.
  for (size_t offset = 0; offset <= units.size(); ++offset) {
    for (size_t count = 0; offset + count <= units.size(); ++count) {
      ExpectSameAsReference(units, offset, count);
    }
  }
}

// Letters a to z in rotation, with the inserted units after every so many of them; that interval
// must not be zero. The size is tested before each letter, so the result can pass 40: a pair after
// every 5 letters makes groups of 7, five groups give 35 units, and the sixth ends at 42. Groups
// of 7 also shift against 8-unit blocks, so the pair falls at different places in them.
std::vector<uint16_t> AsciiWith(std::initializer_list<uint16_t> inserted, size_t every) {
  std::vector<uint16_t> units;
  for (size_t i = 0; units.size() < 40; ++i) {
    units.push_back(static_cast<uint16_t>('a' + i % 26));
    if (i % every == every - 1) units.insert(units.end(), inserted);
  }
  return units;
}

// The class_limits units stand on the borders where the UTF-8 length changes, 0x7F to 0x80 for one
// to two bytes and 0x7FF to 0x800 for two to three, and on either side of the surrogate range,
// 0xD7FF and 0xE000. An off-by-one in a range comparison shows here.
INSTANTIATE_TEST_SUITE_P(
    Units, Utf16FastPathTest,
    testing::Values(
        Utf16Case{"pairs_among_ascii", AsciiWith({0xD83D, 0xDE00}, 5)},
        Utf16Case{"lone_high_surrogates", AsciiWith({0xDBFF}, 7)},
        Utf16Case{"lone_low_surrogates", AsciiWith({0xDC00}, 3)},
        Utf16Case{"reversed_pairs", AsciiWith({0xDE00, 0xD83D}, 6)},
        Utf16Case{"stray_zeros", AsciiWith({0x0000}, 4)},
        Utf16Case{"class_limits", AsciiWith({0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF}, 9)},
        Utf16Case{"kana_with_short_ascii", AsciiWith({0x3042, 0x65E5, 0x672C}, 2)},
        Utf16Case{"only_non_ascii", {0x3042, 0xD83D, 0xDE00, 0x00E9, 0x0000, 0xDC00, 0x65E5,
                                     0xD800, 0x3042, 0x0100, 0xFFFD, 0xD83D}}),
    [](const testing::TestParamInfo<Utf16Case>& info) { return info.param.what; });

// Random runs at every alignment of the start, long enough for the 8-unit
// steps: runs mixing every class of unit, and runs of CJK-like text, plain
// ASCII among three-byte units with now and then a unit of another class.
TEST(Utf16FastPath, RandomRunsMatchTheReference) {
  using Classes = std::vector<std::pair<uint16_t, uint16_t>>;
  // Each pair is an inclusive range, and a unit first picks an entry and then a value within it.
  // Repeating an entry therefore raises its weight: ASCII is listed three times in ten, so it
  // makes up about 30 percent of the units, however narrow its range is.
  const Classes everyClass = {
      {0x0001, 0x007F}, {0x0001, 0x007F}, {0x0001, 0x007F}, {0x0000, 0x0000},
      {0x0080, 0x07FF}, {0x0800, 0xD7FF}, {0x0800, 0xD7FF}, {0xD800, 0xDBFF},
      {0xDC00, 0xDFFF}, {0xE000, 0xFFFF}};
  // The parentheses matter: this is 30 copies of one range. With the 10 ASCII entries and the 9
  // single borders and rare classes added below, CJK units are drawn 30 times in 49.
  Classes cjkLike(30, {0x3000, 0x9FFF});
  cjkLike.insert(cjkLike.end(), 10, {0x0001, 0x007F});
  cjkLike.insert(cjkLike.end(), {{0x0800, 0x0800}, {0xFFFF, 0xFFFF}, {0xE000, 0xE000},
                                 {0xD7FF, 0xD7FF}, {0x0000, 0x0000}, {0x07FF, 0x07FF},
                                 {0xD800, 0xDBFF}, {0xDC00, 0xDFFF}, {0x0080, 0x0080}});
  // Latin text: long plain stretches, for the 32-unit steps, and a rare unit
  // of another class.
  Classes latinLike(200, {0x0020, 0x007E});
  // Six rare entries against 200 plain ones put about 33 plain units between interruptions on
  // average, so some stretches fill a 32-unit step and others are broken off within it.
  latinLike.insert(latinLike.end(), {{0x0000, 0x0000}, {0x0080, 0x00FF}, {0x3000, 0x9FFF},
                                     {0xD800, 0xDBFF}, {0xDC00, 0xDFFF}, {0x007F, 0x007F}});
  std::mt19937 random(20261222);
  std::uniform_int_distribution<size_t> length(0, 200);
  for (const Classes& classes : {everyClass, cjkLike, latinLike}) {
    std::uniform_int_distribution<size_t> pickClass(0, classes.size() - 1);
    for (int round = 0; round < 2000; ++round) {
      // At least 16 units, because the offset below goes up to 15: the shortest run still has one
      // unit to convert.
      std::vector<uint16_t> units(16 + length(random));
      for (uint16_t& unit : units) {
        auto [low, high] = classes[pickClass(random)];
        unit = static_cast<uint16_t>(std::uniform_int_distribution<int>(low, high)(random));
      }
      // Goes through 16 successive starting units, 32 bytes, so the start of the run takes each
      // even alignment within a 32-byte block.
      size_t offset = static_cast<size_t>(round) % 16;
      ExpectSameAsReference(units, offset, units.size() - offset);
    }
  }
}

// Gives the guess enough evidence to weigh. The line in utf8_with_one_stray_byte holds five
// multi-byte sequences, so 200 copies set 1000 valid sequences against one invalid byte.
std::string Repeated(const std::string& line, int times) {
  std::string text;
  for (int n = 0; n < times; ++n) text += line;
  return text;
}

// Windows-Japanese lines: ① (NEC row 13), 髙 (NEC-selected IBM), ～, half-width kana.
const std::string NEC_CIRCLED_LINE =
    "\x87@\x94\xD4\x82\xCC\x8D\x82\x8B\xB4\x82\xB3\x82\xF1\x81" "A\x93\xFA\x96{\x8C\xEA"
    "\x82\xC5\x82\xB7\x81" "B\n";
// The literals are split before A and B because those letters are hexadecimal digits: written in
// one piece, \x81 followed by A would be read as a single longer escape. Before @ or { no split is
// needed.
const std::string IBM_KANJI_LINE =
    "\xEE\xE0\x8B\xB4\x82\xB3\x82\xF1\x81" "A\x93\xFA\x96{\x8C\xEA\x82\xCC\x95\xB6\x8F"
    "\xCD\x82\xC5\x82\xB7\x81" "B\n";
// Combines two-byte characters with the one-byte katakana B6 C0 B6 C5 and has both vendor
// extensions, 87 40 and EE E0, in one line, so neither a plain pair count nor a single extension
// describes it.
const std::string MIXED_CP932_LINE =
    "\x87@\xEE\xE0\x8B\xB4\x82\xB3\x82\xF1\x81`\xB6\xC0\xB6\xC5\x81@\x93\xFA\x96{\x8C"
    "\xEA\x82\xC5\x82\xB7\x81" "B\x87\x82\x87\x8A\n";

// The whole flag says whether the sample is the entire document. An incomplete sequence at the end
// is forgiven when it is false, as with E2 82 in utf8_cut_by_the_sample_end, and counts as a stray
// byte when it is true.
struct GuessCase {
  const char* what;
  std::string sample;
  bool whole;
  const char* charset;  // null: no guess
};

class GuessTest : public testing::TestWithParam<GuessCase> {};

TEST_P(GuessTest, SampleDecides) {
  const GuessCase& c = GetParam();
  const Charset* guess = GuessCharset(c.sample, c.whole);
  if (c.charset == nullptr) {
    EXPECT_EQ(guess, nullptr);
  } else {
    // Stops the test before the next line would read through a null guess.
    ASSERT_NE(guess, nullptr);
    EXPECT_EQ(guess->name, c.charset);
  }
}

// The samples enclose the limit for stray bytes in UTF-8: 50 valid sequences to one invalid byte
// are refused, while 200, from 100 lines of two characters, still outweigh a sequence cut at the
// end. Samples with zero bytes are given an explicit length, or they would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Samples, GuessTest,
    testing::Values(
        GuessCase{"ascii_is_utf8", "plain text\n", true, "UTF-8"},
        GuessCase{"utf8", "Gr\xC3\xBC\xC3\x9F" "e\n", true, "UTF-8"},
        GuessCase{"utf8_cut_by_the_sample_end", "abc \xE2\x82", false, "UTF-8"},
        GuessCase{"utf8_with_one_stray_byte",
                  Repeated("Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\n", 200) +
                      "broken \xFF byte\n",
                  true, "UTF-8"},
        GuessCase{"utf8_cut_at_the_document_end_is_a_stray_byte",
                  Repeated("\xE6\x97\xA5\xE6\x9C\xAC\n", 100) + "\xE6\x97", true, "UTF-8"},
        // One invalid byte to fifty valid sequences is too many for UTF-8.
        GuessCase{"too_few_utf8_sequences_for_a_stray_byte",
                  Repeated("Caf\xC3\xA9\n", 50) + "\xFF\n", true, nullptr},
        GuessCase{"nothing_to_go_by", "\x81\x82\x83", true, nullptr},
        GuessCase{"ebcdic_is_not_utf8", "\xC8\x85\x93\x93\x96\x40\xC5\xC2\xC3\xC4\xC9\xC3\x15",
                  true, nullptr},
        GuessCase{"utf16le_without_mark", std::string("\x1F\x04\x20\x00\x40\x04\x0A\x00", 8),
                  true, "UTF-16LE"},
        GuessCase{"utf16be_without_mark", std::string("\x65\xE5\x67\x2C\x00\x0A", 6), true,
                  "UTF-16BE"},
        GuessCase{"shift_jis_read_as_cp932", Repeated(NEC_CIRCLED_LINE, 30), true, "CP932"},
        GuessCase{"cp932_the_detector_misses", Repeated(IBM_KANJI_LINE, 30), true, "CP932"},
        GuessCase{"cp932_taken_for_one_byte_a_character", Repeated(MIXED_CP932_LINE, 30), true,
                  "CP932"},
        GuessCase{"cp932_cut_by_the_sample_end", Repeated(IBM_KANJI_LINE, 30) + "\x82", false,
                  "CP932"},
        GuessCase{"big5_read_as_cp950",
                  Repeated("\xB3o\xACO\xA4@\xAD\xD3\xB0\xDD\xC3" "D\xA1" "C\n", 30), true,
                  "CP950"},
        GuessCase{"hz_the_detector_takes_for_ascii", "~}Hello ~{VPND~} world\n", true, "HZ"},
        GuessCase{"hz_with_a_literal_tilde", "A ~~ tilde and ~{VPND~}\n", true, "HZ"},
        GuessCase{"tilde_brace_in_ascii", "cd ~{a,b}\n", true, "UTF-8"},
        GuessCase{"jis_escapes", "\x1B$B$3$s$K$A$O\x1B(B world\n", true, "ISO-2022-JP"}),
    [](const testing::TestParamInfo<GuessCase>& info) { return info.param.what; });

// A document's runs as the module delivers them, with the separators
// between: the converter sees one stream of bytes.
struct Step {
  // Ignored when the step has a separator; a step is either a run or a separator.
  std::vector<uint16_t> codes;
  // The default lets a step be written as a list of codes alone, as most of the cases do.
  std::optional<Separator> separator = std::nullopt;
};

// A whole document as a sequence of steps under one named charset. Where one step ends is part of
// the test: a character split between two runs must come out whole, and one split by a separator
// must not.
struct StreamCase {
  const char* what;
  const char* charset;
  std::vector<Step> steps;
  std::string utf8;  // without the separators, which the caller writes
  size_t replaced;
};

class StreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, DocumentBecomesUtf8) {
  const StreamCase& c = GetParam();
  const Charset* charset = FindCharsetByName(c.charset);
  ASSERT_NE(charset, nullptr) << c.charset;
  TextConverter converter;
  // Called once for the whole case, so held bytes and shift states pass from step to step. In
  // ibm930_shift_across_a_paragraph_end, 0E switches to pairs, 42 from one run joins C1 from the
  // next, 0F switches back, and the later C1 alone is the letter A.
  converter.StartDocument({charset, nullptr, TextOrigin::CodePage, false});
  std::string out;
  size_t replaced = 0;
  for (const Step& step : c.steps) {
    if (step.separator) {
      // A separator settles what the converter still holds. In big5_lead_cut_by_line_end, Append
      // writes A and keeps the lead byte A4; this call turns it into U+FFFD and returns 1, so the
      // 42 that follows is read afresh as B.
      replaced += converter.Separate(*step.separator, out);
    } else {
      replaced += converter.Append(step.codes.data(), step.codes.size(), charset->moduleId, out);
    }
  }
  // Settles a sequence cut by the end of the document: in big5_lead_cut_by_document_end the single
  // replacement is counted no later than here.
  replaced += converter.Finish(out);
  EXPECT_EQ(out, c.utf8);
  EXPECT_EQ(replaced, c.replaced);
}

// For 7-bit text only. Where char is signed, a byte such as 0x80 would widen to 0xFF80 and pass
// for a two-byte code, so cases with high bytes list their codes as numbers.
std::vector<uint16_t> Bytes(std::string_view text) {
  return std::vector<uint16_t>(text.begin(), text.end());
}
Step Sep(Separator separator) { return {{}, separator}; }

INSTANTIATE_TEST_SUITE_P(
    Charsets, StreamTest,
    testing::Values(
        StreamCase{"gb18030_four_bytes_across_runs", "GB18030", {{{0x9532}}, {{0x8236}}},
                   "\U00020000", 0},
        StreamCase{"euc_jp_jis_x_0212_across_runs", "EUC-JP", {{{0x8F}}, {{0xB0A1}}}, "丂", 0},
        StreamCase{"mac_japanese_pair_across_runs", "MAC-JAPANESE", {{{0x82}}, {{0xA0}}}, "あ",
                   0},
        StreamCase{"big5_lead_cut_by_line_end", "BIG5",
                   {{{0x41, 0xA4}}, Sep(Separator::ParagraphEnd), {{0x42}}}, "A\uFFFDB", 1},
        StreamCase{"big5_lead_cut_by_document_end", "BIG5", {{{0x41, 0xA4}}}, "A\uFFFD", 1},
        StreamCase{"iso_2022_kr_shift_across_runs", "ISO-2022-KR",
                   {{Bytes("\x1B$)C\x0EGQ")}, {Bytes("19\x0F")}, Sep(Separator::Tab),
                    {Bytes("b")}},
                   "한국b", 0},
        StreamCase{"utf7_base64_ended_by_tab", "UTF-7",
                   {{Bytes("+ZeVnLA")}, Sep(Separator::Tab), {Bytes("abc")}}, "日本abc", 0},
        StreamCase{"hz_across_runs", "HZ", {{Bytes("~{VP")}, {Bytes("ND~}")}}, "中文", 0},
        StreamCase{"ibm930_shift_across_a_paragraph_end", "IBM930",
                   {{{0x0E, 0x42}}, {{0xC1, 0x0F}}, Sep(Separator::ParagraphEnd), {{0xC1}}},
                   "ＡA", 0},
        StreamCase{"cp1255_letter_released_by_the_line_end", "WINDOWS-1255",
                   {{{0xF9, 0xEC, 0xE5, 0xED}}, Sep(Separator::ParagraphEnd)}, "שלום", 0},
        StreamCase{"ebcdic_1047", "IBM1047", {{{0xC1, 0xAD, 0xBD}}}, "A[]", 0},
        StreamCase{"mac_arabic", "MAC-ARABIC", {{{0x41, 0x80, 0xC7, 0xB0}}}, "AÄا٠", 0},
        StreamCase{"mac_greek", "MAC-GREEK", {{{0x80, 0xA1}}}, "ÄΓ", 0},
        StreamCase{"mac_turkish", "MAC-TURKISH", {{{0xDA}}}, "Ğ", 0},
        StreamCase{"cp720", "CP720", {{{0xA0}}}, "ب", 0},
        StreamCase{"windows_1252_undefined_byte", "WINDOWS-1252", {{{0x61, 0x81, 0x62}}},
                   "a\uFFFDb", 1}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.what; });

// A return to a bookmark drops what the stream held.
TEST(Stream, ResetDropsHeldBytes) {
  const Charset* big5 = FindCharsetByName("BIG5");
  TextConverter converter;
  converter.StartDocument({big5, nullptr, TextOrigin::CodePage, false});
  std::string out;
  // A4 opens a Big5 pair and 40 is a valid second byte. If the lead outlived Reset, the two would
  // join into one Chinese character and the @ would be lost from the output.
  const uint16_t lead = 0xA4;
  const uint16_t rest[] = {0x40, 0x41};
  converter.Append(&lead, 1, big5->moduleId, out);
  converter.Reset();
  EXPECT_EQ(converter.Append(rest, 2, big5->moduleId, out), 0u);
  // Zero replacements here and above show that the lead was dropped silently, not turned into
  // U+FFFD.
  EXPECT_EQ(converter.Finish(out), 0u);
  EXPECT_EQ(out, "@A");
}

// Where the first replacement began, in the document's bytes.
TEST(Stream, OffsetOfTheFirstReplacement) {
  TextConverter converter;
  std::string out;
  // 0x81 is undefined in CP1252 and has two single-byte characters before it, hence offset 2; all
  // four bytes count as fed.
  const uint16_t bytes[] = {0x41, 0x41, 0x81, 0x42};
  converter.StartDocument({FindCharsetByName("CP1252"), nullptr, TextOrigin::CodePage, true});
  converter.Append(bytes, 4, FindCharsetByName("CP1252")->moduleId, out);
  EXPECT_EQ(converter.firstReplaced(), 2);
  EXPECT_EQ(converter.bytesFed(), 4u);
  const uint16_t units[] = {0x41, 0x4E2D, 0xD83D, 0xDE00, 0xFFFD};
  // The same converter begins a new document, so the offset of 2 found in the previous one must
  // not survive. The output string is not cleared, as only the offsets are checked.
  converter.StartDocument({nullptr, nullptr, TextOrigin::Utf8, true});
  converter.Append(units, 5, CHARSET_UTF16, out);
  // The module delivers UTF-16 units, but the offset is in bytes of the UTF-8 document: one for
  // 0x41, three for 0x4E2D and four for the surrogate pair come before U+FFFD.
  EXPECT_EQ(converter.firstReplaced(), 1 + 3 + 4);
  converter.StartDocument({nullptr, nullptr, TextOrigin::Utf16, true});
  converter.Append(units, 5, CHARSET_UTF16, out);
  // The same units counted as UTF-16: four units of two bytes precede U+FFFD. That this is also 8
  // is a coincidence of the chosen characters.
  EXPECT_EQ(converter.firstReplaced(), 8);
}

TEST(Utf8Validity, RejectsOverlongSurrogateAndOutOfRange) {
  // In order: a slash in an overlong two-byte form and in an overlong three-byte form, the
  // surrogate U+D800, U+110000 just past the last code point, a continuation byte without a lead,
  // and a byte that UTF-8 never uses.
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(bad, true)) << testing::PrintToString(bad);
  }
  // U+FFFD written in the text is a valid character; validity does not depend on whether a
  // replacement took place.
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80 \xEF\xBF\xBD", true));
  EXPECT_FALSE(IsValidUtf8("abc \xE2\x82", true)) << "cut by the end of the document";
  EXPECT_TRUE(IsValidUtf8("abc \xE2\x82", false)) << "cut by the end of the sample";
}

TEST(CharsetCatalogue, NamesAndIdentifiersAreUnique) {
  std::set<uint32_t> ids;
  std::set<std::string_view> names;
  for (const Charset& charset : AllCharsets()) {
    EXPECT_TRUE(ids.insert(charset.id).second) << charset.name;
    EXPECT_TRUE(names.insert(charset.name).second) << charset.name;
    // Compares addresses, so the lookup must return the very entry of the table. Two names that
    // differ only in what the lookup ignores would both lead to one entry and fail here, although
    // the set above accepts them as different.
    EXPECT_EQ(FindCharsetByName(charset.name), &charset);
  }
}

TEST(CharsetCatalogue, AcceptsIconvStyleNames) {
  // Case, hyphens and underscores make no difference to the lookup, and an alias such as ANSI
  // leads to the same entry.
  for (const char* name : {"windows-1252", "CP1252", "cp_1252", "ANSI"}) {
    ASSERT_NE(FindCharsetByName(name), nullptr) << name;
    EXPECT_EQ(FindCharsetByName(name)->id, WINDOWS_1252) << name;
  }
  EXPECT_EQ(FindCharsetByName("ebcdic-us")->id, EBCDIC_37);
  EXPECT_EQ(FindCharsetByName("no-such-charset"), nullptr);
}

// Each charset is converted by exactly the converter of its name, and the
// module is told the identifier whose rules fit its bytes.
TEST(CharsetCatalogue, NamedCharsetsHaveTheirOwnConverter) {
  struct Expected {
    const char* name;
    Engine engine;
    const char* converterName;
    uint32_t moduleId;
  };
  for (const Expected& e : std::initializer_list<Expected>{
           {"GB18030", Engine::Iconv, "GB18030", CHARSET_GB},
           {"gbk", Engine::Iconv, "GBK", CHARSET_GB},
           {"BIG5-HKSCS", Engine::Iconv, "BIG5-HKSCS", CHARSET_GB},
           {"Big5", Engine::Iconv, "BIG5", CHARSET_BIG5},
           {"EUC-TW", Engine::Iconv, "EUC-TW", CHARSET_GB},
           {"Shift_JIS", Engine::Iconv, "SJIS", CHARSET_SHIFT_JIS},
           {"windows-31j", Engine::Iconv, "CP932", CHARSET_SHIFT_JIS},
           {"EUC-KR", Engine::Iconv, "EUC-KR", CHARSET_KOREAN},
           {"ISO-2022-KR", Engine::Iconv, "ISO-2022-KR", 0},
           {"ISO-2022-CN", Engine::Iconv, "ISO-2022-CN", 0},
           {"HZ-GB-2312", Engine::Icu, "HZ", 0},
           {"UTF-7", Engine::Iconv, "UTF-7", 0},
           {"VISCII", Engine::Iconv, "VISCII", 0},
           {"CP1125", Engine::Iconv, "CP1125", 0},
           {"ISO-8859-14", Engine::Iconv, "ISO-8859-14", 0},
           {"IBM-1047", Engine::Iconv, "IBM1047", HOST_EBCDIC},
           {"CP720", Engine::Icu, "ibm-720", 0x12D00100},
           {"x-mac-greek", Engine::Icu, "x-mac-greek", 0},
           {"Mac-Turkish", Engine::Icu, "x-mac-turkish", 0},
           {"MAC-ARABIC", Engine::MacArabic, "", 0x800A0100},
       }) {
    const Charset* charset = FindCharsetByName(e.name);
    ASSERT_NE(charset, nullptr) << e.name;
    EXPECT_EQ(charset->engine, e.engine) << e.name;
    EXPECT_EQ(charset->converterName, e.converterName) << e.name;
    // A zero in the case means that the identifier is not checked for that charset, not that it is
    // expected to be zero.
    if (e.moduleId != 0) {
      EXPECT_EQ(charset->moduleId, e.moduleId) << e.name;
    }
    EXPECT_TRUE(CanConvert(*charset)) << e.name;
  }
}

// Names the table lacks are learnt from glibc and ICU, with the layout
// their bytes show; the same name gives the same entry.
TEST(CharsetCatalogue, LearnsWhatTheLibrariesKnow) {
  struct Expected {
    const char* name;
    Engine engine;
    CharsetKind kind;
    uint32_t moduleId;
  };
  for (const Expected& e : std::initializer_list<Expected>{
           {"IBM1140", Engine::Iconv, CharsetKind::Ebcdic, HOST_EBCDIC},
           {"TIS-620", Engine::Iconv, CharsetKind::SingleByte, HOST_SINGLE_BYTE},
           {"ISO-8859-6", Engine::Iconv, CharsetKind::RightToLeft, 0x00080106},
           {"CP864", Engine::Iconv, CharsetKind::RightToLeft, HOST_RIGHT_TO_LEFT},
           {"ISO-2022-JP-3", Engine::Iconv, CharsetKind::Stateful, HOST_SINGLE_BYTE},
           {"IBM930", Engine::Iconv, CharsetKind::StatefulEbcdic, HOST_SINGLE_BYTE},
           {"EUC-JISX0213", Engine::Iconv, CharsetKind::DoubleByte, CHARSET_EUC_JP},
           {"IBM943", Engine::Iconv, CharsetKind::DoubleByte, CHARSET_SHIFT_JIS},
           {"ISO646-DE", Engine::Iconv, CharsetKind::SingleByte, HOST_SINGLE_BYTE},
           {"ibm-943_P15A-2003", Engine::Icu, CharsetKind::DoubleByte, CHARSET_SHIFT_JIS},
           {"ibm-1386", Engine::Icu, CharsetKind::DoubleByte, CHARSET_GB},
       }) {
    const Charset* charset = FindCharsetByName(e.name);
    ASSERT_NE(charset, nullptr) << e.name;
    EXPECT_EQ(charset->engine, e.engine) << e.name;
    EXPECT_EQ(charset->kind, e.kind) << e.name;
    EXPECT_EQ(charset->moduleId, e.moduleId) << e.name;
    // A second lookup must return the same address, so a learnt entry is kept and not built anew
    // for each request.
    EXPECT_EQ(FindCharsetByName(e.name), charset) << e.name;
    // A learnt entry can also be found by its identifier, just as the entries of the table can.
    EXPECT_EQ(FindCharset(charset->id), charset) << e.name;
  }
  EXPECT_EQ(FindCharsetByName("UTF-32"), nullptr);
  // FindCharsetByName returns null both for a charset that is refused and for an unknown name.
  // RefusalFor tells them apart: it gives a text for UTF-32 and nothing for a name it does not
  // know.
  EXPECT_NE(RefusalFor("UTF-32"), "");
  EXPECT_NE(RefusalFor("UCS-4LE"), "");
  EXPECT_EQ(RefusalFor("no-such-charset"), "");
}

// The table's kinds agree with what the converters do with the bytes.
TEST(CharsetCatalogue, KindsMatchTheBytes) {
  for (const Charset& charset : AllCharsets()) {
    // Only these two engines have a library converter that ProbeLayout can be given by name.
    if (charset.engine != Engine::Iconv && charset.engine != Engine::Icu) continue;
    if (charset.kind == CharsetKind::SevenBit) continue;
    std::optional<ByteLayout> layout = ProbeLayout(charset.engine, charset.converterName);
    ASSERT_TRUE(layout.has_value()) << charset.name;
    EXPECT_EQ(layout->kind, charset.kind) << charset.name;
    if (charset.kind == CharsetKind::DoubleByte && charset.moduleId != CHARSET_DBCS_800B &&
        charset.id != 0x15510100) {
      // Compares two yes-or-no answers, not the identifiers. A probe answers CHARSET_GB for the
      // whole family of GB, Korean and Big5 layouts, so EUC-KR, tagged CHARSET_KOREAN in the
      // table, must probe as CHARSET_GB, and Shift_JIS must not.
      EXPECT_EQ(layout->moduleId == CHARSET_GB, charset.moduleId == CHARSET_GB ||
                                                    charset.moduleId == CHARSET_KOREAN ||
                                                    charset.moduleId == CHARSET_BIG5)
          << charset.name;
    }
  }
}

// Every charset the module names or can tag runs with has an entry.
TEST(CharsetCatalogue, CoversTheModulesCharsets) {
  for (uint32_t id : {CHARSET_UTF8, CHARSET_UTF16, CHARSET_UTF16_BE, CHARSET_UTF16_LE,
                      CHARSET_EUC_JP, CHARSET_SHIFT_JIS, CHARSET_GB, CHARSET_KOREAN,
                      CHARSET_BIG5, CHARSET_DBCS_800B, CHARSET_JIS, CHARSET_JIS_KANA,
                      CHARSET_7BIT, CHARSET_RTL_7BIT,
                      // EBCDIC
                      0x40250100u, 0x41110100u, 0x41150100u, 0x41160100u, 0x41180100u,
                      0x411C0100u, 0x411D0100u, 0x41290100u, 0x41F40100u, 0x43660100u,
                      0x43670100u, 0x44020100u,
                      // right to left
                      0x00080106u, 0x00080108u, 0x000C0102u, 0x000C0103u, 0x12C40100u,
                      0x12C60100u, 0x12D00100u, 0x135E0100u, 0x14E70100u, 0x14E80100u,
                      0x800A0100u}) {
    // Prints the identifier in hexadecimal, the form in which it is listed above.
    EXPECT_NE(FindCharset(id), nullptr) << std::hex << id;
  }
}

TEST(CharsetCatalogue, MapsEveryFileTypeOfTheModule) {
  Module module;
  ASSERT_TRUE(module.Load(TEXTREADER_MODULE_PATH)) << module.error();
  // Makes the loop below cover the full list: a module that reported fewer types would otherwise
  // pass with some of them unchecked.
  ASSERT_EQ(module.fileTypes().size(), FILE_TYPE_COUNT);
  for (const FileType& type : module.fileTypes()) {
    uint32_t charset = CharsetOfFileType(type.id);
    if (type.id == 1170) {
      // Zero means that the type fixes no charset, which is why this type skips the catalogue
      // lookup that the others must pass.
      EXPECT_EQ(charset, 0u) << "the unidentified type is guessed";
      continue;
    }
    EXPECT_NE(FindCharset(charset), nullptr) << type.id << " " << type.name;
  }
  EXPECT_EQ(CharsetOfFileType(1184), EBCDIC_37);
  EXPECT_EQ(CharsetOfFileType(4003), CHARSET_UTF16);
  EXPECT_EQ(CharsetOfFileType(4025), CHARSET_UTF8);
}

// The file object the module reads through: positioned reads, both seek
// widths and origins, the 64-bit query answered and no base file.
TEST(PosixFile, ServesTheModulesOperations) {
  FILE* temporary = tmpfile();
  ASSERT_NE(temporary, nullptr);
  ASSERT_EQ(fwrite("0123456789", 1, 10, temporary), 10u);
  // PosixFile reads through the descriptor, so the digits have to leave the stdio buffer first;
  // without the flush it could find an empty file.
  fflush(temporary);
  std::atomic<uint64_t> bytesRead{0};
  PosixFile file(fileno(temporary), 10, &bytesRead);
  HostFile* host = file.host();
  char buffer[16] = {};
  uint32_t got = 0;
  uint32_t position = 0;
  int64_t position64 = 0;

  ASSERT_EQ(host->read(host, buffer, 4, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "0123");
  ASSERT_EQ(host->tell(host, &position), 0);
  EXPECT_EQ(position, 4u);
  // Origin 2 counts from the end: 10 - 3 = 7, so the 16 bytes asked for next yield only the three
  // that are left, 789.
  ASSERT_EQ(host->seek(host, 2, -3), 0);
  ASSERT_EQ(host->read(host, buffer, 16, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "789");
  // Reading at the end succeeds with a count of zero; it is not reported as an error.
  ASSERT_EQ(host->read(host, buffer, 16, &got), 0);
  EXPECT_EQ(got, 0u) << "end of file";
  ASSERT_EQ(host->seek64(host, 0, 1), 0);
  ASSERT_EQ(host->tell64(host, &position64), 0);
  EXPECT_EQ(position64, 1);
  // A 32-bit offset from the start is unsigned: positions up to 4 GiB.
  ASSERT_EQ(host->seek(host, 0, -1), 0);
  ASSERT_EQ(host->tell64(host, &position64), 0);
  // The offset -1 is taken as 0xFFFFFFFF. The position lies far beyond the 10 bytes of the file,
  // and the seek still succeeds.
  EXPECT_EQ(position64, 0xFFFFFFFFll);
  // From the end the offset is signed: 10 - 11 = -1 is no valid position, so the call must fail.
  EXPECT_NE(host->seek(host, 2, -11), 0) << "before the start";
  EXPECT_EQ(host->getInfo(host, FILE_QUERY_64BIT, nullptr), 0);
  EXPECT_NE(host->getInfo(host, FILE_QUERY_PROBE, nullptr), 0);
  // 4 + 3 + 0 from the three reads: bytes delivered are counted, not bytes requested.
  EXPECT_EQ(bytesRead.load(), 7u);
  EXPECT_EQ(file.readError(), 0);
  fclose(temporary);
}

TEST(OutputFileName, StaysInsideTheDirectoryAndNeverRepeats) {
  // Shared by all the cases, so their order matters: other/report.txt becomes report-2.txt only
  // because notes/report.txt took report.txt before it.
  std::set<std::string> taken;
  const std::pair<const char*, const char*> cases[] = {
      {"notes/report.txt", "report.txt"}, {"../../etc/passwd", "passwd.txt"},
      {"other/report.txt", "report-2.txt"}, {"-", "stdin.txt"},
      {"archive.tar.gz", "archive.tar.txt"}, {".profile", ".profile.txt"},
      {"dir/", "dir.txt"},                  {"..", "document.txt"},
  };
  for (const auto& [input, expected] : cases) {
    // The directory part is dropped and the last extension replaced, so archive.tar.gz keeps .tar.
    // A leading dot does not start an extension, which leaves .profile whole, and an input of two
    // dots gives no usable name and falls back to document.txt.
    EXPECT_EQ(OutputFileName(input, taken), expected) << input;
  }
}

}  // namespace
}  // namespace textread
