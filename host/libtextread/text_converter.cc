#include "text_converter.h"

#include <errno.h>
#include <string.h>

#include <bit>
#include <iterator>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "charset_catalogue.h"
#include "charset_engines.h"
#include "textreader/textreader.h"
#include "utf16_text.h"

namespace textread {
namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

bool IsJisPair(uint16_t code) { return code > 0xFF && (code >> 8) < 0x80; }
bool IsJisX0208Byte(unsigned byte) { return byte >= 0x21 && byte <= 0x7E; }
bool IsJisX0208Pair(uint16_t code) {
  return IsJisX0208Byte(code >> 8) && IsJisX0208Byte(code & 0xFF);
}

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

// Mac Arabic, bytes 0x80 to 0xFF; the bytes below are ASCII. Neither glibc
// nor ICU has it. The punctuation that the Mac keeps twice, once for each
// writing direction, maps to the one Unicode character both stand for.
constexpr uint16_t MAC_ARABIC_HIGH[128] = {
    0x00C4, 0x00A0, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x06BA, 0x00AB, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x2026, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00BB, 0x00F4, 0x00F6, 0x00F7, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x066A, 0x0026, 0x0027,  // 0xA0
    0x0028, 0x0029, 0x002A, 0x002B, 0x060C, 0x002D, 0x002E, 0x002F,  // 0xA8
    0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666, 0x0667,  // 0xB0
    0x0668, 0x0669, 0x003A, 0x061B, 0x003C, 0x003D, 0x003E, 0x061F,  // 0xB8
    0x274A, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,  // 0xC0
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,  // 0xC8
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x0637,  // 0xD0
    0x0638, 0x0639, 0x063A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0xD8
    0x0640, 0x0641, 0x0642, 0x0643, 0x0644, 0x0645, 0x0646, 0x0647,  // 0xE0
    0x0648, 0x0649, 0x064A, 0x064B, 0x064C, 0x064D, 0x064E, 0x064F,  // 0xE8
    0x0650, 0x0651, 0x0652, 0x067E, 0x0679, 0x0686, 0x06D5, 0x06A4,  // 0xF0
    0x06AF, 0x0688, 0x0691, 0x007B, 0x007C, 0x007D, 0x0698, 0x06D2,  // 0xF8
};

uint32_t MapMacArabicCode(uint16_t code) {
  if (code < 0x80) return code;
  if (code <= 0xFF) return MAC_ARABIC_HIGH[code - 0x80];
  return REPLACEMENT;
}

// A charset without a converter here still shows its ASCII part.
uint32_t MapAsciiOnly(uint16_t code) { return code <= 0x7F ? code : REPLACEMENT; }

using CodeMapper = uint32_t (*)(uint16_t);

// The mappers give code points below U+10000: one unit each as UTF-16.
size_t AppendMapped(CodeMapper map, const uint16_t* codes, size_t count, std::string& out,
                    bool utf16 = false) {
  size_t replaced = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t codePoint = map(codes[i]);
    if (codePoint == REPLACEMENT) ++replaced;
    if (utf16) {
      AppendUnit(static_cast<uint16_t>(codePoint), out);
    } else {
      AppendUtf8(codePoint, out);
    }
  }
  return replaced;
}

// The bytes the codes stand for, into bytes, and where each code's begin,
// into starts: one byte, or lead and trail of a pair. An EUC-JP single
// shift reaches the host as the katakana byte alone.
void RebuildBytes(const uint16_t* codes, size_t count, uint32_t charset, std::string& bytes,
                  std::vector<uint32_t>& starts, uint16_t highBits = 0) {
  bytes.resize(count * 2);
  starts.resize(count);
  char* const begin = bytes.data();
  char* p = begin;
  const bool eucJp = charset == CHARSET_EUC_JP;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t code = codes[i] | highBits;
    starts[i] = static_cast<uint32_t>(p - begin);
    if (code > 0xFF) {
      *p++ = static_cast<char>(code >> 8);
      *p++ = static_cast<char>(code & 0xFF);
    } else if (eucJp && IsHalfWidthKatakanaByte(code)) {
      *p++ = '\x8E';
      *p++ = static_cast<char>(code);
    } else {
      *p++ = static_cast<char>(code);
    }
  }
  bytes.resize(static_cast<size_t>(p - begin));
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

