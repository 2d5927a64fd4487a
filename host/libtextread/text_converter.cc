#include "text_converter.h"

#include <errno.h>
#include <string.h>

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "charset_catalogue.h"
#include "textreader/textreader.h"

namespace textread {
namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

bool IsJisPair(uint16_t code) { return code > 0xFF && (code >> 8) < 0x80; }

bool IsHalfWidthKatakanaByte(uint16_t code) { return code >= 0xA1 && code <= 0xDF; }
uint32_t HalfWidthKatakana(uint16_t offset) { return 0xFF61 + offset; }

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

namespace {

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes one code point below U+10000 as two or three bytes.
char* PutBmp(uint32_t codePoint, char* p) {
  if (codePoint < 0x800) {
    p[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    p[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return p + 2;
  }
  p[0] = static_cast<char>(0xE0 | (codePoint >> 12));
  p[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  p[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return p + 3;
}

// The common case of CJK text. On little-endian machines the three bytes
// go as one 4-byte store whose last byte the next code overwrites or the
// final trim drops.
char* PutThreeBytes(uint32_t codePoint, char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word = (0xE0 | (codePoint >> 12)) | (0x80 | ((codePoint >> 6) & 0x3F)) << 8 |
                    (0x80 | (codePoint & 0x3F)) << 16;
    memcpy(p, &word, sizeof word);
    return p + 3;
  }
  return PutBmp(codePoint, p);
}

// 1 to 0x7F: copied as it is. U+0000 is not, since it becomes U+FFFD.
bool IsPlainAscii(uint32_t unit) { return unit - 1 < 0x7F; }
bool IsThreeByte(uint32_t unit) { return unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF); }

// The classes of 8 units at once: bit k of a mask stands for unit k.
constexpr unsigned ALL_8 = 0xFF;

#if defined(__SSE2__)
__m128i LoadUnits(const uint16_t* units) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}

// All ones in the 16-bit lanes of plain ASCII units.
__m128i PlainLanes(__m128i block) {
  __m128i zero = _mm_setzero_si128();
  __m128i below80 = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(-0x80)), zero);
  return _mm_andnot_si128(_mm_cmpeq_epi16(block, zero), below80);
}

// One bit per 16-bit lane that is all ones.
unsigned LaneMask(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lanes, _mm_setzero_si128())));
}

// The plain ASCII units.
unsigned PlainMask(const uint16_t* units) { return LaneMask(PlainLanes(LoadUnits(units))); }

// All ones in the 16-bit lanes of units of three bytes in UTF-8.
__m128i ThreeByteLanes(__m128i block) {
  __m128i atLeast800 =
      _mm_cmpeq_epi16(_mm_subs_epu16(_mm_set1_epi16(0x800), block), _mm_setzero_si128());
  __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(-0x800)),
                                      _mm_set1_epi16(-0x2800));  // 0xF800 and 0xD800
  return _mm_andnot_si128(surrogate, atLeast800);
}

unsigned ThreeByteMask(const uint16_t* units) { return LaneMask(ThreeByteLanes(LoadUnits(units))); }

// Stores the low bytes of 8 units; only their plain ASCII prefix counts.
void Put8Bytes(const uint16_t* units, char* p) {
  __m128i block = LoadUnits(units);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(block, block));
}
// Copies 16 units if they are all plain ASCII, the bulk of most text;
// returns whether it did.
bool Put16IfPlain(const uint16_t* units, char* p) {
  __m128i first = LoadUnits(units);
  __m128i second = LoadUnits(units + 8);
  __m128i zero = _mm_setzero_si128();
  __m128i high = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(-0x80));
  __m128i zeros = _mm_or_si128(_mm_cmpeq_epi16(first, zero), _mm_cmpeq_epi16(second, zero));
  __m128i plain = _mm_andnot_si128(zeros, _mm_cmpeq_epi16(high, zero));
  if (_mm_movemask_epi8(plain) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(first, second));
  return true;
}
#else
bool Put16IfPlain(const uint16_t*, char*) { return false; }

unsigned PlainMask(const uint16_t* units) {
  unsigned mask = 0;
  for (unsigned k = 0; k < 8; ++k) mask |= (IsPlainAscii(units[k]) ? 1u : 0u) << k;
  return mask;
}

void Put8Bytes(const uint16_t* units, char* p) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<char>(units[k]);
}
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define TEXTREAD_SHUFFLE_BLOCKS 1

// Blocks of 8 units mixing plain ASCII and three-byte units, the usual run
// of CJK text, with SSSE3's byte shuffle. Each half of 4 units is laid out
// as their lead bytes and second bytes in pairs (bytes 0-7) and their third
// bytes (bytes 8-11); the table entry for the half's plain-ASCII mask picks
// one byte of a plain unit and three of the others, in order.
struct ShuffleTable {
  uint8_t index[16][16];
  uint8_t length[16];
};

