#include "rivals.h"

#include <emmintrin.h>
#include <errno.h>
#include <iconv.h>
#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>

namespace bench {

namespace {

// Both converters write 64 KiB blocks of units; a line cut by the end of
// a block is moved to the front and the next block converted after it.
constexpr size_t BLOCK_UNITS = 32768;
// A cut line longer than this is delivered as it stands instead.
constexpr size_t MAX_CARRIED_UNITS = BLOCK_UNITS / 2;
// The baseline widens into 4 KiB, the module's largest run.
constexpr size_t BASELINE_UNITS = 2048;

[[noreturn]] void Fail(const char* what, const char* name, const char* detail) {
  fprintf(stderr, "%s for %s failed: %s\n", what, name, detail);
  exit(2);
}

class IcuConverter {
 public:
  IcuConverter(const char* from, const uint8_t* data, size_t size)
      : name_(from),
        in_(reinterpret_cast<const char*>(data)),
        end_(reinterpret_cast<const char*>(data + size)) {
    UErrorCode status = U_ZERO_ERROR;
    converter_ = ucnv_open(from, &status);
    if (U_FAILURE(status)) Fail("ucnv_open", from, u_errorName(status));
  }
  ~IcuConverter() { ucnv_close(converter_); }

  // Converts into out[0..room): the units written; finished once the input
  // is used up.
  size_t Convert(uint16_t* out, size_t room, bool* finished) {
    UChar* target = reinterpret_cast<UChar*>(out);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, target + room, &in_, end_, nullptr, true, &status);
    *finished = status != U_BUFFER_OVERFLOW_ERROR;
    if (*finished && U_FAILURE(status)) Fail("ucnv_toUnicode", name_, u_errorName(status));
    return static_cast<size_t>(target - reinterpret_cast<UChar*>(out));
  }

 private:
  const char* name_;
  UConverter* converter_;
  const char* in_;
  const char* end_;
};

class IconvConverter {
 public:
  IconvConverter(const char* from, const uint8_t* data, size_t size)
      : name_(from), in_(reinterpret_cast<char*>(const_cast<uint8_t*>(data))), left_(size) {
    // The machine's byte order, so the units need no swap.
    converter_ = iconv_open("UTF-16LE", from);
    if (converter_ == reinterpret_cast<iconv_t>(-1)) Fail("iconv_open", from, strerror(errno));
  }
  ~IconvConverter() { iconv_close(converter_); }

  size_t Convert(uint16_t* out, size_t room, bool* finished) {
    char* target = reinterpret_cast<char*>(out);
    size_t targetLeft = room * 2;
    const size_t result = iconv(converter_, &in_, &left_, &target, &targetLeft);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) Fail("iconv", name_, strerror(errno));
    *finished = left_ == 0;
    return room - targetLeft / 2;
  }

 private:
  const char* name_;
  iconv_t converter_;
  char* in_;
  size_t left_;
};

// Bit k set for each of the sixteen units from units that may need more
// than being part of a text run: up to CR, U+0085, U+2028 and U+2029.
inline unsigned CandidatesSse2(const uint16_t* units) {
  unsigned mask = 0;
  for (int half = 0; half < 2; ++half) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8 * half));
    // Unsigned u < 0x0E as a signed compare of both sides moved by 0x8000.
    const __m128i low = _mm_cmplt_epi16(_mm_xor_si128(u, _mm_set1_epi16(-0x8000)),
                                        _mm_set1_epi16(-0x8000 + 0x0E));
    const __m128i separators =
        _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(-2)), _mm_set1_epi16(0x2028));
    const __m128i nextLine = _mm_cmpeq_epi16(u, _mm_set1_epi16(0x85));
    const __m128i marked = _mm_or_si128(_mm_or_si128(low, separators), nextLine);
    mask |= static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(marked, marked)) & 0xFF)
            << (8 * half);
  }
  return mask;
}

