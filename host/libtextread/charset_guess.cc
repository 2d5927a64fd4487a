#include "charset_guess.h"

#include <errno.h>
#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <bitset>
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

// Whether GB 2312 has every pair of the rows and cells (0x21-0x7E each).
bool AreGb2312Pairs(std::string pairs) {
  for (char& byte : pairs) byte = static_cast<char>(byte | 0x80);  // as EUC-CN
  iconv_t converter = iconv_open("UTF-16LE", "EUC-CN");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(pairs.size() * 2, '\0');
  char* in = pairs.data();
  size_t inLeft = pairs.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool converted = iconv(converter, &in, &inLeft, &outPtr, &outLeft) == 0;
  iconv_close(converter);
  return converted;
}

// HZ text that the detector takes for ASCII (a line with a few Chinese
// words): 7-bit bytes whose every '~' is one of HZ's escapes (~{ ~} ~~ and
// ~ before a line end), with two characters at least in ~{...~} stretches
// of whole GB 2312 pairs. Plain ASCII text seldom has a '~{' at all.
bool LooksLikeHz(std::string_view sample, bool sampleIsWholeDocument) {
  std::string pairs;
  bool inGb = false;
  size_t stretch = 0;  // bytes of the current ~{...~} stretch
  for (size_t i = 0; i < sample.size(); ++i) {
    auto byte = static_cast<uint8_t>(sample[i]);
    if (byte >= 0x80) return false;
    if (byte != '~') {
      if (inGb && (byte < 0x21 || byte > 0x7E)) return false;
      if (inGb) {
        ++stretch;
        pairs += static_cast<char>(byte);
      }
      continue;
    }
    if (i + 1 == sample.size()) {
      if (sampleIsWholeDocument) return false;
      break;  // an escape cut by the end of the sample
    }
    char next = sample[++i];
    if (next == '{' && !inGb) {
      inGb = true;
    } else if (next == '}' && !inGb) {
      // a redundant shift back to ASCII, which some encoders write first
    } else if (next == '}' && stretch % 2 == 0) {
      inGb = false;
      stretch = 0;
    } else if (inGb || (next != '~' && next != '\n')) {
      return false;
    }
  }
  if (stretch % 2 != 0) {
    if (sampleIsWholeDocument) return false;
    pairs.pop_back();  // a pair cut by the end of the sample
  }
  return pairs.size() >= 4 && AreGb2312Pairs(pairs);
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

// The characters of common use, one bit per BMP code point: the letters
// and punctuation of the common alphabets (their letters only, not whole
// blocks: swapped Thai would otherwise land in Latin and Cyrillic), CJK punctuation, kana,
// full-width forms, and the ideographs and Hangul syllables of the first
// levels of GB 2312, Big5, JIS X 0208 and KS X 1001, the character sets
// that collect the most frequent ones. Byte-swapped text falls mostly
// outside: U+0020 becomes U+2000, U+000A U+0A00, and a frequent ideograph
// a rare one (U+7684 becomes U+8476).
class CommonCharacters {
 public:
  CommonCharacters() {
    AddRange(0x09, 0x0A);
    AddRange(0x0C, 0x0D);
    AddRange(0x20, 0x7E);
    AddRange(0xA0, 0x17F);    // Latin-1 and Latin Extended-A
    AddRange(0x384, 0x3CE);   // Greek
    AddRange(0x400, 0x4FF);   // Cyrillic
    AddRange(0x5B0, 0x5C7);   // Hebrew points
    AddRange(0x5D0, 0x5EA);   // Hebrew letters
    AddRange(0x60C, 0x60C);   // Arabic comma, semicolon, question mark
    AddRange(0x61B, 0x61B);
    AddRange(0x61F, 0x61F);
    AddRange(0x621, 0x652);   // Arabic letters and vowel signs
    AddRange(0x660, 0x669);   // Arabic-Indic digits
    AddRange(0x901, 0x939);   // Devanagari
    AddRange(0x93C, 0x94D);
    AddRange(0x964, 0x96F);
    AddRange(0xE01, 0xE3A);   // Thai
    AddRange(0xE3F, 0xE5B);
    AddRange(0x1EA0, 0x1EF9);  // Vietnamese letters
    AddRange(0x2010, 0x2027);  // dashes, quotes, ellipsis
    AddRange(0x2030, 0x203A);
    AddRange(0x20AC, 0x20AC);  // euro sign
    AddRange(0x3000, 0x303F);  // CJK punctuation
    AddRange(0x3041, 0x30FF);  // kana
    AddRange(0xFF01, 0xFF9F);  // full-width and half-width forms
    // Level 1 of GB 2312 (rows 16-55), of JIS X 0208 (rows 16-47) and the
    // Hangul of KS X 1001 (rows 16-40), as EUC bytes; Big5 level 1.
    AddEncoded("EUC-CN", 0xB0, 0xD7, 0xA1, 0xFE);
    AddEncoded("EUC-JP", 0xB0, 0xCF, 0xA1, 0xFE);
    AddEncoded("EUC-KR", 0xB0, 0xC8, 0xA1, 0xFE);
    AddEncoded("BIG5", 0xA4, 0xC6, 0x40, 0x7E);
    AddEncoded("BIG5", 0xA4, 0xC6, 0xA1, 0xFE);
  }
  bool Has(uint16_t unit) const { return bits_[unit]; }

 private:
  void AddRange(uint32_t first, uint32_t last) {
    for (uint32_t c = first; c <= last; ++c) bits_[c] = true;
  }
  // Converts every pair of the rows and cells at once; pairs the charset
  // lacks are skipped.
  void AddEncoded(const char* charset, int firstLead, int lastLead, int firstTrail,
                  int lastTrail) {
    iconv_t converter = iconv_open("UTF-16LE", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return;
    for (int lead = firstLead; lead <= lastLead; ++lead) {
      for (int trail = firstTrail; trail <= lastTrail; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char out[8];
        char* inPtr = in;
        size_t inLeft = 2;
        char* outPtr = out;
        size_t outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == 0 && outLeft == 6) {
          bits_[static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8] = true;
        }
      }
    }
    iconv_close(converter);
  }

  std::bitset<0x10000> bits_;
};

const CommonCharacters& Common() {
  static const CommonCharacters common;
  return common;
}

struct Utf16Score {
  size_t units = 0;
  size_t common = 0;
  size_t invalid = 0;  // unpaired surrogates, noncharacters, stray controls
  size_t latin1 = 0;   // U+0001-U+00FF: a zero byte in the unit's high half
};

Utf16Score ScoreUtf16(std::string_view sample, bool bigEndian) {
  const CommonCharacters& common = Common();
  Utf16Score score;
  score.units = sample.size() / 2;
  bool afterHigh = false;
  for (size_t i = 0; i + 1 < sample.size(); i += 2) {
    auto first = static_cast<uint8_t>(sample[i]);
    auto second = static_cast<uint8_t>(sample[i + 1]);
    uint16_t unit = bigEndian ? static_cast<uint16_t>(first << 8 | second)
                              : static_cast<uint16_t>(second << 8 | first);
    if (unit != 0 && unit < 0x100) ++score.latin1;
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (common.Has(unit) || (low && afterHigh)) {
      ++score.common;
    } else if ((low && !afterHigh) || unit == 0xFFFE || unit == 0xFFFF ||
               (unit < 0x20 && !common.Has(unit))) {
      ++score.invalid;
    }
    // A high surrogate counts with its low half; one without is invalid.
    if (afterHigh && !low) ++score.invalid;
    afterHigh = high;
  }
  return score;
}

// Nine units in ten common, at most one in a hundred invalid, and the
// other order at least three in ten behind. Fewer than four units are
// little evidence ("a\0b\n" is two common ideographs): there the other
// order must have no common unit at all, or every unit be Latin-1.
bool Overwhelming(const Utf16Score& score, const Utf16Score& other) {
  if (score.units == 0) return false;
  if (score.units < 4 && other.common != 0 && score.latin1 != score.units) return false;
  return score.common * 10 >= score.units * 9 && score.invalid * 100 <= score.units &&
         (score.common - std::min(score.common, other.common)) * 10 >= score.units * 3;
}

// Scripts outside the common set (Armenian, Georgian, Ethiopic...) still
// show the zero high bytes of their spaces and line ends: at least eight,
// one unit in twenty, all in one byte position, and no invalid unit.
std::string_view Utf16ByZeroBytes(std::string_view sample, const Utf16Score& bigEndian,
                                  const Utf16Score& littleEndian) {
  size_t zeros[2] = {0, 0};  // [0]: first byte of a unit, [1]: second
  for (size_t i = 0; i + 1 < sample.size(); ++i) {
    if (sample[i] == '\0') ++zeros[i % 2];
  }
  const size_t units = sample.size() / 2;
  const size_t enough = std::max<size_t>(8, units / 20);
  if (zeros[0] >= enough && zeros[1] == 0 && bigEndian.invalid == 0) return "UTF-16BE";
  if (zeros[1] >= enough && zeros[0] == 0 && littleEndian.invalid == 0) return "UTF-16LE";
  return "";
}

// Where the detector names a charset that Windows extends, its code page
// converts the text: it decodes every pair of the base as the base does
// (CP950 and Big5 agree on every one) and the extension characters as well.
// CP932 differs from Shift_JIS in eight mappings (0x5C is U+005C, not
// U+00A5; 0x8160 U+FF5E, not U+301C, ...), Windows' own reading of them.
// GB2312 and EUC-KR keep their names: GB18030, GBK and CP949 read some of
// their pairs otherwise (0xA1A4, 0xA1AA; 0xA2E6-0xA2E8).
std::string_view Superset(std::string_view detected) {
  if (detected == "SHIFT_JIS") return "CP932";
  if (detected == "BIG5") return "CP950";
  return detected;
}

bool IsOneByteACharacter(const Charset& charset) {
  return charset.kind == CharsetKind::SingleByte || charset.kind == CharsetKind::RightToLeft ||
         charset.kind == CharsetKind::SevenBit;
}

// Whether CP932 decodes the bytes without an error; a sequence cut by the
// end of a partial sample is no error.
bool DecodesAsCp932(std::string_view sample, bool sampleIsWholeDocument) {
  iconv_t converter = iconv_open("UTF-16LE", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(sample.data());
  size_t inLeft = sample.size();
  bool decodes = true;
  while (inLeft > 0 && decodes) {
    char out[4096];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      decodes = errno == E2BIG || (errno == EINVAL && !sampleIsWholeDocument);
      if (errno == EINVAL) break;
    }
  }
  iconv_close(converter);
  return decodes;
}

// Windows-Japanese text the detector misses or takes for a single-byte
// charset (the NEC and IBM extension characters put it off): valid CP932
// with eight pairs at least, half of them kana or kanji and one in
// five kana. Text of one byte a character seldom makes valid pairs, and
// almost never kana pairs (lead 0x82 or 0x83 is a rare punctuation mark).
bool LooksLikeCp932(std::string_view sample, bool sampleIsWholeDocument) {
  size_t pairs = 0, kana = 0, kanji = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    auto lead = static_cast<uint8_t>(sample[i]);
    if (lead < 0x81 || (lead >= 0xA0 && lead <= 0xDF)) continue;
    ++pairs;
    ++i;  // the trail byte
    if (lead == 0x82 || lead == 0x83) {
      ++kana;
    } else if ((lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEE) ||
               lead >= 0xFA) {
      ++kanji;
    }
  }
  return pairs >= 8 && (kana + kanji) * 2 >= pairs && kana * 5 >= pairs &&
         DecodesAsCp932(sample, sampleIsWholeDocument);
}