// 0 to 0x7F: copied as it is.
bool IsPlainAscii(uint32_t unit) { return unit < 0x80; }
// U+FFFD is counted, so it goes unit by unit.
bool IsThreeByte(uint32_t unit) {
  return unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF) && unit != REPLACEMENT;
}

// The classes of 8 units at once: bit k of a mask stands for unit k.
constexpr unsigned ALL_8 = 0xFF;

#if defined(__SSE2__)
__m128i LoadUnits(const uint16_t* units) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}

// All ones in the 16-bit lanes of plain ASCII units.
__m128i PlainLanes(__m128i block) {
  return _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(-0x80)), _mm_setzero_si128());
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
  __m128i replacement = _mm_cmpeq_epi16(block, _mm_set1_epi16(-3));  // 0xFFFD
  return _mm_andnot_si128(_mm_or_si128(surrogate, replacement), atLeast800);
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
  __m128i high = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(-0x80));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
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
  const __m256i notAsciiBits = _mm256_set1_epi16(-0x80);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i + 16));
    __m256i notAscii = _mm256_and_si256(_mm256_or_si256(first, second), notAsciiBits);
    if (!_mm256_testz_si256(notAscii, notAscii)) break;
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
  } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == REPLACEMENT) {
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
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == REPLACEMENT) {
      AppendUtf8(REPLACEMENT, out);
      ++replaced;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return replaced;
}

bool CanConvert(const Charset& charset) {
  switch (charset.engine) {
    case Engine::Iconv:
    case Engine::Icu: return OpenStreamDecoder(charset.engine, charset.converterName) != nullptr;
    case Engine::None: return false;
    default: return true;
  }
}

// The decoder of one charset in a document.
struct TextConverter::Stream {
  const Charset* charset;
  std::unique_ptr<StreamDecoder> decoder;  // null: no engine here opens it
  const CodeTable* table = nullptr;  // for tableTag's runs, when tableLooked
  uint32_t tableTag = 0;
  bool tableLooked = false;
  // Bit k: the table gives Separator k's byte as its own character.
  uint8_t separatorsByTable = 0;
};