constexpr ShuffleTable MakeShuffleTable() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 16; ++mask) {
    unsigned n = 0;
    for (unsigned k = 0; k < 4; ++k) {
      table.index[mask][n++] = static_cast<uint8_t>(2 * k);
      if ((mask >> k & 1) == 0) {
        table.index[mask][n++] = static_cast<uint8_t>(2 * k + 1);
        table.index[mask][n++] = static_cast<uint8_t>(8 + k);
      }
    }
    table.length[mask] = static_cast<uint8_t>(n);
    while (n < 16) table.index[mask][n++] = 0x80;  // a zero byte, past the length
  }
  return table;
}

alignas(16) constexpr ShuffleTable SHUFFLES = MakeShuffleTable();

// Converts one block of 8 units, each plain ASCII or of three bytes, where
// plainMask marks the plain ones; returns the end of its bytes. Writes up
// to 16 bytes past the 12 of a half's output.
__attribute__((target("ssse3"))) inline char* ShuffleBlock(__m128i block, unsigned plainMask,
                                                           char* p) {
  __m128i plain = PlainLanes(block);
  __m128i lowBits = _mm_set1_epi16(0x3F);
  __m128i continuation = _mm_set1_epi16(0x80);
  __m128i lead = _mm_or_si128(_mm_srli_epi16(block, 12), _mm_set1_epi16(0xE0));
  lead = _mm_or_si128(_mm_and_si128(plain, block), _mm_andnot_si128(plain, lead));
  __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(block, 6), lowBits), continuation);
  __m128i third = _mm_or_si128(_mm_and_si128(block, lowBits), continuation);
  __m128i pairs = _mm_or_si128(lead, _mm_slli_epi16(second, 8));
  __m128i thirds = _mm_packus_epi16(third, third);
  __m128i firstHalf = _mm_unpacklo_epi64(pairs, thirds);
  __m128i secondHalf = _mm_unpacklo_epi64(_mm_srli_si128(pairs, 8), _mm_srli_si128(thirds, 4));
  unsigned mask = plainMask & 0xF;
  __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLES.index[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(firstHalf, index));
  p += SHUFFLES.length[mask];
  mask = plainMask >> 4;
  index = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLES.index[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(secondHalf, index));
  return p + SHUFFLES.length[mask];
}

struct Shuffled {
  size_t units;  // how many units were converted
  char* end;     // where their bytes end
};

// Converts 8 units at a time for as long as the blocks hold only plain
// ASCII and three-byte units and 8 units are left. (The results come back
// by value: a pointer passed by reference would have to be reloaded after
// every byte stored in the caller.)
__attribute__((target("ssse3"))) Shuffled ShuffleBlocks(const uint16_t* units, size_t count,
                                                         char* p) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i block = LoadUnits(units + i);
    unsigned plainMask = LaneMask(PlainLanes(block));
    if ((plainMask | LaneMask(ThreeByteLanes(block))) != ALL_8) break;
    p = ShuffleBlock(block, plainMask, p);
  }
  return {i, p};
}

// Shifts a block down by 0 to 8 units: a load from here + 2 * shift is the
// byte shuffle that does it, filling the top with zeros.
alignas(16) constexpr uint8_t SHIFT_DOWN[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The last 1 to 7 units of a run of at least 8, units[start..count), when
// each is plain ASCII or of three bytes: shuffled as one block, the last 8
// units of the run moved down so that the tail comes first. The zero units
// moved in above it count as plain and give one byte each after the
// tail's; they are dropped from the end. Returns the end of the tail's
// bytes, or null when a unit of the tail needs more than the shuffle.
__attribute__((target("ssse3"))) char* ShuffleTail(const uint16_t* units, size_t start,
                                                    size_t count, char* p) {
  const unsigned tail = static_cast<unsigned>(count - start);
  const unsigned shift = 8 - tail;
  const __m128i index =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHIFT_DOWN + 2 * shift));
  const __m128i block = _mm_shuffle_epi8(LoadUnits(units + count - 8), index);
  const unsigned inTail = (1u << tail) - 1;
  const unsigned plainMask = LaneMask(PlainLanes(block));
  if (((plainMask | LaneMask(ThreeByteLanes(block))) & inTail) != inTail) return nullptr;
  return ShuffleBlock(block, plainMask | (ALL_8 & ~inTail), p) - shift;
}

bool CanShuffle() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}

// Copies blocks of 32 plain ASCII units as bytes, with AVX2, for as long as
// they last; returns how many units it copied. Most lines of Latin text are
// one run, taken here but for their last few units.
__attribute__((target("avx2"))) size_t PutPlainBlocks32(const uint16_t* units, size_t count,
                                                         char* p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i notAsciiBits = _mm256_set1_epi16(-0x80);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i + 16));
    __m256i notAscii = _mm256_and_si256(_mm256_or_si256(first, second), notAsciiBits);
    __m256i zeros =
        _mm256_or_si256(_mm256_cmpeq_epi16(first, zero), _mm256_cmpeq_epi16(second, zero));
    __m256i notPlain = _mm256_or_si256(notAscii, zeros);
    if (!_mm256_testz_si256(notPlain, notPlain)) break;
    // The pack works in 128-bit lanes: the quarters come out as 0, 2, 1, 3.
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), bytes);
  }
  return i;
}