bool HasZeroByte(std::string_view sample) {
  return sample.find('\0') != std::string_view::npos;
}

// 64 bytes at least, all printable ASCII and not one space or line end:
// no text of ASCII looks so, but UTF-16 ideographs whose two bytes each
// fall in 0x21-0x7E do ("漢字" is 22 6F 57 5B).
bool IsUnspacedPrintableAscii(std::string_view sample) {
  return sample.size() >= 64 && std::all_of(sample.begin(), sample.end(), [](char byte) {
           return byte > 0x20 && byte < 0x7F;
         });
}

}  // namespace

Utf8Tally TallyUtf8(std::string_view text, bool textIsComplete) {
  Utf8Tally tally;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = SequenceLength(lead);
    size_t valid = length == 0 ? 0 : 1;  // bytes of the sequence that fit
    while (valid != 0 && valid < length && i + valid < text.size()) {
      auto byte = static_cast<unsigned char>(text[i + valid]);
      if (!IsContinuation(byte) || (valid == 1 && !SecondByteFits(lead, byte))) break;
      ++valid;
    }
    if (length == 0) {
      ++tally.invalid;
    } else if (valid == length) {
      if (length > 1) ++tally.multiByte;
    } else if (i + valid < text.size() || textIsComplete) {
      ++tally.invalid;  // a cut sequence is invalid only at the end of the document
    }
    i += std::max<size_t>(valid, 1);
  }
  return tally;
}