namespace {

// The charsets whose every double-byte code stands alone and whose
// decoder keeps no state between characters; their longer sequences
// (EUC-JP's 0x8F, GB 18030's four bytes) are held by the decoder and so go
// through it. Big5-HKSCS composes, EUC-TW and JOHAB are left to the
// decoder.
bool IsTableDoubleByte(std::string_view converterName) {
  static constexpr std::string_view NAMES[] = {"CP932", "SJIS",   "EUC-JP", "GBK",   "GB18030",
                                               "EUC-CN", "CP949", "EUC-KR", "CP950", "BIG5"};
  for (std::string_view name : NAMES) {
    if (name == converterName) return true;
  }
  return false;
}

size_t Utf8SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Feeds every code alone through a fresh decoder of the charset. A
// single-byte charset qualifies only when every byte gives one code point
// at once (a byte held back, or giving nothing, is a shift or a letter
// waiting for its marks); a double-byte code that does not convert alone
// to one code point, or one U+FFFD counted once, is left to the decoder.
std::unique_ptr<CodeTable> BuildCodeTable(const Charset& charset, uint32_t tag) {
  const bool doubleByte = charset.kind == CharsetKind::DoubleByte;
  auto decoder = OpenStreamDecoder(charset.engine, charset.converterName);
  if (decoder == nullptr) return nullptr;
  auto table = std::make_unique<CodeTable>();
  table->entries.resize(doubleByte ? 0x10000 : 0x100);
  table->units.resize(table->entries.size());
  table->singleUnits.assign(table->entries.size(), CodeTable::NOT_SINGLE_UNIT);
  std::string bytes;
  std::vector<uint32_t> starts;
  std::string out;
  for (size_t code = 0; code < table->entries.size(); ++code) {
    const auto code16 = static_cast<uint16_t>(code);
    RebuildBytes(&code16, 1, tag, bytes, starts);
    out.clear();
    decoder->Reset();
    uint64_t first = 0;
    size_t replaced = decoder->Decode(bytes.data(), bytes.size(), starts, 0, out, &first);
    // Held: bytes kept, or a letter kept back that comes out only at the
    // end of the stream.
    const size_t given = out.size();
    size_t flushed = decoder->held() > 0 ? 1 : 0;
    flushed += decoder->Finish(bytes.size(), out, &first);
    const bool held = flushed > 0 || out.size() != given;
    const bool onePoint =
        !out.empty() && Utf8SequenceLength(static_cast<unsigned char>(out[0])) == out.size();
    const bool fits =
        !held && onePoint && (replaced == 0 || (replaced == 1 && out == "\xEF\xBF\xBD"));
    if (!fits) {
      if (!doubleByte) return nullptr;
      continue;
    }
    CodeEntry& entry = table->entries[code];
    memcpy(entry.utf8, out.data(), out.size());
    entry.length = static_cast<uint8_t>(out.size());
    entry.bytes = static_cast<uint8_t>(bytes.size());
    entry.replaced = static_cast<uint8_t>(replaced);
    std::string units;
    AppendUtf8AsUtf16(out, units);
    CodeUnits& unitsEntry = table->units[code];
    memcpy(unitsEntry.units, units.data(), units.size());
    unitsEntry.count = static_cast<uint8_t>(units.size() / 2);
    unitsEntry.bytes = entry.bytes;
    unitsEntry.replaced = entry.replaced;
    // JIS pairs (0x0100 to 0x7FFF) go to a converter of their own and
    // are never single units, so that a run of single units holds none.
    if (unitsEntry.count == 1 && replaced == 0 && !IsJisPair(code16)) {
      table->singleUnits[code] = unitsEntry.units[0] | static_cast<uint32_t>(entry.bytes) << 16;
    }
  }
  table->asciiIdentity = true;
  for (unsigned code = 0; code < 0x80; ++code) {
    const CodeEntry& entry = table->entries[code];
    if (entry.length != 1 || entry.replaced || entry.utf8[0] != static_cast<char>(code)) {
      table->asciiIdentity = false;
    }
  }
  return table;
}

bool MayHaveCodeTable(const Charset& charset) {
  if (charset.engine != Engine::Iconv) return false;
  switch (charset.kind) {
    case CharsetKind::SingleByte:
    case CharsetKind::RightToLeft:
    case CharsetKind::Ebcdic: return true;
    case CharsetKind::DoubleByte: return IsTableDoubleByte(charset.converterName);
    default: return false;
  }
}

}  // namespace

// Built once per charset and kept for the life of the process: readers on
// any thread share them, and the catalogue's entries live as long.
const CodeTable* CodeTableFor(const Charset& charset, uint32_t moduleTag) {
  if (!MayHaveCodeTable(charset)) return nullptr;
  // Only EUC-JP's runs rebuild a code differently (a katakana byte after
  // its single shift).
  const bool eucJpTag = moduleTag == CHARSET_EUC_JP;
  struct Built {
    const Charset* charset;
    bool eucJpTag;
    std::unique_ptr<CodeTable> table;
  };
  static std::mutex mutex;
  static std::vector<Built>* built = new std::vector<Built>;  // never freed: shared to the end
  std::lock_guard<std::mutex> lock(mutex);
  for (const Built& entry : *built) {
    if (entry.charset == &charset && entry.eucJpTag == eucJpTag) return entry.table.get();
  }
  built->push_back({&charset, eucJpTag, BuildCodeTable(charset, moduleTag)});
  return built->back().table.get();
}

// A run holds at most 2048 codes of two bytes: the buffers take the
// longest at once, so that reading allocates nothing once it has begun.
constexpr size_t LONGEST_RUN = 2048;

TextConverter::TextConverter() {
  bytes_.reserve(2 * LONGEST_RUN);
  codeStarts_.reserve(LONGEST_RUN);
}
TextConverter::~TextConverter() = default;

void TextConverter::StartDocument(const DocumentText& document) {
  if (document.codeTables != document_.codeTables) {
    for (auto& stream : streams_) stream->tableLooked = false;
  }
  document_ = document;
  charsetLooked_ = false;
  Reset();
}

void TextConverter::Reset() {
  for (auto& stream : streams_) {
    if (stream->decoder) stream->decoder->Reset();
  }
  active_ = nullptr;
  bytesFed_ = 0;
  firstReplaced_ = -1;
}

void TextConverter::NoteReplaced(size_t replaced, uint64_t offset) {
  if (replaced > 0 && firstReplaced_ < 0) firstReplaced_ = static_cast<int64_t>(offset);
}

