/*
 * Produces UTF-16 in the machine's byte order inside byte strings, from UTF-16 units or from
 * UTF-8, and puts U+FFFD where the input is malformed. AppendUtf16Units makes room and lets
 * CopyUtf16 fill it and count replacements; AppendUtf8AsUtf16 decodes by itself and reports no
 * count. No state is kept between calls, so a sequence split over two calls is not joined.
 */
#include "utf16_text.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textread {
namespace {

constexpr uint16_t REPLACEMENT = 0xFFFD;

// Valid only for values below 0x10000: the mask ignores higher bits, so 0x1D800 would match as
// well.
bool IsSurrogate(uint32_t unit) { return (unit & 0xF800) == 0xD800; }
bool IsHighSurrogate(uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

#if defined(__SSE2__)
// True when none of the 8 units at units is a surrogate or U+FFFD: they
// are copied as they are.
bool PlainBlock(const uint16_t* units) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(-0x800)),
                                            _mm_set1_epi16(-0x2800));  // 0xF800 and 0xD800
  const __m128i replacement = _mm_cmpeq_epi16(block, _mm_set1_epi16(-3));  // 0xFFFD
  return _mm_movemask_epi8(_mm_or_si128(surrogate, replacement)) == 0;
}
#endif

}  // namespace

// Unit i always lands at byte 2 * i, as replacing keeps the length; out must hold count * 2 bytes.
size_t CopyUtf16(const uint16_t* units, size_t count, char* out, size_t* replaced) {
  size_t i = 0;
  size_t failed = 0;
  while (i < count) {
#if defined(__SSE2__)
    if (i + 8 <= count && PlainBlock(units + i)) {
      memcpy(out + 2 * i, units + i, 16);
      i += 8;
      continue;
    }
#endif
    uint16_t unit = units[i];
    // A high surrogate in last place fails this test and is replaced.
    if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      memcpy(out + 2 * i, units + i, 4);
      i += 2;
      continue;
    }
    // A U+FFFD already in the input is counted too, though its value does not change.
    if (IsSurrogate(unit) || unit == REPLACEMENT) {
      unit = REPLACEMENT;
      ++failed;
    }
    memcpy(out + 2 * i, &unit, 2);
    ++i;
  }
  *replaced += failed;
  return count * 2;
}

size_t AppendUtf16Units(const uint16_t* units, size_t count, std::string& out) {
  const size_t start = out.size();
  out.resize(start + count * 2);
  size_t replaced = 0;
  CopyUtf16(units, count, out.data() + start, &replaced);
  return replaced;
}

void AppendUtf8AsUtf16(std::string_view utf8, std::string& out) {
  auto p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto end = p + utf8.size();
  while (p < end) {
    const unsigned lead = *p;
    const size_t left = static_cast<size_t>(end - p);
    // The defaults for malformed input: one U+FFFD, one byte consumed. E2 82 41 thus gives U+FFFD
    // twice, then "A".
    uint32_t code = REPLACEMENT;
    size_t length = 1;
    auto continues = [&](size_t k) { return (p[k] & 0xC0) == 0x80; };
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead < 0xE0 && left >= 2 && continues(1)) {
      code = (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu);
      length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0 && left >= 3 && continues(1) && continues(2)) {
      const uint32_t three = (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      // Rejects overlong forms such as E0 80 80 and encoded surrogates such as ED A0 80.
      if (three >= 0x800 && !IsSurrogate(three)) {
        code = three;
        length = 3;
      }
    } else if (lead >= 0xF0 && lead < 0xF5 && left >= 4 && continues(1) && continues(2) &&
               continues(3)) {
      const uint32_t four = (lead & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 |
                            (p[3] & 0x3Fu);
      if (four >= 0x10000 && four <= 0x10FFFF) {
        code = four;
        length = 4;
      }
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, giving D83D and DE00.
      AppendUnit(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)), out);
      AppendUnit(static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)), out);
    } else {
      AppendUnit(static_cast<uint16_t>(code), out);
    }
    p += length;
  }
}

}  // namespace textread
