#include "charset_guess.h"

#include <uchardet.h>

#include <string>

#include "charset_catalogue.h"

namespace textread {
namespace {

std::string DetectedName(std::string_view sample) {
  uchardet_t detector = uchardet_new();
  if (detector == nullptr) return "";
  std::string name;
  if (uchardet_handle_data(detector, sample.data(), sample.size()) == 0) {
    uchardet_data_end(detector);
    const char* detected = uchardet_get_charset(detector);
    if (detected != nullptr) name = detected;
  }
  uchardet_delete(detector);
  return name;
}

// The escape sequences of JIS text are plain 7-bit bytes, so JIS text is
// valid UTF-8 as well; the detector tells the two apart.
bool IsEscapeEncoding(const std::string& detected) {
  return detected.rfind("ISO-2022", 0) == 0 || detected == "HZ-GB-2312";
}

// The number of bytes a UTF-8 sequence has, by its lead byte; 0 for a byte
// that cannot lead.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Overlong forms, surrogates and values above U+10FFFF are invalid.
bool SecondByteFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second < 0xA0;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second < 0x90;
  }
  return true;
}

// UTF-16 without a mark: zero bytes (the high bytes of ASCII characters
// such as spaces and line ends) in one byte position only, at least one
// code unit in twenty. The module's own test wants every high byte zero.
const Charset* Utf16ByZeroBytes(std::string_view sample) {
  size_t units = sample.size() / 2;
  size_t zeroHigh[2] = {0, 0};  // [0]: first byte of a unit, [1]: second
  for (size_t i = 0; i < units * 2; ++i) {
    if (sample[i] == '\0') ++zeroHigh[i % 2];
  }
  size_t enough = units / 20 > 0 ? units / 20 : 1;
  if (zeroHigh[0] >= enough && zeroHigh[1] == 0) return FindCharsetByName("UTF-16BE");
  if (zeroHigh[1] >= enough && zeroHigh[0] == 0) return FindCharsetByName("UTF-16LE");
  return nullptr;
}

}  // namespace

bool IsValidUtf8(std::string_view text, bool textIsComplete) {
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = SequenceLength(lead);
    if (length == 0) return false;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) return !textIsComplete;
      auto byte = static_cast<unsigned char>(text[i + k]);
      if (!IsContinuation(byte) || (k == 1 && !SecondByteFits(lead, byte))) return false;
    }
    i += length;
  }
  return true;
}

const Charset* GuessCharset(std::string_view sample, bool sampleIsWholeDocument) {
  if (const Charset* utf16 = Utf16ByZeroBytes(sample)) return utf16;
  std::string detected = DetectedName(sample);
  const bool validUtf8 = IsValidUtf8(sample, sampleIsWholeDocument);
  if (!IsEscapeEncoding(detected) && validUtf8) return FindCharsetByName("UTF-8");
  // The detector names UTF-8 for some bytes that are not UTF-8 at all (EBCDIC
  // text, for one): such a guess is no guess, and the fallback decides.
  if (detected.empty() || detected == "UTF-8") return nullptr;
  return FindCharsetByName(detected);
}

}  // namespace textread