// The charset the codes of a run tagged `charset` are in: the document's
// own where the tag is the identifier it was opened with, else the
// catalogue's entry for the tag. Runs of one document mostly share their
// tag: it is looked up once.
const Charset* TextConverter::ConversionFor(uint32_t charset) {
  if (!charsetLooked_ || charset != lookedCharset_) {
    if (document_.source != nullptr && charset == document_.source->moduleId) {
      known_ = document_.source;
    } else if (document_.fallback != nullptr && charset == document_.fallback->moduleId) {
      known_ = document_.fallback;
    } else {
      known_ = FindCharset(charset);
    }
    knownIsUtf16_ = known_ != nullptr && known_->engine == Engine::Utf16Units;
    lookedCharset_ = charset;
    charsetLooked_ = true;
  }
  return known_;
}

bool TextConverter::LookUpIsUtf16(uint32_t charset) {
  ConversionFor(charset);
  return knownIsUtf16_;
}

namespace {

size_t Utf8Length(const uint16_t* units, size_t count) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = units[i];
    bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : (unit >= 0xD800 && unit <= 0xDBFF) ? 4 : 3;
    if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0 && units[i - 1] >= 0xD800 &&
        units[i - 1] <= 0xDBFF) {
      bytes -= 3;  // the low half of a pair: its four bytes are counted already
    }
  }
  return bytes;
}

// The first unit that AppendUtf16 replaces.
size_t FirstReplacedUnit(const uint16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = units[i];
    if (unit == REPLACEMENT) return i;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return i;
    }
  }
  return count;
}

}  // namespace

// A UTF-16 unit stands for two bytes of a UTF-16 document and for its
// UTF-8 form in a UTF-8 one.
void TextConverter::NoteUnits(const uint16_t* units, size_t count, size_t replaced) {
  if (!document_.trackOffsets) return;
  const bool utf8 = document_.origin == TextOrigin::Utf8;
  if (replaced > 0 && firstReplaced_ < 0) {
    size_t before = FirstReplacedUnit(units, count);
    firstReplaced_ = static_cast<int64_t>(bytesFed_ + (utf8 ? Utf8Length(units, before) : before * 2));
  }
  bytesFed_ += utf8 ? Utf8Length(units, count) : count * 2;
}

size_t TextConverter::ConvertUnitsCounted(const uint16_t* units, size_t count, char* out,
                                          size_t* replaced) {
  size_t before = *replaced;
  size_t written = utf16() ? CopyUtf16(units, count, out, replaced)
                           : ConvertUtf16(units, count, out, replaced);
  NoteUnits(units, count, *replaced - before);
  return written;
}

size_t TextConverter::Append(const uint16_t* codes, size_t count, uint32_t charset,
                             std::string& out) {
  const Charset* known = ConversionFor(charset);
  if (known != nullptr && known->engine == Engine::Utf16Units) {
    size_t replaced =
        utf16() ? AppendUtf16Units(codes, count, out) : AppendUtf16(codes, count, out);
    NoteUnits(codes, count, replaced);
    return replaced;
  }
  return AppendCodePage(codes, count, charset, known, out);
}

TextConverter::Stream* TextConverter::StreamFor(const Charset& charset) {
  for (auto& stream : streams_) {
    if (stream->charset == &charset) return stream.get();
  }
  auto stream = std::make_unique<Stream>();
  stream->charset = &charset;
  stream->decoder = OpenStreamDecoder(charset.engine, charset.converterName);
  streams_.push_back(std::move(stream));
  return streams_.back().get();
}

// What the active stream holds comes out, an incomplete sequence as U+FFFD:
// the runs that follow are not in its charset, or the document ends.
size_t TextConverter::EndStream(std::string& out) {
  if (active_ == nullptr) return 0;
  uint64_t first = 0;
  size_t replaced = active_->decoder->Finish(bytesFed_, DecoderOut(out), &first);
  TakeDecoderOut(out);
  NoteReplaced(replaced, first);
  active_ = nullptr;
  return replaced;
}

// The decoders write UTF-8: for text out as UTF-16 they write it apart,
// and it is carried over.
std::string& TextConverter::DecoderOut(std::string& out) {
  if (!utf16()) return out;
  decoded_.clear();
  return decoded_;
}

