// Turns the codes of one text run into UTF-8, by the charset that tags the
// run. A code that cannot be converted becomes U+FFFD and is counted.
#pragma once

#include <iconv.h>
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace textread {

struct Charset;

class TextConverter {
 public:
  TextConverter() = default;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;
  ~TextConverter();

  // Appends the run to out; returns how many codes became U+FFFD.
  size_t Append(const uint16_t* codes, size_t count, uint32_t charset, std::string& out);
  // Whether the charset's codes are UTF-16 units, which ConvertUtf16 can
  // write in place.
  bool IsUtf16(uint32_t charset);

 private:
  size_t AppendCodePage(const uint16_t* codes, size_t count, const Charset* charset,
                        std::string& out);
  size_t AppendBytes(std::string_view iconvName, const uint16_t* codes, size_t count,
                     uint32_t charset, std::string& out);
  size_t AppendJisPairs(const uint16_t* codes, size_t count, std::string& out);
  iconv_t Converter(std::string_view iconvName);
  const Charset* Lookup(uint32_t charset);

  std::map<std::string, iconv_t, std::less<>> converters_;
  // The catalogue entry of the last run's charset.
  uint32_t lookedCharset_ = 0;
  const Charset* known_ = nullptr;
  bool charsetLooked_ = false;
  // Reused from run to run: a run's bytes and where each code starts.
  std::string bytes_;
  std::vector<size_t> codeStarts_;
  std::vector<uint16_t> eucCodes_;
};

// True for charsets the host has a converter for on this system.
bool CanConvert(const Charset& charset);

void AppendUtf8(uint32_t codePoint, std::string& out);

// UTF-16 units to UTF-8: surrogate pairs joined; unpaired surrogates and
// U+0000 (what the UTF-8 decoder makes of a stray byte) become U+FFFD.
// Returns how many units became U+FFFD.
size_t AppendUtf16(const uint16_t* units, size_t count, std::string& out);
// The same into out, which holds Utf16Space(count) bytes: returns how many
// it wrote, and adds the units that became U+FFFD to *replaced.
size_t ConvertUtf16(const uint16_t* units, size_t count, char* out, size_t* replaced);
// Three bytes a unit, and the few that the fast path's block stores may
// write past the end of the text.
constexpr size_t Utf16Space(size_t count) { return count * 3 + 25; }
// The same, one code point at a time.
size_t AppendUtf16Reference(const uint16_t* units, size_t count, std::string& out);

}  // namespace textread