bool CanPutPlainBlocks32() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

// Converts one unit, or a surrogate pair, at units[i]; returns the index
// after it.
size_t PutUnit(const uint16_t* units, size_t i, size_t count, char*& p, size_t& replaced) {
  uint32_t unit = units[i++];
  if (IsPlainAscii(unit)) {
    *p++ = static_cast<char>(unit);
  } else if (IsThreeByte(unit)) {
    p = PutThreeBytes(unit, p);
  } else if (IsHighSurrogate(unit) && i < count && IsLowSurrogate(units[i])) {
    uint32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (units[i++] - 0xDC00);
    p[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    p[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    p[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    p[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    p += 4;
  } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0) {
    p = PutBmp(REPLACEMENT, p);
    ++replaced;
  } else {
    p = PutBmp(unit, p);
  }
  return i;
}

}  // namespace

// A unit gives at most three bytes and a pair of units four, so count * 3
// bytes hold the run; the stores of whole blocks and words may reach a few
// bytes past that (Utf16Space). Blocks of 8 units are classified at once:
// plain ASCII is copied, ASCII mixed with three-byte units is shuffled into
// place where the CPU can, a tail of such units too, and the rest goes unit
// by unit.
size_t ConvertUtf16(const uint16_t* units, size_t count, char* const begin,
                    size_t* replacedUnits) {
  // Below each store p is at most 3 bytes a unit ahead: a block of 8 writes
  // at most 28 bytes, 4 more than the 24 its units may need, and a tail
  // block as many for as few as one unit, 25 more (Utf16Space).
  char* p = begin;
  size_t replaced = 0;
  size_t i = 0;
#if defined(TEXTREAD_SHUFFLE_BLOCKS)
  if (count >= 32 && CanPutPlainBlocks32()) {
    i = PutPlainBlocks32(units, count, p);
    p += i;
  }
#endif
  bool tailTried = false;
  while (i < count) {
    if (i + 16 <= count && Put16IfPlain(units + i, p)) {
      p += 16;
      i += 16;
      continue;
    }
    // A tail of fewer than 16 units, mostly the end of a line: when the
    // last 16 units are all plain ASCII they are stored at once, over the
    // bytes the ones before i already gave, one byte each.
    if (!tailTried && i + 16 > count && count >= 16) {
      tailTried = true;
      const size_t overlap = i - (count - 16);
      if (Put16IfPlain(units + count - 16, p - overlap)) {
        p += count - i;
        i = count;
        continue;
      }
    }
    if (i + 8 <= count) {
      unsigned plain = PlainMask(units + i);
      if (plain == ALL_8) {
        Put8Bytes(units + i, p);
        p += 8;
        i += 8;
        continue;
      }
#if defined(TEXTREAD_SHUFFLE_BLOCKS)
      if (CanShuffle() && (plain | ThreeByteMask(units + i)) == ALL_8) {
        Shuffled shuffled = ShuffleBlocks(units + i, count - i, p);
        i += shuffled.units;
        p = shuffled.end;
        continue;
      }
#endif
      // The plain prefix at once; the unit after it goes on its own.
      unsigned prefix = static_cast<unsigned>(__builtin_ctz(~plain));
      Put8Bytes(units + i, p);
      p += prefix;
      i += prefix;
    }
#if defined(TEXTREAD_SHUFFLE_BLOCKS)
    else if (count >= 8 && CanShuffle()) {
      // The last few units of a line of CJK text, as one block.
      if (char* end = ShuffleTail(units, i, count, p)) {
        p = end;
        i = count;
        continue;
      }
    }
#endif
    i = PutUnit(units, i, count, p, replaced);
  }
  *replacedUnits += replaced;
  return static_cast<size_t>(p - begin);
}

size_t AppendUtf16(const uint16_t* units, size_t count, std::string& out) {
  const size_t start = out.size();
  out.resize(start + Utf16Space(count));
  size_t replaced = 0;
  out.resize(start + ConvertUtf16(units, count, out.data() + start, &replaced));
  return replaced;
}

// The plain form of AppendUtf16, code point by code point: the reference
// the fast path is tested against.
size_t AppendUtf16Reference(const uint16_t* units, size_t count, std::string& out) {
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

// Runs of one document mostly share their charset: it is looked up once.
const Charset* TextConverter::Lookup(uint32_t charset) {
  if (!charsetLooked_ || charset != lookedCharset_) {
    known_ = FindCharset(charset);
    lookedCharset_ = charset;
    charsetLooked_ = true;
  }
  return known_;
}

bool TextConverter::IsUtf16(uint32_t charset) {
  const Charset* known = Lookup(charset);
  return known != nullptr && known->conversion == Conversion::Utf16Units;
}

size_t TextConverter::Append(const uint16_t* codes, size_t count, uint32_t charset,
                             std::string& out) {
  const Charset* known = Lookup(charset);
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