void TextConverter::TakeDecoderOut(std::string& out) {
  if (utf16()) AppendUtf8AsUtf16(decoded_, out);
}

namespace {

// The first code from start on that is a JIS pair when jis is false, or
// is none when it is true; count when there is none. Runs are mostly of
// one kind, and looked at 8 codes at a time.
size_t EndOfJisness(const uint16_t* codes, size_t start, size_t count, bool jis) {
  size_t i = start;
#if defined(__SSE2__)
  // A JIS pair is 0x0100 to 0x7FFF: above 0xFF as a signed 16-bit number.
  const unsigned wanted = jis ? ALL_8 : 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i pairs = _mm_cmpgt_epi16(LoadUnits(codes + i), _mm_set1_epi16(0xFF));
    const unsigned differ = LaneMask(pairs) ^ wanted;
    if (differ != 0) return i + static_cast<unsigned>(__builtin_ctz(differ));
  }
#endif
  while (i < count && IsJisPair(codes[i]) == jis) ++i;
  return i;
}

}  // namespace

// Code-page runs can hold JIS double-byte codes (both bytes below 0x80,
// which no double-byte charset has as a lead byte) among the charset's own
// codes: those go to a converter of their own.
size_t TextConverter::AppendCodePage(const uint16_t* codes, size_t count, uint32_t tag,
                                     const Charset* charset, std::string& out) {
  size_t replaced = 0;
  size_t start = 0;
  while (start < count) {
    bool jis = IsJisPair(codes[start]);
    size_t end = EndOfJisness(codes, start + 1, count, jis);
    const uint16_t* stretch = codes + start;
    size_t length = end - start;
    Engine engine = charset != nullptr ? charset->engine : Engine::None;
    Stream* stream = nullptr;
    if (!jis && (engine == Engine::Iconv || engine == Engine::Icu)) {
      stream = StreamFor(*charset);
      if (stream->decoder == nullptr) engine = Engine::None;
    }
    if (stream == nullptr || stream != active_) replaced += EndStream(out);
    if (jis) {
      replaced += AppendJisPairs(stretch, length, DecoderOut(out));
      TakeDecoderOut(out);
    } else if (engine == Engine::Iconv || engine == Engine::Icu) {
      active_ = stream;
      replaced += AppendToStream(*stream, stretch, length, tag, out);
    } else {
      CodeMapper map = engine == Engine::Jis          ? MapJisCode
                       : engine == Engine::JisKana    ? MapJisKanaCode
                       : engine == Engine::Hebrew7Bit ? MapHebrew7BitCode
                       : engine == Engine::MacArabic  ? MapMacArabicCode
                                                      : MapAsciiOnly;
      size_t mapped = AppendMapped(map, stretch, length, out, utf16());
      NoteReplaced(mapped, bytesFed_);
      bytesFed_ += length;
      replaced += mapped;
    }
    start = end;
  }
  return replaced;
}

size_t TextConverter::DecodeCodes(Stream& stream, const uint16_t* codes, size_t count,
                                  uint32_t tag, std::string& out) {
  RebuildBytes(codes, count, tag, bytes_, codeStarts_);
  const uint64_t offset = bytesFed_;
  bytesFed_ += bytes_.size();
  uint64_t first = 0;
  size_t replaced = stream.decoder->Decode(bytes_.data(), bytes_.size(), codeStarts_, offset,
                                           DecoderOut(out), &first);
  TakeDecoderOut(out);
  NoteReplaced(replaced, first);
  return replaced;
}

// Converts codes by the table up to the first the table leaves to the
// decoder; returns how many it converted.
size_t TextConverter::AppendByTable(const CodeTable& table, const uint16_t* codes, size_t count,
                                    std::string& out, size_t& replaced) {
  const size_t start = out.size();
  out.resize(start + count * 4);  // each entry is stored as 4 bytes
  char* const begin = out.data() + start;
  char* p = begin;
  const CodeEntry* entries = table.entries.data();
  const size_t size = table.entries.size();
  uint64_t fed = bytesFed_;
  size_t i = 0;
  while (i < count) {
#if defined(__SSE2__)
    if (table.asciiIdentity && i + 8 <= count && PlainMask(codes + i) == ALL_8) {
      Put8Bytes(codes + i, p);
      p += 8;
      i += 8;
      fed += 8;
      continue;
    }
#endif
    const uint16_t code = codes[i];
    if (code >= size || entries[code].length == 0) break;
    const CodeEntry& entry = entries[code];
    memcpy(p, entry.utf8, 4);
    p += entry.length;
    if (entry.replaced) {
      ++replaced;
      NoteReplaced(1, fed);
    }
    fed += entry.bytes;
    ++i;
  }
  bytesFed_ = fed;
  out.resize(start + static_cast<size_t>(p - begin));
  return i;
}

