// textread's conversion of a document's text runs to UTF-8, with any codes
// in runs of any charset: a document opened in one of the catalogue's
// charsets (or a few that glibc and ICU add), its runs tagged with that
// charset's identifier or any other, separators between, a return to the
// start now and then. The output is valid UTF-8 after every step; no byte
// gives more than one replacement; and the document converted with its
// runs merged wherever two follow each other gives exactly the same text
// and count, since the converter sees one stream of bytes however the runs
// cut it. The tables of code pages switched off, every code going through
// the charset's decoder, give the same text, count and offsets, and so does
// the text made as UTF-16.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <span>
#include <string>
#include <vector>

#include "charset_catalogue.h"
#include "charset_guess.h"
#include "fuzz_host.h"
#include "text_converter.h"

namespace {

struct Step {
  enum class Kind { Run, Separator, Reset } kind;
  uint32_t charset = 0;
  std::vector<uint16_t> codes;
  textread::Separator separator = textread::Separator::Tab;
};

struct Converted {
  std::string text;
  size_t replaced = 0;
  int64_t firstReplaced = -1;
  uint64_t bytesFed = 0;
};

// Text made as UTF-16 is checked as the UTF-8 it stands for.
std::string Utf8Of(const std::string& utf16) {
  std::vector<uint16_t> units(utf16.size() / 2);
  if (!units.empty()) memcpy(units.data(), utf16.data(), units.size() * 2);
  std::string utf8;
  textread::AppendUtf16Reference(units.data(), units.size(), utf8);
  return utf8;
}

Converted Convert(const textread::DocumentText& document, const std::vector<Step>& steps) {
  textread::TextConverter converter;
  converter.StartDocument(document);
  const bool utf16 = document.form == textread::TextForm::Utf16;
  Converted result;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::Run:
        result.replaced +=
            converter.Append(step.codes.data(), step.codes.size(), step.charset, result.text);
        break;
      case Step::Kind::Separator:
        result.replaced += converter.Separate(step.separator, result.text);
        break;
      case Step::Kind::Reset:
        converter.Reset();
        break;
    }
    FUZZ_CHECK(utf16 ? result.text.size() % 2 == 0 : textread::IsValidUtf8(result.text, true),
               "invalid text in 0x%x", step.charset);
  }
  result.replaced += converter.Finish(result.text);
  result.firstReplaced = converter.firstReplaced();
  result.bytesFed = converter.bytesFed();
  if (utf16) result.text = Utf8Of(result.text);
  FUZZ_CHECK(textread::IsValidUtf8(result.text, true), "invalid UTF-8 at the end");
  return result;
}

const char* const LEARNT[] = {"IBM1140", "ISO-2022-JP-3", "IBM930", "EUC-JISX0213",
                              "ibm-1386", "TIS-620", "CP864", "ISO-2022-CN-EXT"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::InputBytes input(data, size);
  const std::span<const textread::Charset> charsets = textread::AllCharsets();
  const uint8_t documentChoice = input.Byte();
  const textread::Charset* document =
      documentChoice & 0x80 ? textread::FindCharsetByName(LEARNT[documentChoice % 8])
                            : &charsets[documentChoice % charsets.size()];
  if (document == nullptr) return 0;
  const auto origin = static_cast<textread::TextOrigin>(input.Byte() % 3);
  std::vector<Step> steps;
  size_t bytes = 0;
  // Each step: a kind byte; a run has a charset (mostly the document's, or
  // a raw identifier), a length and the codes.
  for (int n = 0; n < 64 && !input.AtEnd(); ++n) {
    const uint8_t kind = input.Byte();
    Step step;
    if (kind % 8 == 6) {
      step.kind = Step::Kind::Separator;
      step.separator = static_cast<textread::Separator>(kind / 8 % 4);
      ++bytes;
    } else if (kind % 8 == 7) {
      step.kind = Step::Kind::Reset;
    } else {
      step.kind = Step::Kind::Run;
      step.charset = kind % 8 == 5 ? input.Long() : document->moduleId;
      const size_t count = input.Word() % 600 + 1;
      for (size_t i = 0; i < count; ++i) {
        const uint16_t code = kind & 0x80 ? input.Word() : input.Byte();
        step.codes.push_back(code);
        bytes += code > 0xFF ? 2 : 1;
      }
    }
    steps.push_back(std::move(step));
  }
  const textread::DocumentText text{document, nullptr, origin, true};
  const Converted asGiven = Convert(text, steps);
  textread::DocumentText decoderOnly = text;
  decoderOnly.codeTables = false;
  const Converted byDecoder = Convert(decoderOnly, steps);
  FUZZ_CHECK(byDecoder.text == asGiven.text && byDecoder.replaced == asGiven.replaced &&
                 byDecoder.firstReplaced == asGiven.firstReplaced &&
                 byDecoder.bytesFed == asGiven.bytesFed,
             "tables give other text in %s (%zu against %zu replacements)",
             std::string(document->name).c_str(), asGiven.replaced, byDecoder.replaced);
  textread::DocumentText asUnits = text;
  asUnits.form = textread::TextForm::Utf16;
  const Converted byUnits = Convert(asUnits, steps);
  FUZZ_CHECK(byUnits.text == asGiven.text && byUnits.replaced == asGiven.replaced &&
                 byUnits.firstReplaced == asGiven.firstReplaced &&
                 byUnits.bytesFed == asGiven.bytesFed,
             "UTF-16 gives other text in %s (%zu against %zu replacements)",
             std::string(document->name).c_str(), byUnits.replaced, asGiven.replaced);
  FUZZ_CHECK(asGiven.replaced <= bytes + steps.size() + 1, "%zu replacements for %zu bytes",
             asGiven.replaced, bytes);
  // UTF-16 runs stand alone: the module never cuts a pair between two.
  auto isUnits = [document](uint32_t charset) {
    const textread::Charset* entry =
        charset == document->moduleId ? document : textread::FindCharset(charset);
    return entry != nullptr && entry->engine == textread::Engine::Utf16Units;
  };
  std::vector<Step> merged;
  for (Step& step : steps) {
    if (step.kind == Step::Kind::Run && !merged.empty() && merged.back().kind == Step::Kind::Run &&
        merged.back().charset == step.charset && !isUnits(step.charset)) {
      merged.back().codes.insert(merged.back().codes.end(), step.codes.begin(), step.codes.end());
    } else {
      merged.push_back(std::move(step));
    }
  }
  const Converted whole = Convert(text, merged);
  FUZZ_CHECK(whole.text == asGiven.text && whole.replaced == asGiven.replaced,
             "runs merged give other text in %s (%zu against %zu replacements)",
             std::string(document->name).c_str(), whole.replaced, asGiven.replaced);
  return 0;
}
