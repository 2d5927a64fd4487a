// Text out as UTF-16 against text out as UTF-8: the same characters and
// replacements from UTF-16 runs, from UTF-8, and from every charset's runs
// and separators.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "charset_catalogue.h"
#include "text_converter.h"
#include "utf16_text.h"

namespace textread {
namespace {

std::string Utf8Of(const std::string& utf16) {
  std::vector<uint16_t> units(utf16.size() / 2);
  if (!units.empty()) memcpy(units.data(), utf16.data(), units.size() * 2);
  std::string utf8;
  AppendUtf16Reference(units.data(), units.size(), utf8);
  return utf8;
}

// Units of the kinds the copy treats apart: plain, U+FFFD, pairs, halves
// of pairs alone, and U+0000.
std::vector<uint16_t> MixedUnits(std::mt19937& random, size_t count) {
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  std::uniform_int_distribution<int> half(0, 0x3FF);
  std::vector<uint16_t> units;
  while (units.size() < count) {
    switch (kind(random)) {
      case 0: units.push_back(0xFFFD); break;
      case 1: units.push_back(static_cast<uint16_t>(0xD800 + half(random))); break;
      case 2: units.push_back(static_cast<uint16_t>(0xDC00 + half(random))); break;
      case 3:
        units.push_back(static_cast<uint16_t>(0xD800 + half(random)));
        units.push_back(static_cast<uint16_t>(0xDC00 + half(random)));
        break;
      case 4: units.push_back(0); break;
      case 5: units.push_back(static_cast<uint16_t>(any(random) & 0x7F)); break;
      default: units.push_back(static_cast<uint16_t>(any(random))); break;
    }
  }
  units.resize(count);
  return units;
}

// Every length up to a few blocks of 8, at every kind of start.
TEST(Utf16Text, CopiedUnitsAreTheReferenceText) {
  std::mt19937 random(1225);
  for (int round = 0; round < 300; ++round) {
    const std::vector<uint16_t> units = MixedUnits(random, 48);
    for (size_t count = 0; count <= 40; count += 1 + round % 3) {
      const uint16_t* run = units.data() + round % 8;
      std::string plain;
      const size_t plainReplaced = AppendUtf16Reference(run, count, plain);
      std::string copied = "pf";
      const size_t copiedReplaced = AppendUtf16Units(run, count, copied);
      ASSERT_EQ(copied.substr(0, 2), "pf");
      ASSERT_EQ(Utf8Of(copied.substr(2)), plain) << "round " << round << " count " << count;
      ASSERT_EQ(copiedReplaced, plainReplaced) << "round " << round << " count " << count;
    }
  }
}

TEST(Utf16Text, Utf8BecomesTheSameCodePoints) {
  std::mt19937 random(42);
  std::uniform_int_distribution<uint32_t> point(0, 0x10FFFF);
  std::string utf8;
  for (int i = 0; i < 20000; ++i) {
    uint32_t codePoint = point(random) >> (i % 4 * 5);  // every length of sequence
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = 0xFFFD;
    AppendUtf8(codePoint, utf8);
  }
  std::string utf16;
  AppendUtf8AsUtf16(utf8, utf16);
  EXPECT_EQ(Utf8Of(utf16), utf8);

  // Bytes that begin no well-formed sequence become one U+FFFD each.
  utf16.clear();
  AppendUtf8AsUtf16("a\x80\xC3(\xED\xA0\x80\xF0\x9F\x98", utf16);
  EXPECT_EQ(Utf8Of(utf16), "a\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
}

struct Converted {
  std::string text;
  size_t replaced = 0;
  int64_t firstReplaced = -1;
  uint64_t bytesFed = 0;
  bool operator==(const Converted&) const = default;
};

// The codes of the charset's table that are one unit each, the runs the
// in-place conversion takes; none when it has no table.
std::vector<uint16_t> SingleUnitCodes(const Charset& charset) {
  std::vector<uint16_t> codes;
  const CodeTable* table = CodeTableFor(charset, charset.moduleId);
  if (table == nullptr) return codes;
  for (size_t code = 0; code < table->singleUnits.size(); ++code) {
    if (table->singleUnits[code] != CodeTable::NOT_SINGLE_UNIT) {
      codes.push_back(static_cast<uint16_t>(code));
    }
  }
  return codes;
}

// Runs of random codes of every charset, as the module tags them, with
// separators between some, through both forms; UTF-16 runs through the
// in-place conversion too, and so do runs mostly of codes of one unit
// each (now and then another code among them: a JIS pair, a lead byte
// alone), which the in-place conversion of code-page codes takes or
// leaves to Append.
// *codePageRunsInPlace counts the runs of codes the in-place conversion took.
Converted ConvertRuns(const Charset& charset, TextOrigin origin, TextForm form, uint32_t seed,
                      size_t* codePageRunsInPlace = nullptr) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> code(0, 0xFFFF);
  std::uniform_int_distribution<int> byte(0, 0xFF);
  std::uniform_int_distribution<int> odd(0, 60);
  const std::vector<uint16_t> singles = SingleUnitCodes(charset);
  std::uniform_int_distribution<size_t> single(0, singles.empty() ? 0 : singles.size() - 1);
  TextConverter converter;
  DocumentText text{&charset, nullptr, origin, true};
  text.form = form;
  converter.StartDocument(text);
  Converted result;
  for (int round = 0; round < 120; ++round) {
    const bool mostlySingles = round % 4 == 1 && !singles.empty();
    std::vector<uint16_t> codes(length(random));
    for (uint16_t& c : codes) {
      if (mostlySingles && odd(random) != 0) {
        c = singles[single(random)];
      } else {
        c = static_cast<uint16_t>(round % 2 ? code(random) : byte(random));
      }
    }
    size_t written = TextConverter::NOT_CONVERTED;
    std::string space(std::max(Utf16Space(codes.size()), 2 * codes.size()), '\0');
    if (round % 5 == 0 && converter.IsUtf16(charset.moduleId)) {
      written = converter.ConvertUnits(codes.data(), codes.size(), space.data(), &result.replaced);
    } else if (mostlySingles && converter.ConvertsCodesInto() &&
               !converter.IsUtf16(charset.moduleId)) {
      written = converter.ConvertCodesInto(codes.data(), codes.size(), charset.moduleId,
                                           space.data());
      if (written != TextConverter::NOT_CONVERTED && codePageRunsInPlace != nullptr) {
        ++*codePageRunsInPlace;
      }
    }
    if (written != TextConverter::NOT_CONVERTED) {
      space.resize(written);
      result.text += space;
    } else {
      result.replaced += converter.Append(codes.data(), codes.size(), charset.moduleId,
                                          result.text);
    }
    if (round % 3 == 0) {
      result.replaced += converter.Separate(static_cast<Separator>(round % 4), result.text);
    }
  }
  result.replaced += converter.Finish(result.text);
  result.firstReplaced = converter.firstReplaced();
  result.bytesFed = converter.bytesFed();
  if (form == TextForm::Utf16) result.text = Utf8Of(result.text);
  return result;
}

TEST(Utf16Text, EveryCharsetGivesTheSameTextInBothForms) {
  uint32_t seed = 0;
  size_t codePageRunsInPlace = 0;
  for (const Charset& charset : AllCharsets()) {
    for (TextOrigin origin : {TextOrigin::CodePage, TextOrigin::Utf8, TextOrigin::Utf16}) {
      ++seed;
      ASSERT_EQ(ConvertRuns(charset, origin, TextForm::Utf16, seed, &codePageRunsInPlace),
                ConvertRuns(charset, origin, TextForm::Utf8, seed))
          << charset.name << " origin " << static_cast<int>(origin);
    }
  }
  EXPECT_GT(codePageRunsInPlace, 0u);
}

}  // namespace
}  // namespace textread