namespace {

// The common case of a run by table: every code is in the table, one unit
// and not replaced. Each code's unit goes to its own place, so the loads
// of one code do not wait on the one before (the loop in
// AppendUnitsByTable waits for each entry's length to know where the next
// unit goes). Returns whether every code was of that kind; the units are
// then in out and *fed holds the bytes they stand for. (The table's size is
// a power of two.)
#if defined(TEXTREAD_SHUFFLE_BLOCKS)
// One step of GatherSingleUnits: the 8 codes at codes + at; the bytes of
// the lanes set in counted are added to *bytes.
__attribute__((target("avx2"))) inline void GatherEightUnits(const uint32_t* entries,
                                                              __m256i indexMask,
                                                              const uint16_t* codes, size_t at,
                                                              __m256i counted, char* out,
                                                              __m256i* bits, __m256i* bytes) {
  const __m256i code = _mm256_cvtepu16_epi32(LoadUnits(codes + at));
  // A code beyond a single-byte table sets every bit.
  *bits = _mm256_or_si256(*bits, _mm256_cmpgt_epi32(code, indexMask));
  const __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int*>(entries),
                                               _mm256_and_si256(code, indexMask), 4);
  *bits = _mm256_or_si256(*bits, entry);
  *bytes = _mm256_add_epi32(*bytes, _mm256_and_si256(_mm256_srli_epi32(entry, 16), counted));
  // The low halves as 8 units: packed within each 128-bit lane, then the
  // lanes' first quarters together.
  const __m256i units = _mm256_and_si256(entry, _mm256_set1_epi32(0xFFFF));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(units, units), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), _mm256_castsi256_si128(packed));
}

// PutSingleUnits with AVX2, for count >= 8: 8 codes a step, their entries
// gathered at once, and a last step over the last 8 codes, which stores
// again the units of those the step before took (the same units) and
// counts the bytes of the others only. Adds NOT_SINGLE_UNIT to *other when
// a code is of another kind.
__attribute__((target("avx2"))) void GatherSingleUnits(const uint32_t* entries, size_t size,
                                                        const uint16_t* codes, size_t count,
                                                        char* out, uint64_t* fed,
                                                        uint32_t* other) {
  const __m256i indexMask = _mm256_set1_epi32(static_cast<int>(size - 1));
  __m256i bits = _mm256_setzero_si256();
  __m256i bytes = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    GatherEightUnits(entries, indexMask, codes, i, _mm256_set1_epi32(-1), out, &bits, &bytes);
  }
  if (i < count) {
    // Lanes 8 - (count - i) to 7 hold the codes not taken yet.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i counted =
        _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(static_cast<int>(7 - (count - i))));
    GatherEightUnits(entries, indexMask, codes, count - 8, counted, out, &bits, &bytes);
  }
  static_assert(CodeTable::NOT_SINGLE_UNIT == 0x80000000u, "the sign bit, as movemask reads it");
  if (_mm256_movemask_ps(_mm256_castsi256_ps(bits)) != 0) *other |= CodeTable::NOT_SINGLE_UNIT;
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  *fed += static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

bool CanGather() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

bool PutSingleUnits(const CodeTable& table, const uint16_t* codes, size_t count, char* out,
                    uint64_t* fed) {
  const uint32_t* entries = table.singleUnits.data();
  const size_t size = table.singleUnits.size();
  uint32_t other = 0;  // NOT_SINGLE_UNIT once a code is of another kind
  uint64_t bytes = 0;
  size_t i = 0;
#if defined(TEXTREAD_SHUFFLE_BLOCKS)
  if (count >= 8 && CanGather()) {
    GatherSingleUnits(entries, size, codes, count, out, fed, &other);
    return (other & CodeTable::NOT_SINGLE_UNIT) == 0;
  }
#endif
  for (; i < count; ++i) {
    const uint16_t code = codes[i];
    const uint32_t entry = entries[code & (size - 1)];
    const auto unit = static_cast<uint16_t>(entry);
    memcpy(out + 2 * i, &unit, 2);
    bytes += entry >> 16;
    other |= entry | (code >= size ? CodeTable::NOT_SINGLE_UNIT : 0);
  }
  *fed += bytes;
  return (other & CodeTable::NOT_SINGLE_UNIT) == 0;
}

}  // namespace