bool IsValidUtf8(std::string_view text, bool textIsComplete) {
  return TallyUtf8(text, textIsComplete).invalid == 0;
}

// One stray byte (a 0xFF, a Latin-1 é pasted in) does not make UTF-8 text
// a code page: at most one invalid sequence per hundred valid multi-byte
// ones, which text of a code page almost never reaches.
bool IsMostlyUtf8(std::string_view text, bool textIsComplete) {
  Utf8Tally tally = TallyUtf8(text, textIsComplete);
  return tally.invalid * 100 <= tally.multiByte;
}

std::string_view Utf16ByteOrder(std::string_view sample, bool sampleIsWholeDocument) {
  if (sample.size() < 2) return "";
  if (sampleIsWholeDocument && sample.size() % 2 != 0) return "";
  if (!HasZeroByte(sample) && !IsUnspacedPrintableAscii(sample) &&
      IsValidUtf8(sample, sampleIsWholeDocument)) {
    return "";
  }
  Utf16Score bigEndian = ScoreUtf16(sample, true);
  Utf16Score littleEndian = ScoreUtf16(sample, false);
  if (Overwhelming(bigEndian, littleEndian)) return "UTF-16BE";
  if (Overwhelming(littleEndian, bigEndian)) return "UTF-16LE";
  return Utf16ByZeroBytes(sample, bigEndian, littleEndian);
}

