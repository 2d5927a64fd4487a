// The table-driven conversion of code pages against the charset's decoder:
// every code alone, and mixed runs cut anywhere, give the same text, the
// same replacements and the same offsets with the tables on and off, as
// UTF-8 and as UTF-16.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "charset_catalogue.h"
#include "text_converter.h"

namespace textread {
namespace {

struct Converted {
  std::string text;
  size_t replaced = 0;
  int64_t firstReplaced = -1;
  uint64_t bytesFed = 0;
  bool operator==(const Converted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Converted& c) {
  os << '"';
  for (unsigned char ch : c.text) os << "\\x" << std::hex << unsigned(ch) << std::dec;
  return os << "\" replaced " << c.replaced << " first " << c.firstReplaced << " fed "
            << c.bytesFed;
}

// Runs of one document, separated by a line break between them.
struct Document {
  std::vector<std::vector<uint16_t>> runs;
};

// Text out as UTF-16 is given back as UTF-8, to compare.
void AsUtf8(TextForm form, std::string& text) {
  if (form == TextForm::Utf8) return;
  std::vector<uint16_t> units(text.size() / 2);
  if (!units.empty()) memcpy(units.data(), text.data(), units.size() * 2);
  text.clear();
  AppendUtf16Reference(units.data(), units.size(), text);
}

Converted Convert(TextConverter& converter, const Charset& charset, bool tables,
                  const Document& document, TextForm form = TextForm::Utf8) {
  DocumentText text{&charset, nullptr, TextOrigin::CodePage, true};
  text.codeTables = tables;
  text.form = form;
  converter.StartDocument(text);
  Converted result;
  for (size_t i = 0; i < document.runs.size(); ++i) {
    const auto& run = document.runs[i];
    result.replaced += converter.Append(run.data(), run.size(), charset.moduleId, result.text);
  }
  result.replaced += converter.Finish(result.text);
  result.firstReplaced = converter.firstReplaced();
  result.bytesFed = converter.bytesFed();
  AsUtf8(form, result.text);
  return result;
}

std::vector<const Charset*> TableCharsets() {
  std::vector<const Charset*> found;
  for (const Charset& charset : AllCharsets()) {
    if (CodeTableFor(charset, charset.moduleId) != nullptr) found.push_back(&charset);
  }
  return found;
}

std::vector<std::string_view> Names(const std::vector<const Charset*>& charsets) {
  std::vector<std::string_view> names;
  for (const Charset* charset : charsets) names.push_back(charset->name);
  return names;
}

TEST(CodeTable, CoversTheStatelessCodePagesOnly) {
  const auto names = Names(TableCharsets());
  for (std::string_view wanted : {"SHIFT_JIS", "CP932", "EUC-JP", "GBK", "GB18030", "CP949",
                                  "EUC-KR", "CP950", "BIG5", "WINDOWS-1252"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
  for (const Charset& charset : AllCharsets()) {
    if (charset.kind == CharsetKind::Stateful || charset.kind == CharsetKind::StatefulEbcdic ||
        charset.kind == CharsetKind::Jis || charset.kind == CharsetKind::Unicode) {
      EXPECT_EQ(CodeTableFor(charset, charset.moduleId), nullptr) << charset.name;
    }
  }
  // Shifts, and letters held back for their marks, leave a charset to its
  // decoder.
  for (const char* name : {"UTF-7", "HZ", "ISO-2022-KR", "CP1258", "CP1255", "TCVN"}) {
    const Charset* charset = FindCharsetByName(name);
    if (charset == nullptr) continue;
    EXPECT_EQ(CodeTableFor(*charset, charset->moduleId), nullptr) << name;
  }
}

// Every single byte and every lead/trail pair, alone in its document.
TEST(CodeTable, EveryCodeAloneAsTheDecoderGivesIt) {
  TextConverter tableConverter;
  TextConverter decoderConverter;
  for (const Charset* charset : TableCharsets()) {
    const size_t codes = charset->kind == CharsetKind::DoubleByte ? 0x10000 : 0x100;
    for (size_t code = 0; code < codes; ++code) {
      const Document document{{{static_cast<uint16_t>(code)}}};
      const Converted decoded = Convert(decoderConverter, *charset, false, document);
      ASSERT_EQ(Convert(tableConverter, *charset, true, document), decoded)
          << charset->name << " code 0x" << std::hex << code;
      ASSERT_EQ(Convert(tableConverter, *charset, true, document, TextForm::Utf16), decoded)
          << charset->name << " code 0x" << std::hex << code << " as UTF-16";
    }
  }
}

// Codes of the kinds that meet at the edges of the two paths: ASCII, the
// charset's pairs, lead and trail bytes delivered alone (the parts of
// longer sequences: EUC-JP's 0x8F triples, GB 18030's four bytes),
// undefined codes, and any code at all.
std::vector<uint16_t> MixedCodes(std::mt19937& random, size_t count) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 0xFF);
  std::uniform_int_distribution<int> high(0x81, 0xFE);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  std::vector<uint16_t> codes(count);
  for (uint16_t& code : codes) {
    switch (kind(random)) {
      case 0:
      case 1:
      case 2: code = static_cast<uint16_t>(byte(random) & 0x7F); break;
      case 3:
      case 4: code = static_cast<uint16_t>(high(random) << 8 | high(random)); break;
      case 5: code = static_cast<uint16_t>(high(random)); break;
      case 6: code = static_cast<uint16_t>(0x30 + byte(random) % 10); break;  // GB 18030 digits
      case 7: code = static_cast<uint16_t>(0x8F00 | high(random)); break;     // EUC-JP 0x8F
      case 8: code = static_cast<uint16_t>(0x8130 + byte(random) % 10); break;  // GB 18030 half
      default: code = static_cast<uint16_t>(any(random)); break;
    }
  }
  return codes;
}

// Mixed runs, whole and cut at every position, both paths: one text.
TEST(CodeTable, MixedRunsCutAnywhereAsTheDecoderGivesThem) {
  std::mt19937 random(20241225);
  TextConverter tableConverter;
  TextConverter decoderConverter;
  for (const Charset* charset : TableCharsets()) {
    for (int round = 0; round < 20; ++round) {
      const std::vector<uint16_t> codes = MixedCodes(random, 48);
      const Converted whole = Convert(decoderConverter, *charset, false, Document{{codes}});
      ASSERT_EQ(Convert(tableConverter, *charset, true, Document{{codes}}), whole)
          << charset->name << " round " << round;
      for (size_t cut = 1; cut < codes.size(); ++cut) {
        const Document split{{{codes.begin(), codes.begin() + cut}, {codes.begin() + cut, codes.end()}}};
        const Converted decoded = Convert(decoderConverter, *charset, false, split);
        ASSERT_EQ(Convert(tableConverter, *charset, true, split), decoded)
            << charset->name << " round " << round << " cut " << cut;
        ASSERT_EQ(Convert(tableConverter, *charset, true, split, TextForm::Utf16), decoded)
            << charset->name << " round " << round << " cut " << cut << " as UTF-16";
      }
    }
  }
}

// Long runs of the table's one-unit characters, which UTF-16 text takes 8
// codes a step, with one other code at every place: the step gives way to
// the code-by-code path wherever it is.
TEST(CodeTable, LongRunsWithOneOtherCodeAnywhere) {
  std::mt19937 random(5);
  TextConverter tableConverter;
  TextConverter decoderConverter;
  for (const Charset* charset : TableCharsets()) {
    const CodeTable& table = *CodeTableFor(*charset, charset->moduleId);
    std::vector<uint16_t> single;
    std::vector<uint16_t> others;
    for (size_t code = 0; code < table.singleUnits.size(); ++code) {
      auto& kind = table.singleUnits[code] == CodeTable::NOT_SINGLE_UNIT ? others : single;
      kind.push_back(static_cast<uint16_t>(code));
    }
    others.push_back(0xFFFF);  // beyond a single-byte table
    std::vector<uint16_t> codes(40);
    for (uint16_t& code : codes) code = single[random() % single.size()];
    const Document plain{{codes}};
    ASSERT_EQ(Convert(tableConverter, *charset, true, plain, TextForm::Utf16),
              Convert(decoderConverter, *charset, false, plain))
        << charset->name;
    for (size_t at = 0; at < codes.size(); ++at) {
      std::vector<uint16_t> mixed = codes;
      mixed[at] = others[random() % others.size()];
      const Document document{{mixed}};
      ASSERT_EQ(Convert(tableConverter, *charset, true, document, TextForm::Utf16),
                Convert(decoderConverter, *charset, false, document))
          << charset->name << " other code 0x" << std::hex << mixed[at] << " at " << std::dec
          << at;
    }
  }
}

// Separators between runs go through the decoder or are skipped by the
// table path; a sequence they cut short is replaced either way.
TEST(CodeTable, SeparatorsAsTheDecoderGivesThem) {
  std::mt19937 random(7);
  for (const Charset* charset : TableCharsets()) {
    Converted results[3];  // the decoder's, the tables', the tables' as UTF-16
    for (int way = 0; way < 3; ++way) {
      TextConverter converter;
      DocumentText text{charset, nullptr, TextOrigin::CodePage, true};
      text.codeTables = way > 0;
      text.form = way == 2 ? TextForm::Utf16 : TextForm::Utf8;
      converter.StartDocument(text);
      std::mt19937 same = random;
      Converted& result = results[way];
      for (int round = 0; round < 40; ++round) {
        const std::vector<uint16_t> codes = MixedCodes(same, 1 + round % 9);
        result.replaced +=
            converter.Append(codes.data(), codes.size(), charset->moduleId, result.text);
        result.replaced += converter.Separate(static_cast<Separator>(round % 4), result.text);
      }
      result.replaced += converter.Finish(result.text);
      result.firstReplaced = converter.firstReplaced();
      result.bytesFed = converter.bytesFed();
      AsUtf8(text.form, result.text);
    }
    random.discard(1000);
    EXPECT_EQ(results[1], results[0]) << charset->name;
    EXPECT_EQ(results[2], results[0]) << charset->name << " as UTF-16";
  }
}

}  // namespace
}  // namespace textread