// AppendByTable for text out as UTF-16. A code of the table's is one or two
// units: four bytes are stored for each, the next code's overwriting what
// was not its.
size_t TextConverter::AppendUnitsByTable(const CodeTable& table, const uint16_t* codes,
                                         size_t count, std::string& out, size_t& replaced) {
  const size_t start = out.size();
  out.resize(start + count * 4);
  char* const begin = out.data() + start;
  char* p = begin;
  const CodeUnits* entries = table.units.data();
  const size_t size = table.units.size();
  uint64_t fed = bytesFed_;
  if (PutSingleUnits(table, codes, count, begin, &fed)) {
    bytesFed_ = fed;
    out.resize(start + count * 2);
    return count;
  }
  fed = bytesFed_;  // the codes go one by one from the start again
  size_t i = 0;
  for (; i < count; ++i) {
    const uint16_t code = codes[i];
    if (code >= size || entries[code].count == 0) break;
    const CodeUnits& entry = entries[code];
    memcpy(p, entry.units, 4);
    p += 2 * entry.count;
    if (entry.replaced) {
      ++replaced;
      NoteReplaced(1, fed);
    }
    fed += entry.bytes;
  }
  bytesFed_ = fed;
  out.resize(start + static_cast<size_t>(p - begin));
  return i;
}

namespace {

// Each separator's byte in the document's charset, and the character it stands for.
constexpr char SEPARATOR_CHARS[] = {'\t', '\f', '\n', '\n'};
constexpr char EBCDIC_SEPARATOR_BYTES[] = {'\x05', '\x0C', '\x25', '\x25'};

char SeparatorByte(const Charset& charset, size_t index) {
  return IsEbcdicBased(charset) ? EBCDIC_SEPARATOR_BYTES[index] : SEPARATOR_CHARS[index];
}

}  // namespace

const CodeTable* TextConverter::TableOf(Stream& stream, uint32_t tag) {
  if (!stream.tableLooked || stream.tableTag != tag) LookUpTable(stream, tag);
  return stream.table;
}

void TextConverter::LookUpTable(Stream& stream, uint32_t tag) {
  stream.table = document_.codeTables ? CodeTableFor(*stream.charset, tag) : nullptr;
  stream.tableTag = tag;
  stream.tableLooked = true;
  stream.separatorsByTable = 0;
  for (size_t index = 0; stream.table != nullptr && index < std::size(SEPARATOR_CHARS); ++index) {
    const char byte = SeparatorByte(*stream.charset, index);
    const CodeEntry& entry = stream.table->entries[static_cast<unsigned char>(byte)];
    if (entry.length == 1 && entry.replaced == 0 && entry.utf8[0] == SEPARATOR_CHARS[index]) {
      stream.separatorsByTable |= static_cast<uint8_t>(1u << index);
    }
  }
}

// What Append does for the most common run of UTF-16 text out, without
// the string between: every code one unit by the table, no JIS pair (the
// table has no single unit for one) and nothing held. Any other run
// changes nothing here and is left to Append.
size_t TextConverter::ConvertCodesInto(const uint16_t* codes, size_t count, uint32_t charset,
                                       char* out) {
  if (!utf16() || count == 0) return NOT_CONVERTED;
  const Charset* known = ConversionFor(charset);
  if (known == nullptr || known->engine != Engine::Iconv) return NOT_CONVERTED;
  // Mostly the stream of the run before.
  Stream* stream = active_ != nullptr && active_->charset == known ? active_ : StreamFor(*known);
  if (stream->decoder == nullptr || (active_ != nullptr && active_ != stream) ||
      stream->decoder->held() != 0) {
    return NOT_CONVERTED;
  }
  const CodeTable* table = TableOf(*stream, charset);
  uint64_t fed = bytesFed_;
  if (table == nullptr || !PutSingleUnits(*table, codes, count, out, &fed)) return NOT_CONVERTED;
  active_ = stream;
  bytesFed_ = fed;
  return count * 2;
}