std::string_view Utf32ByteOrder(std::string_view head) {
  if (head.size() < 4) return "";
  if (head.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) return "UTF-32LE";
  if (head.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) return "UTF-32BE";
  // The zero pattern: in every 4-byte unit the two high bytes zero, and
  // some low byte not, over two units at least.
  const size_t units = std::min<size_t>(head.size(), 16) / 4;
  if (units < 2) return "";
  bool little = true, big = true, littleText = false, bigText = false;
  for (size_t u = 0; u < units; ++u) {
    std::string_view unit = head.substr(u * 4, 4);
    little = little && unit[2] == '\0' && unit[3] == '\0';
    big = big && unit[0] == '\0' && unit[1] == '\0';
    littleText = littleText || unit[0] != '\0';
    bigText = bigText || unit[3] != '\0';
  }
  if (little && littleText && !(big && bigText)) return "UTF-32LE";
  if (big && bigText && !(little && littleText)) return "UTF-32BE";
  return "";
}

const Charset* GuessCharset(std::string_view sample, bool sampleIsWholeDocument) {
  std::string_view utf16 = Utf16ByteOrder(sample, sampleIsWholeDocument);
  if (!utf16.empty()) return FindCharsetByName(utf16);
  std::string detected = DetectedName(sample);
  if (!IsEscapeEncoding(detected) && LooksLikeHz(sample, sampleIsWholeDocument)) {
    detected = "HZ-GB-2312";
  }
  const bool validUtf8 = IsMostlyUtf8(sample, sampleIsWholeDocument);
  if (!IsEscapeEncoding(detected) && validUtf8) return FindCharsetByName("UTF-8");
  // The detector names UTF-8 for some bytes that are not UTF-8 at all (EBCDIC
  // text, for one): such a guess is no guess.
  const Charset* named =
      detected.empty() || detected == "UTF-8" ? nullptr : FindCharsetByName(Superset(detected));
  if ((named == nullptr || IsOneByteACharacter(*named)) &&
      LooksLikeCp932(sample, sampleIsWholeDocument)) {
    return FindCharsetByName("CP932");
  }
  return named;
}

}  // namespace textread
