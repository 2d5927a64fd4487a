#include "text_converter.h"

#include <errno.h>

#include "charset_catalogue.h"
#include "textreader/textreader.h"

namespace textread {
namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

bool IsJisPair(uint16_t code) { return code > 0xFF && (code >> 8) < 0x80; }

bool IsHalfWidthKatakanaByte(uint16_t code) { return code >= 0xA1 && code <= 0xDF; }
uint32_t HalfWidthKatakana(uint16_t offset) { return 0xFF61 + offset; }

// Joins surrogate pairs; unpaired surrogates and U+0000 (what the UTF-8
// decoder makes of a stray byte) become U+FFFD.
size_t AppendUtf16(const uint16_t* units, size_t count, std::string& out) {
  size_t replaced = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = units[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0) {
      AppendUtf8(REPLACEMENT, out);
      ++replaced;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return replaced;
}

// The charsets whose codes the host maps itself, code by code; returns
// U+FFFD for a code without a character.
uint32_t MapJisCode(uint16_t code) {
  if (code <= 0x7F) return code;
  if (IsHalfWidthKatakanaByte(code)) return HalfWidthKatakana(code - 0xA1);
  return REPLACEMENT;
}

uint32_t MapJisKanaCode(uint16_t code) {
  if (code >= 0x21 && code <= 0x5F) return HalfWidthKatakana(code - 0x21);
  if (code <= 0x20) return code;
  if (IsHalfWidthKatakanaByte(code)) return HalfWidthKatakana(code - 0xA1);
  return REPLACEMENT;
}

uint32_t MapHebrew7BitCode(uint16_t code) {
  if (code >= 0x60 && code <= 0x7A) return 0x05D0 + (code - 0x60);
  if (code <= 0x7F) return code;
  return REPLACEMENT;
}

// A charset without a converter here still shows its ASCII part.
uint32_t MapAsciiOnly(uint16_t code) { return code <= 0x7F ? code : REPLACEMENT; }

using CodeMapper = uint32_t (*)(uint16_t);

size_t AppendMapped(CodeMapper map, const uint16_t* codes, size_t count, std::string& out) {
  size_t replaced = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t codePoint = map(codes[i]);
    if (codePoint == REPLACEMENT) ++replaced;
    AppendUtf8(codePoint, out);
  }
  return replaced;
}

// The bytes a code stands for: one byte, or lead and trail of a pair. An
// EUC-JP single shift reaches the host as the katakana byte alone.
void AppendCodeBytes(uint16_t code, uint32_t charset, std::string& bytes) {
  if (code > 0xFF) {
    bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
  } else if (charset == CHARSET_EUC_JP && IsHalfWidthKatakanaByte(code)) {
    bytes += '\x8E';
    bytes += static_cast<char>(code);
  } else {
    bytes += static_cast<char>(code);
  }
}

// Converts bytes whose code boundaries are known; a code that iconv refuses
// becomes one U+FFFD and conversion resumes with the next code.
size_t ConvertBytes(iconv_t converter, const std::string& bytes,
                    const std::vector<size_t>& codeStarts, std::string& out) {
  size_t replaced = 0;
  size_t offset = 0;
  size_t code = 0;
  char buffer[4096];
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  while (offset < bytes.size()) {
    char* in = const_cast<char*>(bytes.data()) + offset;
    size_t inLeft = bytes.size() - offset;
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    int error = errno;
    out.append(buffer, outPtr - buffer);
    offset = bytes.size() - inLeft;
    if (result != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ or EINVAL: skip the code the offending byte belongs to.
    while (code + 1 < codeStarts.size() && codeStarts[code + 1] <= offset) ++code;
    offset = code + 1 < codeStarts.size() ? codeStarts[code + 1] : bytes.size();
    AppendUtf8(REPLACEMENT, out);
    ++replaced;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  // Converters that compose a letter with the marks after it hold the last
  // letter back until they are flushed.
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(converter, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, outPtr - buffer);
  return replaced;
}

}  // namespace

void AppendUtf8(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

bool CanConvert(const Charset& charset) {
  if (charset.conversion != Conversion::Iconv) return true;
  if (charset.iconvName.empty()) return false;
  iconv_t converter = iconv_open("UTF-8", std::string(charset.iconvName).c_str());
  if (converter == NO_CONVERTER) return false;
  iconv_close(converter);
  return true;
}

TextConverter::~TextConverter() {
  for (auto& [name, converter] : converters_) {
    if (converter != NO_CONVERTER) iconv_close(converter);
  }
}

iconv_t TextConverter::Converter(std::string_view iconvName) {
  auto found = converters_.find(iconvName);
  if (found != converters_.end()) return found->second;
  std::string name(iconvName);
  iconv_t converter = name.empty() ? NO_CONVERTER : iconv_open("UTF-8", name.c_str());
  converters_.emplace(name, converter);
  return converter;
}

size_t TextConverter::Append(const uint16_t* codes, size_t count, uint32_t charset,
                             std::string& out) {
  const Charset* known = FindCharset(charset);
  if (known != nullptr && known->conversion == Conversion::Utf16Units) {
    return AppendUtf16(codes, count, out);
  }
  return AppendCodePage(codes, count, known, out);
}

// Code-page runs can hold JIS double-byte codes (both bytes below 0x80,
// which no double-byte charset has as a lead byte) among the charset's own
// codes: each stretch goes to its own converter.
size_t TextConverter::AppendCodePage(const uint16_t* codes, size_t count,
                                     const Charset* charset, std::string& out) {
  size_t replaced = 0;
  size_t start = 0;
  while (start < count) {
    bool jis = IsJisPair(codes[start]);
    size_t end = start + 1;
    while (end < count && IsJisPair(codes[end]) == jis) ++end;
    const uint16_t* stretch = codes + start;
    size_t length = end - start;
    if (jis) {
      replaced += AppendJisPairs(stretch, length, out);
    } else if (charset == nullptr) {
      replaced += AppendMapped(MapAsciiOnly, stretch, length, out);
    } else if (charset->conversion == Conversion::Jis) {
      replaced += AppendMapped(MapJisCode, stretch, length, out);
    } else if (charset->conversion == Conversion::JisKana) {
      replaced += AppendMapped(MapJisKanaCode, stretch, length, out);
    } else if (charset->conversion == Conversion::Hebrew7Bit) {
      replaced += AppendMapped(MapHebrew7BitCode, stretch, length, out);
    } else {
      replaced += AppendBytes(charset->iconvName, stretch, length, charset->id, out);
    }
    start = end;
  }
  return replaced;
}

size_t TextConverter::AppendBytes(std::string_view iconvName, const uint16_t* codes,
                                  size_t count, uint32_t charset, std::string& out) {
  iconv_t converter = Converter(iconvName);
  if (converter == NO_CONVERTER) return AppendMapped(MapAsciiOnly, codes, count, out);
  bytes_.clear();
  codeStarts_.clear();
  for (size_t i = 0; i < count; ++i) {
    codeStarts_.push_back(bytes_.size());
    AppendCodeBytes(codes[i], charset, bytes_);
  }
  return ConvertBytes(converter, bytes_, codeStarts_, out);
}

// A JIS X 0208 code is its EUC-JP pair with the high bits cleared.
size_t TextConverter::AppendJisPairs(const uint16_t* codes, size_t count, std::string& out) {
  eucCodes_.assign(codes, codes + count);
  for (uint16_t& code : eucCodes_) code |= 0x8080;
  return AppendBytes("EUC-JP", eucCodes_.data(), eucCodes_.size(), CHARSET_EUC_JP, out);
}

}  // namespace textread