// Stretches of codes the table converts go by table while the decoder
// holds nothing; the others go through the decoder, and so do the codes
// after them for as long as it holds an incomplete sequence, so that the
// text is the decoder's own.
size_t TextConverter::AppendToStream(Stream& stream, const uint16_t* codes, size_t count,
                                     uint32_t tag, std::string& out) {
  const CodeTable* table = TableOf(stream, tag);
  if (table == nullptr) return DecodeCodes(stream, codes, count, tag, out);
  const size_t size = table->entries.size();
  const bool units = utf16();
  auto inTable = [&](uint16_t code) { return code < size && table->entries[code].length != 0; };
  size_t replaced = 0;
  size_t i = 0;
  while (i < count) {
    if (stream.decoder->held() == 0) {
      i += units ? AppendUnitsByTable(*table, codes + i, count - i, out, replaced)
                 : AppendByTable(*table, codes + i, count - i, out, replaced);
      if (i == count) break;
    }
    size_t end = i + 1;
    while (end < count && !inTable(codes[end])) ++end;
    replaced += DecodeCodes(stream, codes + i, end - i, tag, out);
    for (i = end; i < count && stream.decoder->held() > 0; ++i) {
      replaced += DecodeCodes(stream, codes + i, 1, tag, out);
    }
  }
  return replaced;
}

// A JIS X 0208 code is its EUC-JP pair with the high bits cleared. Each
// stretch stands alone: JIS pairs carry no state beyond the module's.
size_t TextConverter::AppendJisPairs(const uint16_t* codes, size_t count, std::string& out) {
  if (jisPairs_ == nullptr) jisPairs_ = OpenStreamDecoder(Engine::Iconv, "EUC-JP");
  if (jisPairs_ == nullptr) {
    size_t replaced = AppendMapped(MapAsciiOnly, codes, count, out);
    NoteReplaced(replaced, bytesFed_);
    bytesFed_ += count * 2;
    return replaced;
  }
  // Pairs of bytes 0x21-0x7E convert on their own; any other pair is no
  // JIS X 0208 character, and is replaced without pairing its bytes with
  // its neighbours'.
  size_t replaced = 0;
  size_t start = 0;
  while (start < count) {
    size_t end = start;
    while (end < count && IsJisX0208Pair(codes[end])) ++end;
    RebuildBytes(codes + start, end - start, CHARSET_EUC_JP, bytes_, codeStarts_, 0x8080);
    uint64_t first = 0;
    size_t failed = jisPairs_->Decode(bytes_.data(), bytes_.size(), codeStarts_, bytesFed_, out, &first);
    NoteReplaced(failed, first);
    bytesFed_ += bytes_.size();
    replaced += failed;
    if (end < count) {
      AppendUtf8(REPLACEMENT, out);
      NoteReplaced(1, bytesFed_);
      bytesFed_ += 2;
      ++replaced;
      ++end;
    }
    start = end;
  }
  return replaced;
}

size_t TextConverter::SeparateInStream(Separator separator, std::string& out) {
  const auto index = static_cast<size_t>(separator);
  // A table's charset with nothing held gives the separator's own
  // character, which is the caller's to write.
  if ((active_->separatorsByTable >> index & 1) != 0 && active_->decoder->held() == 0) {
    bytesFed_ += 1;
    return 0;
  }
  const char byte = SeparatorByte(*active_->charset, index);
  std::string& text = DecoderOut(out);
  const size_t before = text.size();
  uint64_t first = 0;
  const uint64_t offset = bytesFed_;
  bytesFed_ += 1;
  codeStarts_.assign(1, 0);
  size_t replaced = active_->decoder->Decode(&byte, 1, codeStarts_, offset, text, &first);
  NoteReplaced(replaced, first);
  // The separator's own character is the caller's to write.
  if (text.size() > before && text.back() == SEPARATOR_CHARS[index]) text.pop_back();
  TakeDecoderOut(out);
  return replaced;
}

size_t TextConverter::Finish(std::string& out) { return EndStream(out); }

}  // namespace textread