// The same for sixteen units with AVX2, two mask bits a unit.
[[gnu::target("avx2")]] inline uint32_t CandidatePairsAvx2(const uint16_t* units) {
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units));
  const __m256i low = _mm256_cmpeq_epi16(_mm256_min_epu16(u, _mm256_set1_epi16(0x0D)), u);
  const __m256i separators =
      _mm256_cmpeq_epi16(_mm256_and_si256(u, _mm256_set1_epi16(-2)), _mm256_set1_epi16(0x2028));
  const __m256i nextLine = _mm256_cmpeq_epi16(u, _mm256_set1_epi16(0x85));
  const __m256i marked = _mm256_or_si256(_mm256_or_si256(low, separators), nextLine);
  return static_cast<uint32_t>(_mm256_movemask_epi8(marked));
}

inline bool IsCandidate(uint16_t unit) {
  return unit < 0x0E || (unit & 0xFFFE) == 0x2028 || unit == 0x85;
}

// The first candidate in units[from..count), or count: sixteen units a
// step with SSE2, thirty-two with AVX2.
inline size_t NextCandidateSse2(const uint16_t* units, size_t i, size_t count) {
  for (; i + 16 <= count; i += 16) {
    const unsigned mask = CandidatesSse2(units + i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  while (i < count && !IsCandidate(units[i])) ++i;
  return i;
}

[[gnu::target("avx2")]] inline size_t NextCandidateAvx2(const uint16_t* units, size_t i,
                                                        size_t count) {
  for (; i + 32 <= count; i += 32) {
    const uint64_t pairs =
        CandidatePairsAvx2(units + i) | uint64_t{CandidatePairsAvx2(units + i + 16)} << 32;
    if (pairs != 0) return i + static_cast<size_t>(__builtin_ctzll(pairs)) / 2;
  }
  return NextCandidateSse2(units, i, count);
}

// The calls for converted units, block after block.
template <bool avx2>
class LineDelivery {
 public:
  LineDelivery(const LineRules& rules, DeliveryTally* tally)
      : rules_(rules), routines_(TheTallyRoutines()), host_{tally, HostPacing::StopAtEnd} {}

  // Delivers units[0..count) up to the start of its last, unfinished line,
  // whose first known units are plain: returns where that line starts.
  size_t DeliverEndedLines(const uint16_t* units, size_t count, size_t knownPlain) {
    size_t runStart = 0;
    for (size_t i = knownPlain;; ++i) {
      if constexpr (avx2) {
        i = NextCandidateAvx2(units, i, count);
      } else {
        i = NextCandidateSse2(units, i, count);
      }
      if (i == count) return runStart;
      const uint16_t unit = units[i];
      const Kind kind = KindOf(unit);
      if (kind == Kind::Text) continue;
      if (i > runStart) TextRun(units + runStart, i - runStart);
      switch (kind) {
        case Kind::Text: break;
        case Kind::Tab: Special(SPECIAL_TAB); break;
        case Kind::PageBreak: Special(SPECIAL_PAGE_BREAK); break;
        case Kind::LineBreak: Special(SPECIAL_LINE_BREAK); break;
        case Kind::Paragraph:
          Break(BREAK_PARAGRAPH);
          lastLineEnd_ = 0;
          break;
        case Kind::LineEnd:
          // CR LF and LF CR are one line end: the second is swallowed.
          if (lastLineEnd_ == (unit ^ (0x0A ^ 0x0D))) {
            lastLineEnd_ = 0;
          } else {
            Break(BREAK_PARAGRAPH);
            lastLineEnd_ = unit;
          }
          break;
      }
      runStart = i + 1;
    }
  }

  // A stretch with no line end in it, delivered as a run of its own.
  void TextRun(const uint16_t* units, size_t count) {
    routines_.textRun(units, static_cast<uint16_t>(count), CHARSET_UTF16, &host_, nullptr);
    lastLineEnd_ = 0;
  }
  void Break(uint16_t type) { routines_.breakRoutine(type, 0, &host_, nullptr); }

 private:
  enum class Kind { Text, Tab, PageBreak, LineBreak, Paragraph, LineEnd };

  Kind KindOf(uint16_t unit) const {
    switch (unit) {
      case 0x09: return Kind::Tab;
      case 0x0A:
      case 0x0D: return Kind::LineEnd;
      case 0x0C: return rules_.formFeedIsSpecial ? Kind::PageBreak : Kind::Text;
      case 0x85: return rules_.nextLineEndsParagraph ? Kind::Paragraph : Kind::Text;
      case 0x2028: return Kind::LineBreak;
      case 0x2029: return Kind::Paragraph;
      default: return Kind::Text;
    }
  }
  void Special(uint16_t special) {
    routines_.special(special, &host_, nullptr);
    lastLineEnd_ = 0;
  }

  const LineRules rules_;
  const TallyRoutines& routines_;
  TallyHost host_;
  uint16_t lastLineEnd_ = 0;  // the CR or LF that ended the last paragraph, if nothing followed
};

template <bool avx2, typename Converter>
void ConvertAndDeliver(Converter& converter, const LineRules& rules, DeliveryTally* tally) {
  static thread_local uint16_t units[BLOCK_UNITS];
  LineDelivery<avx2> delivery(rules, tally);
  size_t carried = 0;
  for (;;) {
    bool finished = false;
    const size_t count = carried + converter.Convert(units + carried, BLOCK_UNITS - carried,
                                                     &finished);
    const size_t lineStart = delivery.DeliverEndedLines(units, count, carried);
    const size_t rest = count - lineStart;
    if (finished || rest > MAX_CARRIED_UNITS) {
      if (rest != 0) delivery.TextRun(units + lineStart, rest);
      carried = 0;
      if (finished) break;
    } else {
      memmove(units, units + lineStart, rest * sizeof units[0]);
      carried = rest;
    }
  }
  delivery.Break(BREAK_END);
}

// The AVX2 delivery with its scan inlined, as the module's AVX2 paths are.
template <typename Converter>
[[gnu::target("avx2"), gnu::flatten]] void ConvertAndDeliverAvx2(Converter& converter,
                                                                 const LineRules& rules,
                                                                 DeliveryTally* tally) {
  ConvertAndDeliver<true>(converter, rules, tally);
}

template <typename Converter>
void ConvertAndDeliver(Converter& converter, const LineRules& rules, DeliveryTally* tally) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    ConvertAndDeliverAvx2(converter, rules, tally);
  } else {
    ConvertAndDeliver<false>(converter, rules, tally);
  }
}

}  // namespace

void DeliverWithPeer(Peer peer, const char* from, const uint8_t* data, size_t size,
                     const LineRules& rules, DeliveryTally* tally) {
  if (peer == Peer::Icu) {
    IcuConverter converter(from, data, size);
    ConvertAndDeliver(converter, rules, tally);
  } else {
    IconvConverter converter(from, data, size);
    ConvertAndDeliver(converter, rules, tally);
  }
}

uint64_t WidenBaseline(const uint8_t* data, size_t size) {
  uint16_t units[BASELINE_UNITS];
  uint64_t lineEnds = 0;
  for (size_t offset = 0; offset < size; offset += BASELINE_UNITS) {
    const size_t count = size - offset < BASELINE_UNITS ? size - offset : BASELINE_UNITS;
    const uint8_t* block = data + offset;
    for (size_t i = 0; i < count; ++i) units[i] = block[i];
    for (const uint8_t* cursor = block; (cursor = static_cast<const uint8_t*>(
                                             memchr(cursor, '\n', count - (cursor - block))));
         ++cursor) {
      ++lineEnds;
    }
    // The widened block must exist: make the compiler believe it is read.
    asm volatile("" : : "r"(units) : "memory");
  }
  return lineEnds;
}

}  // namespace bench
