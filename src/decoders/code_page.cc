// DecodeCodePage: single-byte and double-byte code-page text, line by line.
// No byte is converted: each byte becomes the code of the same value, each
// double-byte character the code lead × 256 + trail, tagged with the
// document's charset (or CHARSET_JIS_KANA while half-width katakana are on).
// It also knows the EUC-JP single shift 2 and the JIS escape sequences.
#include <stddef.h>

#include "decoders/byte_runs.h"
#include "decoders/line_delivery.h"

namespace textreader {

namespace {

// ---------------------------------------------------------------------------
// Lead bytes: a lead byte and the byte after it form one character. The trail
// byte is tested only against the control bytes: one below 0x20 never
// completes a character, so a lead byte before it stays a single code.

struct LeadRange {
  uint8_t first;
  uint8_t last;
};

struct LeadBytes {
  bool isLead[256];
};

template <size_t N>
constexpr LeadBytes LeadBytesFrom(const LeadRange (&ranges)[N]) {
  LeadBytes table{};
  for (const LeadRange& range : ranges) {
    for (int byte = range.first; byte <= range.last; ++byte) table.isLead[byte] = true;
  }
  return table;
}

constexpr LeadRange SHIFT_JIS_RANGES[] = {
    {0x81, 0x84}, {0x87, 0x9F}, {0xE0, 0xEA}, {0xED, 0xEE}, {0xFA, 0xFC}};
constexpr LeadRange GB_RANGES[] = {{0x81, 0xFE}};
constexpr LeadRange KOREAN_RANGES[] = {{0x81, 0xC8}, {0xCA, 0xFD}};
constexpr LeadRange BIG5_RANGES[] = {{0xA1, 0xC6}, {0xC9, 0xF9}};
constexpr LeadRange EUC_JP_RANGES[] = {{0xA1, 0xFE}};
// JIS double-byte text: every byte that reaches the lead-byte test.
constexpr LeadRange JIS_RANGES[] = {{0x00, 0xFF}};

constexpr LeadBytes SHIFT_JIS_LEAD_BYTES = LeadBytesFrom(SHIFT_JIS_RANGES);
constexpr LeadBytes GB_LEAD_BYTES = LeadBytesFrom(GB_RANGES);
constexpr LeadBytes KOREAN_LEAD_BYTES = LeadBytesFrom(KOREAN_RANGES);
constexpr LeadBytes BIG5_LEAD_BYTES = LeadBytesFrom(BIG5_RANGES);
constexpr LeadBytes EUC_JP_LEAD_BYTES = LeadBytesFrom(EUC_JP_RANGES);
constexpr LeadBytes JIS_LEAD_BYTES = LeadBytesFrom(JIS_RANGES);
// CHARSET_DBCS_800B, 0 and every unknown charset: every byte is a single code.
constexpr LeadBytes NO_LEAD_BYTES{};

constexpr uint8_t MIN_TRAIL = 0x20;

// The half-width katakana bytes that EUC-JP single shift 2 (0x8E) introduces.
constexpr bool IsHalfWidthKatakana(int byte) { return byte >= 0xA1 && byte <= 0xDF; }

constexpr const LeadBytes& LeadBytesOf(uint32_t dbcsCharset) {
  switch (dbcsCharset) {
    case CHARSET_SHIFT_JIS: return SHIFT_JIS_LEAD_BYTES;
    case CHARSET_GB: return GB_LEAD_BYTES;
    case CHARSET_KOREAN: return KOREAN_LEAD_BYTES;
    case CHARSET_BIG5: return BIG5_LEAD_BYTES;
    case CHARSET_EUC_JP: return EUC_JP_LEAD_BYTES;
    case CHARSET_JIS: return JIS_LEAD_BYTES;
    default: return NO_LEAD_BYTES;
  }
}

// ---------------------------------------------------------------------------
// The lead bytes again, for the vector scan of double-byte text: Of(sixteen
// bytes) sets each byte of the result whose byte is lead-valued to 0xFF.

template <const auto& ranges>
struct VectorLeads {
  static __m128i Of(__m128i bytes) {
    __m128i leads = _mm_setzero_si128();
    for (const LeadRange& range : ranges) {
      leads = _mm_or_si128(leads, BytesInRange(bytes, range.first, range.last));
    }
    return leads;
  }
  [[gnu::target("avx2")]] static __m256i Of32(__m256i bytes) {
    __m256i leads = _mm256_setzero_si256();
    for (const LeadRange& range : ranges) {
      leads = _mm256_or_si256(leads, BytesInRange32(bytes, range.first, range.last));
    }
    return leads;
  }
};

// Shift-JIS: with bit 0x20 flipped, the lead ranges 0x81-0x9F and
// 0xE0-0xFC become the one range 0xA1-0xDC, from which the gaps at
// 0x85-0x86, 0xEB-0xEC and 0xEF-0xF9 are taken out: four compares for the
// five ranges of SHIFT_JIS_RANGES.
struct ShiftJisLeads {
  static __m128i Of(__m128i bytes) {
    const __m128i flipped = _mm_xor_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i gaps =
        _mm_or_si128(_mm_or_si128(BytesInRange(flipped, 0x85 ^ 0x20, 0x86 ^ 0x20),
                                  BytesInRange(flipped, 0xEB ^ 0x20, 0xEC ^ 0x20)),
                     BytesInRange(flipped, 0xEF ^ 0x20, 0xF9 ^ 0x20));
    return _mm_andnot_si128(gaps, BytesInRange(flipped, 0x81 ^ 0x20, 0xFC ^ 0x20));
  }
  // With AVX2, by two lookups: each high four bits 8, 9, E and F has a bit
  // of its own, set in the lookup by the low four bits for the low halves
  // that make a lead with it (8: 1-4 and 7-F; 9: all; E: 0-A, D and E; F:
  // A-C). A byte is a lead when the two lookups share a bit.
  [[gnu::target("avx2")]] static __m256i Of32(__m256i bytes) {
    const __m256i byHigh = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 4, 8, 0, 0, 0,
                                            0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 4, 8);
    const __m256i byLow = _mm256_setr_epi8(6, 7, 7, 7, 7, 6, 6, 7, 7, 7, 15, 11, 11, 7, 7, 3, 6, 7,
                                           7, 7, 7, 6, 6, 7, 7, 7, 15, 11, 11, 7, 7, 3);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i shared = _mm256_and_si256(_mm256_shuffle_epi8(byHigh, high),
                                            _mm256_shuffle_epi8(byLow, _mm256_and_si256(bytes, nibble)));
    return _mm256_cmpgt_epi8(shared, _mm256_setzero_si256());
  }
};

// JIS: every byte is lead-tested in double-byte mode; in single-byte mode
// the text bytes 0x20-0x7E are not.
struct JisDoubleByteLeads {
  static __m128i Of(__m128i) { return _mm_set1_epi8(-1); }
  [[gnu::target("avx2")]] static __m256i Of32(__m256i) { return _mm256_set1_epi8(-1); }
};
struct JisSingleByteLeads {
  static __m128i Of(__m128i bytes) {
    return _mm_xor_si128(BytesInRange(bytes, 0x20, 0x7E), _mm_set1_epi8(-1));
  }
  [[gnu::target("avx2")]] static __m256i Of32(__m256i bytes) {
    return _mm256_xor_si256(BytesInRange32(bytes, 0x20, 0x7E), _mm256_set1_epi8(-1));
  }
};

// Masks of 16 × blocks bytes, bit k for byte k: the lead-valued ones that
// the lead test reaches, the controls (every byte below 0x20: tab, form
// feed, backspace, escape and the rare others), which complete no
// character, and the stops, which need the full rules: the controls and
// 0x8E in EUC-JP documents.
struct PairMasks {
  uint64_t leads;
  uint64_t controls;
  uint64_t stops;
};

template <typename Leads, bool eucJp>
inline PairMasks PairMasksOf(const uint8_t* in, int blocks) {
  PairMasks masks{0, 0, 0};
  for (int block = 0; block < blocks; ++block) {
    const __m128i bytes = Load16(in + 16 * block);
    // Up to 0x1F: where the unsigned minimum with 0x1F is the byte itself.
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    __m128i stops = controls;
    if constexpr (eucJp) {
      stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x8E))));
    }
    const __m128i leads = _mm_andnot_si128(stops, Leads::Of(bytes));
    masks.leads |= static_cast<uint64_t>(_mm_movemask_epi8(leads)) << (16 * block);
    masks.controls |= static_cast<uint64_t>(_mm_movemask_epi8(controls)) << (16 * block);
    masks.stops |= static_cast<uint64_t>(_mm_movemask_epi8(stops)) << (16 * block);
  }
  return masks;
}

// PairMasksOf with AVX2: 32 bytes a step, so up to 16 bytes more are read
// past the blocks asked for, and their bits may be set.
template <typename Leads, bool eucJp>
[[gnu::target("avx2")]] inline PairMasks PairMasksOfAvx2(const uint8_t* in, int blocks) {
  PairMasks masks{0, 0, 0};
  for (int step = 0; 2 * step < blocks; ++step) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * step));
    const __m256i controls =
        _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1F)), bytes);
    __m256i stops = controls;
    if constexpr (eucJp) {
      stops = _mm256_or_si256(
          stops, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x8E))));
    }
    const __m256i leads = _mm256_andnot_si256(stops, Leads::Of32(bytes));
    const unsigned shift = 32 * static_cast<unsigned>(step);
    masks.leads |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(leads))} << shift;
    masks.controls |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(controls))} << shift;
    masks.stops |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(stops))} << shift;
  }
  return masks;
}

constexpr uint64_t EVEN_BITS = 0x5555555555555555ull;

// Eight pairs at in, lead first, as eight codes at out.
inline void SwapPairs(const uint8_t* in, uint16_t* out) {
  const __m128i bytes = Load16(in);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8)));
}

// Appends the codes of in[0..cut) when every character of it starts at an
// even offset, so that each 2-byte unit at an even offset is a double-byte
// character or two single bytes: a text of pairs and single bytes that
// come in twos, as digits and Latin letters often do among Japanese text.
// The units are taken in stretches of one kind, found with a bit scan:
// pairs swapped into codes eight at a time, single bytes widened sixteen
// at a time. The vector loads of a stretch may read up to 31 bytes past
// it, and its stores reach up to 16 codes past it (the run has room for
// them): the next stretch overwrites them, or they lie beyond the codes
// counted. cut - 1
// is a single byte when cut is odd: a lead there would have its trail at
// cut.
inline uint16_t* AppendAlignedCharacters(const uint8_t* in, uint64_t leads, int cut,
                                         uint16_t* out) {
  const int unitsEnd = cut & ~1;
  const uint64_t units = EVEN_BITS & (unitsEnd == 64 ? ~0ull : (1ull << unitsEnd) - 1);
  uint64_t pairUnits = leads & units;
  uint64_t singleUnits = ~leads & units;
  int offset = 0;
  while (offset < unitsEnd) {
    const int pairsEnd = singleUnits != 0 ? __builtin_ctzll(singleUnits) : unitsEnd;
    // Two blocks whatever the stretch's length, so that the loop runs only
    // for the rare stretch longer than them and stays well predicted.
    int at = offset;
    do {
      SwapPairs(in + at, out + (at - offset) / 2);
      SwapPairs(in + at + 16, out + (at - offset) / 2 + 8);
      at += 32;
    } while (at < pairsEnd);
    out += (pairsEnd - offset) / 2;
    offset = pairsEnd;
    if (offset >= unitsEnd) break;
    pairUnits &= ~((1ull << offset) - 1);
    const int singlesEnd = pairUnits != 0 ? __builtin_ctzll(pairUnits) : unitsEnd;
    at = offset;
    do {
      StoreWidened(Load16(in + at), out + (at - offset));
      at += 16;
    } while (at < singlesEnd);
    out += singlesEnd - offset;
    offset = singlesEnd;
    if (offset >= unitsEnd) break;
    singleUnits &= ~((1ull << offset) - 1);
  }
  if ((cut & 1) != 0) *out++ = in[cut - 1];
  return out;
}

// The leads of the pairs among the lead-valued bytes of a group whose
// byte 0 begins a character, at any offsets. Each stretch of lead-valued
// bytes begins a character (the byte before it, not lead-valued, is a
// single byte or a trail), and its bytes are lead, trail, lead... from
// there. Adding a stretch's first bit to the mask clears the stretch (the
// carry stops at the byte after it, which is not lead-valued): that finds
// the stretches that begin at even offsets, whose even bytes are leads;
// in the others the odd bytes are.
inline uint64_t PairLeadsOf(uint64_t leadValued) {
  const uint64_t stretchStarts = leadValued & ~(leadValued << 1);
  const uint64_t evenStretches = leadValued & ~(leadValued + (stretchStarts & EVEN_BITS));
  return (evenStretches & EVEN_BITS) | (leadValued & ~evenStretches & ~EVEN_BITS);
}

// The codes of in[0..cut) to out, given the leads of its pairs (a lead at
// cut - 1 stays a single code, its trail not in the group): the code each
// byte of the group would start (the pair it leads or the byte itself) is
// made for all of them at once, and the codes of the characters that do
// start there are gathered to out, with no branch on where the stretches
// of pairs and single bytes begin and end. Reads 16 bytes a block and the
// byte after them, and stores up to 8 codes past the group's.
[[gnu::target("avx2")]] inline uint16_t* GatherCharacters(const uint8_t* in, uint64_t leads,
                                                          int cut, uint16_t* out) {
  const uint64_t pairLeads = cut == 0 ? 0 : leads & ((1ull << (cut - 1)) - 1);
  const uint64_t inGroup = cut == 64 ? ~0ull : (1ull << cut) - 1;
  const uint64_t starts = ~(pairLeads << 1) & inGroup;
  const __m256i laneBits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048,
                                             4096, 8192, 16384, static_cast<short>(0x8000));
  for (int block = 0; 16 * block < cut; ++block) {
    const __m256i bytes = _mm256_cvtepu8_epi16(Load16(in + 16 * block));
    const __m256i next = _mm256_cvtepu8_epi16(Load16(in + 16 * block + 1));
    const __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(bytes, 8), next);
    const __m256i leadBits =
        _mm256_set1_epi16(static_cast<short>(pairLeads >> (16 * block) & 0xFFFF));
    const __m256i isLead = _mm256_cmpeq_epi16(_mm256_and_si256(leadBits, laneBits), laneBits);
    const __m256i codes = _mm256_blendv_epi8(bytes, pairs, isLead);
    const unsigned blockStarts = static_cast<unsigned>(starts >> (16 * block) & 0xFFFF);
    const unsigned low = blockStarts & 0xFF;
    const unsigned high = blockStarts >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(codes),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(
                                          LANE_GATHER.index[low]))));
    out += LANE_GATHER.count[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm256_extracti128_si256(codes, 1),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(
                                          LANE_GATHER.index[high]))));
    out += LANE_GATHER.count[high];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Byte classes. LeadTest covers every byte without a rule of its own; the
// Escape and SingleShift2 candidates fall back to it when their rule does
// not apply.

enum class CodePageClass : uint8_t {
  Text,          // one code each
  Backspace,     // a code only without double-byte rules
  Tab,
  FormFeed,
  Escape,        // ESC: a JIS escape sequence when two more bytes follow in the line
  SingleShift2,  // 0x8E: EUC-JP half-width katakana byte follows
  LeadTest,      // a lead byte of dbcsCharset takes a trail, any other byte is one code
};

constexpr CodePageClass T = CodePageClass::Text;
constexpr CodePageClass B = CodePageClass::Backspace;
constexpr CodePageClass H = CodePageClass::Tab;
constexpr CodePageClass F = CodePageClass::FormFeed;
constexpr CodePageClass E = CodePageClass::Escape;
constexpr CodePageClass S = CodePageClass::SingleShift2;
constexpr CodePageClass L = CodePageClass::LeadTest;

struct ClassTable {
  CodePageClass of[256];
};

// Single-byte and katakana modes. 0x00, 0x0A and 0x0D never reach the
// decoder: the line splitter takes them.
constexpr ClassTable SINGLE_BYTE_CLASSES = {{
    L, L, L, L, L, L, L, L, B, H, L, L, F, L, L, L,  // 0x00-0x0F: BS 0x08, tab 0x09, FF 0x0C
    L, L, L, L, L, L, L, L, L, L, L, E, L, L, L, L,  // 0x10-0x1F: ESC 0x1B
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x20-0x2F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x30-0x3F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x40-0x4F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x50-0x5F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x60-0x6F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, L,  // 0x70-0x7F: 0x7F lead-tested
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, S, L,  // 0x80-0x8F: single shift 2 0x8E
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0x90-0x9F
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xA0-0xAF
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xB0-0xBF
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xC0-0xCF
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xD0-0xDF
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xE0-0xEF
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xF0-0xFF
}};

// JIS double-byte mode (jisShift 1, katakana off): the same, except that
// the text bytes 0x20-0x7E are lead-tested too.
constexpr ClassTable JisDoubleByteClasses() {
  ClassTable table = SINGLE_BYTE_CLASSES;
  for (CodePageClass& byteClass : table.of) {
    if (byteClass == CodePageClass::Text) byteClass = CodePageClass::LeadTest;
  }
  return table;
}
constexpr ClassTable JIS_DOUBLE_BYTE_CLASSES = JisDoubleByteClasses();

// ---------------------------------------------------------------------------
// One line. kanaMode and runCharset start afresh with every line, without a
// switch call; jisShift and dbcsCharset live in the StreamState, so they
// carry the single-byte and JIS double-byte modes across lines and calls.

enum class Path { Fast, Reference };

// What the vector pass of DecodePairs covers: the rest of a line, or a
// line and its line end in the reader's buffer.
enum class Scope { InLine, WholeLine };
constexpr uint16_t NOT_A_WHOLE_LINE = 0xFFFF;

// The bytes of one line, wherever they lie; whether it is a piece cut at
// the length limit, whose last character may take its missing bytes from
// the input (a line ended by a line end or by the end of the input takes
// none, so that no byte moves across a line end); and where a byte taken
// from the input after the piece is kept.
struct LineView {
  const uint8_t* bytes;
  uint16_t length;
  bool cutAtLimit;
  uint8_t* takenSlot;
};

LineView ViewOf(LineRecord& line, uint16_t lineEnd) {
  return {line.lineBytes, line.lineLength, lineEnd == BREAK_CHUNK,
          &line.lineBytes[line.lineLength]};
}

// The printable bytes that the single-byte table classes as text.
using SingleByteText = ByteRange<0x20, 0x7E>;

template <Path path>
class LineDecoder {
 public:
  LineDecoder(ProcBlock* block, PendingRun* run)
      : block_(block),
        state_(block->state),
        run_(run),
        runCharset_(block->state.charset),
        avx2_(LineSourceOf(block)->lineReader->avx2) {
    UpdateTables();
  }

  // The line at bytes, before limit, with its line end, in one vector pass
  // when the document has lead bytes: returns its length, with its codes
  // pending, or NOT_A_WHOLE_LINE with nothing appended (see DecodePairs).
  uint16_t DecodeWholeLine(const uint8_t* bytes, uint16_t limit) {
    if (pairDecoders_.wholeLine == nullptr) return NOT_A_WHOLE_LINE;
    return (this->*pairDecoders_.wholeLine)(bytes, limit, 0);
  }

  // Pending codes go out under the runCharset they were gathered with.
  void Flush() { FlushTextRun(block_, run_->codes, &run_->count, runCharset_); }

  void Decode(const LineView& line) {
    const uint8_t* const bytes = line.bytes;
    const uint16_t length = line.length;
    bool afterEscape = false;  // the byte after a consumed sequence skips rules 1 and 2
    uint16_t i = 0;
    while (i < length) {
      if constexpr (path == Path::Fast) {
        // The byte after a consumed escape sequence has rules of its own.
        if (!afterEscape) {
          i = DecodePlainBytes(bytes, length, i);
          if (i == length) break;
        }
      }
      const uint8_t v = bytes[i];
      CodePageClass byteClass = classes_->of[v];
      if (afterEscape) {
        afterEscape = false;
        if (byteClass == CodePageClass::Escape || byteClass == CodePageClass::SingleShift2) {
          byteClass = CodePageClass::LeadTest;
        }
      }
      switch (byteClass) {
        case CodePageClass::Text:
          AppendCode(run_, v);
          ++i;
          continue;
        case CodePageClass::Backspace:
          if (state_.dbcsCharset == 0) AppendCode(run_, v);
          ++i;
          continue;
        case CodePageClass::Tab:
          Flush();
          EmitSpecialChar(block_, SPECIAL_TAB);
          ++i;
          continue;
        case CodePageClass::FormFeed:
          Flush();
          EmitFormFeed(block_);
          ++i;
          continue;
        case CodePageClass::SingleShift2:
          if (state_.charset != CHARSET_EUC_JP) break;
          if (i + 1 < length) {
            if (IsHalfWidthKatakana(bytes[i + 1])) {
              AppendCode(run_, bytes[i + 1]);
              i += 2;
              continue;
            }
          } else if (line.cutAtLimit && TakeKatakanaFromInput(line)) {
            ++i;
            continue;
          }
          break;
        case CodePageClass::Escape:
          // A sequence counts with all three bytes in this line, or in this
          // piece and the input after it.
          if (i + 2 < length) {
            if (ApplyEscape(bytes[i + 1], bytes[i + 2])) {
              i += 3;
              afterEscape = true;
              continue;
            }
          } else if (line.cutAtLimit && CompleteEscapeFromInput(line, i)) {
            // The sequence ends the piece.
            i = length;
            continue;
          }
          break;
        case CodePageClass::LeadTest:
          break;
      }
      i += LeadTest(line, i);
    }
    Flush();
  }

 private:
  // The fast path: from i on, decodes the bytes that need no rule beyond the
  // table, without the per-byte switch: text with lead bytes through
  // DecodePairs; without them, runs of single-byte text sixteen at a time
  // and the other bytes one by one. Returns where it stopped: at the end of
  // the line or at a byte for the full rules (tab, form feed, backspace,
  // escape, EUC-JP single shift, a lead byte that ends the line). Each code
  // is appended exactly as the rules append it.
  uint16_t DecodePlainBytes(const uint8_t* bytes, uint16_t length, uint16_t i) {
    if (pairDecoders_.inLine != nullptr) return (this->*pairDecoders_.inLine)(bytes, length, i);
    for (;;) {
      if (classes_ == &SINGLE_BYTE_CLASSES) {
        // A line's codes always fit the pending run (at most one per byte).
        const size_t stored =
            WidenPlainBytes<SingleByteText>(bytes + i, length - i, run_->codes + run_->count);
        run_->count = static_cast<uint16_t>(run_->count + stored);
        i = static_cast<uint16_t>(i + stored);
      }
      // Bytes and codes go through local pointers: stores through run_
      // could alias its count and keep everything in memory.
      const uint8_t* const start = bytes + i;
      const uint8_t* const last = bytes + length - 1;  // a lead here needs the input
      const uint8_t* in = start;
      uint16_t* const first = run_->codes + run_->count;
      uint16_t* out = first;
      const CodePageClass* const classes = classes_->of;
      const bool* const isLead = leads_->isLead;
      const bool eucJp = state_.charset == CHARSET_EUC_JP;
      while (in < last) {
        const uint8_t v = *in;
        const CodePageClass byteClass = classes[v];
        if (byteClass == CodePageClass::Text) {
          // Text among double-byte characters (digits, Latin letters).
          *out++ = v;
          ++in;
          continue;
        }
        // 0x8E takes the lead-byte test unless the document is EUC-JP.
        if (byteClass != CodePageClass::LeadTest &&
            (byteClass != CodePageClass::SingleShift2 || eucJp)) {
          break;
        }
        if (isLead[v] && in[1] >= MIN_TRAIL) {
          *out++ = static_cast<uint16_t>(v << 8 | in[1]);
          in += 2;
        } else {
          *out++ = v;
          ++in;
        }
      }
      run_->count = static_cast<uint16_t>(run_->count + (out - first));
      i = static_cast<uint16_t>(in - bytes);
      if (in == start || i >= length) return i;
    }
  }

  // The fast path of text with lead bytes, from i (< length) on, in groups
  // of up to 64 bytes that start where a character starts. Vector compares
  // mark the lead-valued bytes and the stops; the group is taken as far as
  // every character in it starts at an even offset (see
  // AppendAlignedCharacters). Then a byte at an odd offset is a trail
  // exactly when the byte before it is lead-valued, and the first
  // lead-valued byte at an odd offset that is not a trail begins the next
  // group. With AVX2 the pairs are found at any offset (PairLeadsOf) and a
  // group ends only at a stop or at a lead in its last byte. Returns at the first byte that needs the full rules: a stop that
  // is not a trail, a lead before a control byte, or a lead at the line's
  // last byte, whose trail may come from the input; or at the end of the
  // line.
  // With Scope::WholeLine, bytes are the reader's and length only bounds
  // them: the pass ends at the first stop wherever it stands, trail or not,
  // and returns the line's length when that stop is the CR or LF that ends
  // the line, so that the splitter and the decoder share one pass (a lead
  // byte right before it stays single, as a line end takes no trail); or
  // NOT_A_WHOLE_LINE, with nothing appended, when it is another byte or
  // when no stop comes before length.
  template <typename Leads, Scope scope>
  uint16_t DecodePairs(const uint8_t* bytes, uint16_t length, uint16_t i) {
    return DecodePairsWith<Leads, scope, Vectors::Sse2>(bytes, length, i);
  }
  // The same with the AVX2 masks and gathering, compiled for AVX2 whole.
  template <typename Leads, Scope scope>
  [[gnu::target("avx2"), gnu::flatten]] uint16_t DecodePairsAvx2(const uint8_t* bytes,
                                                                 uint16_t length, uint16_t i) {
    return DecodePairsWith<Leads, scope, Vectors::Avx2>(bytes, length, i);
  }

  template <typename Leads, Scope scope, Vectors vectors>
  uint16_t DecodePairsWith(const uint8_t* bytes, uint16_t length, uint16_t i) {
    const bool eucJp = state_.charset == CHARSET_EUC_JP;
    uint16_t* out = run_->codes + run_->count;
    for (uint16_t group = i;;) {
      // The line's bytes are padded, so a group may read past its end.
      const uint8_t* const in = bytes + group;
      const uint16_t left = static_cast<uint16_t>(length - group);
      const int blocks = left >= 64 ? 4 : (left + 15) / 16;
      PairMasks masks;
      if constexpr (vectors == Vectors::Avx2) {
        masks = eucJp ? PairMasksOfAvx2<Leads, true>(in, blocks)
                      : PairMasksOfAvx2<Leads, false>(in, blocks);
      } else {
        masks = eucJp ? PairMasksOf<Leads, true>(in, blocks) : PairMasksOf<Leads, false>(in, blocks);
      }
      const uint64_t inLine = left >= 64 ? ~0ull : (1ull << left) - 1;
      const uint64_t leadValued = masks.leads & inLine;
      // With AVX2 the pairs are found at any offset; with SSE2 the group
      // ends where they stop being at even offsets.
      const uint64_t starts = vectors == Vectors::Avx2
                                  ? ~(PairLeadsOf(leadValued) << 1) & inLine
                                  : ~(leadValued << 1 & ~EVEN_BITS) & inLine;
      const uint64_t leads = leadValued & starts;
      uint64_t stops = masks.stops & (scope == Scope::WholeLine ? inLine : starts);
      if constexpr (scope == Scope::InLine) {
        // A lead before a control byte stays single, a lead at the line's
        // end may take its trail from the input: both for the full rules.
        // (In a whole line the control is a stop itself.)
        stops |= leads & masks.controls >> 1;
        if (left <= 64) stops |= leads & 1ull << (left - 1);
      }
      // A lead at the group's last byte begins the next group, whose
      // trail lies in it; with SSE2, so does every lead at an odd offset.
      const uint64_t ends =
          stops | (leads & (vectors == Vectors::Avx2 ? 1ull << 63 : ~EVEN_BITS));
      if (scope == Scope::WholeLine && ends == 0 && left <= 64) return NOT_A_WHOLE_LINE;
      const int cut = ends != 0 ? __builtin_ctzll(ends) : left < 64 ? left : 64;
      if constexpr (vectors == Vectors::Avx2) {
        out = GatherCharacters(in, leads, cut, out);
      } else {
        out = AppendAlignedCharacters(in, leads, cut, out);
      }
      group = static_cast<uint16_t>(group + cut);
      const bool stopped = ends != 0 && (stops >> cut & 1) != 0;
      if constexpr (scope == Scope::WholeLine) {
        if (!stopped) continue;
        // A lead right before the line end has been appended alone: the
        // stop cuts the group at an odd offset.
        if (bytes[group] != 0x0A && bytes[group] != 0x0D) return NOT_A_WHOLE_LINE;
        run_->count = static_cast<uint16_t>(out - run_->codes);
        return group;
      } else if (stopped || group == length) {
        run_->count = static_cast<uint16_t>(out - run_->codes);
        return group;
      }
    }
  }

  // The double-byte rule for the byte at i; returns the bytes it took of the
  // line (2 when the trail lies in the line or beyond it). A lead byte
  // without a trail of 0x20 or above stays a single code, and the byte
  // after it keeps its own rule.
  uint16_t LeadTest(const LineView& line, uint16_t i) {
    const uint8_t v = line.bytes[i];
    if (!leads_->isLead[v]) {
      AppendCode(run_, v);
      return 1;
    }
    int trail = END_OF_INPUT;
    if (i + 1 < line.length) {
      trail = line.bytes[i + 1];
    } else if (line.cutAtLimit) {
      trail = TakeFromInput(line, MIN_TRAIL, 0xFF);
    }
    if (trail < MIN_TRAIL) {
      AppendCode(run_, v);
      return 1;
    }
    AppendCode(run_, static_cast<uint16_t>(v << 8 | trail));
    return 2;
  }

  // The byte after a piece cut at the length limit, when it lies in
  // low..high: consumed (it belongs to neither this piece nor the next)
  // and kept after the piece's last byte. Any other byte is given back;
  // END_OF_INPUT then, and at the end of the input.
  int TakeFromInput(const LineView& line, uint8_t low, uint8_t high) {
    ByteReader* const reader = LineSourceOf(block_)->lineReader;
    const int next = ReaderNextByte(reader);
    if (next == END_OF_INPUT) return END_OF_INPUT;
    if (next < low || next > high) {
      ReaderSeek(reader, -1, SEEK_RELATIVE);
      return END_OF_INPUT;
    }
    *line.takenSlot = static_cast<uint8_t>(next);
    return next;
  }

  // Single shift 2 as the last byte of a cut piece: its katakana byte from
  // the input. False when the input has ended or its next byte is no
  // katakana byte, which was given back.
  bool TakeKatakanaFromInput(const LineView& line) {
    const int katakana = TakeFromInput(line, 0xA1, 0xDF);
    if (katakana == END_OF_INPUT) return false;
    AppendCode(run_, static_cast<uint16_t>(katakana));
    return true;
  }

  // ESC at i, one of the last two bytes of a cut piece: the bytes of its
  // sequence that the piece lacks come from the input, raw (a 0 byte or a
  // line end is a byte like any other here), and the escape rules apply to
  // them. True when they consumed the sequence; otherwise every byte taken
  // is given back. A sequence that the end of the input cuts short meets no
  // escape rule: katakana mode is not ended either.
  bool CompleteEscapeFromInput(const LineView& line, uint16_t i) {
    ByteReader* const reader = LineSourceOf(block_)->lineReader;
    const bool xInPiece = i + 1 < line.length;
    const int x = xInPiece ? line.bytes[i + 1] : ReaderNextByte(reader);
    const int y = x == END_OF_INPUT ? END_OF_INPUT : ReaderNextByte(reader);
    const int32_t taken = (!xInPiece && x != END_OF_INPUT) + (y != END_OF_INPUT);
    if (y != END_OF_INPUT && ApplyEscape(static_cast<uint8_t>(x), static_cast<uint8_t>(y))) {
      return true;
    }
    if (taken != 0) ReaderSeek(reader, -taken, SEEK_RELATIVE);
    return false;
  }

  // ESC x y. True when the sequence was consumed.
  bool ApplyEscape(uint8_t x, uint8_t y) {
    if (x == '(' && y == 'I') {
      Flush();
      EmitCharsetSwitch(block_, CHARSET_JIS_KANA);
      kanaMode_ = true;
      runCharset_ = CHARSET_JIS_KANA;
      UpdateTables();
      return true;
    }
    if (kanaMode_) {
      // Any other sequence ends katakana mode, consumed or not.
      Flush();
      kanaMode_ = false;
      runCharset_ = state_.charset;
      EmitCharsetSwitch(block_, state_.charset);
      UpdateTables();
    }
    if (x == '$' && (y == 'B' || y == '@')) {
      state_.dbcsCharset = CHARSET_JIS;
      state_.jisShift = 1;
    } else if (x == '(' && (y == 'J' || y == 'B')) {
      state_.jisShift = 0;
      state_.dbcsCharset = 0;
    } else {
      return false;
    }
    UpdateTables();
    return true;
  }

  void UpdateTables() {
    classes_ =
        kanaMode_ || state_.jisShift == 0 ? &SINGLE_BYTE_CLASSES : &JIS_DOUBLE_BYTE_CLASSES;
    leads_ = &LeadBytesOf(state_.dbcsCharset);
    if constexpr (path == Path::Fast) {
      pairDecoders_ =
          PairDecodersOf(state_.dbcsCharset, classes_ == &SINGLE_BYTE_CLASSES, avx2_);
    }
  }

  using PairDecoder = uint16_t (LineDecoder::*)(const uint8_t*, uint16_t, uint16_t);
  struct PairDecoders {
    PairDecoder inLine;
    PairDecoder wholeLine;
  };

  template <typename Leads>
  static constexpr PairDecoders PairDecodersFor(bool avx2) {
    if (avx2) {
      return {&LineDecoder::DecodePairsAvx2<Leads, Scope::InLine>,
              &LineDecoder::DecodePairsAvx2<Leads, Scope::WholeLine>};
    }
    return {&LineDecoder::DecodePairs<Leads, Scope::InLine>,
            &LineDecoder::DecodePairs<Leads, Scope::WholeLine>};
  }

  // The vector fast paths for the lead bytes of dbcsCharset; none without
  // lead bytes.
  static PairDecoders PairDecodersOf(uint32_t dbcsCharset, bool singleByteMode, bool avx2) {
    switch (dbcsCharset) {
      case CHARSET_SHIFT_JIS: return PairDecodersFor<ShiftJisLeads>(avx2);
      case CHARSET_GB: return PairDecodersFor<VectorLeads<GB_RANGES>>(avx2);
      case CHARSET_KOREAN: return PairDecodersFor<VectorLeads<KOREAN_RANGES>>(avx2);
      case CHARSET_BIG5: return PairDecodersFor<VectorLeads<BIG5_RANGES>>(avx2);
      case CHARSET_EUC_JP: return PairDecodersFor<VectorLeads<EUC_JP_RANGES>>(avx2);
      case CHARSET_JIS:
        return singleByteMode ? PairDecodersFor<JisSingleByteLeads>(avx2)
                              : PairDecodersFor<JisDoubleByteLeads>(avx2);
      default: return {nullptr, nullptr};
    }
  }

  ProcBlock* const block_;
  StreamState& state_;
  PendingRun* const run_;
  bool kanaMode_ = false;
  uint32_t runCharset_;
  const bool avx2_;  // the reader's choice of vector scans
  const ClassTable* classes_;
  const LeadBytes* leads_;
  PairDecoders pairDecoders_ = {nullptr, nullptr};
};

// Whether a line starts in single-byte mode without lead bytes, where every
// byte from 0x20 up is one code (0x8E too, but for EUC-JP documents) until
// an escape sequence changes the mode.
bool StartsLinesSingleByte(const StreamState& state) {
  return state.jisShift == 0 && &LeadBytesOf(state.dbcsCharset) == &NO_LEAD_BYTES &&
         state.charset != CHARSET_EUC_JP;
}

using SingleByteCode = ByteRange<0x20, 0xFF>;

// The vector loads of DecodePairs read up to this many bytes past a line.
constexpr uint32_t PAIR_SCAN_READ_AHEAD = 32;
static_assert(PAIR_SCAN_READ_AHEAD <= LINE_READ_PADDING);

// The whole-line step of the lines that DeliverPlainLine does not take:
// when the reader's buffer holds a line, its line end and the bytes the
// vector scans read past it, the line is decoded where it lies, without
// the copy into the line record. A line of text and pairs alone goes in
// one pass that finds its line end as it decodes it. Any other line is
// found first, consumed as ReadLine consumes it and then decoded: a line
// ended by a line end takes nothing from the input, so the buffer keeps
// its bytes meanwhile (nor does the look at the line end reach beyond
// them).
uint16_t DeliverBufferedLine(ProcBlock* block, PendingRun& run) {
  ByteReader* const reader = LineSourceOf(block)->lineReader;
  const uint32_t buffered = ReaderBuffered(reader);
  // Most lines go in one pass that finds their end as it decodes them.
  if (buffered > PAIR_SCAN_READ_AHEAD) {
    const uint32_t room = buffered - PAIR_SCAN_READ_AHEAD;
    LineDecoder<Path::Fast> decoder(block, &run);
    const uint16_t length = decoder.DecodeWholeLine(
        ReaderCursor(reader), static_cast<uint16_t>(room < MAX_LINE_BYTES ? room : MAX_LINE_BYTES));
    if (length != NOT_A_WHOLE_LINE) {
      const uint8_t lineEnd = ReaderCursor(reader)[length];
      ReaderSkip(reader, static_cast<uint32_t>(length) + 1);
      ConsumeLineEnd(reader, lineEnd);
      decoder.Flush();
      return BREAK_PARAGRAPH;
    }
  }
  const uint32_t limit = buffered < MAX_LINE_BYTES ? buffered : MAX_LINE_BYTES;
  const uint8_t* const bytes = ReaderCursor(reader);
  const size_t length = PlainPrefixLength<LineStoredByte>(bytes, limit);
  if (length == limit || length + PAIR_SCAN_READ_AHEAD > buffered) return WHOLE_LINE_NOT_TAKEN;
  const uint8_t lineEnd = bytes[length];
  if (lineEnd == 0x00) return WHOLE_LINE_NOT_TAKEN;  // dropped: ReadLine takes the line
  ReaderSkip(reader, static_cast<uint32_t>(length) + 1);
  ConsumeLineEnd(reader, lineEnd);
  if (length != 0) {
    uint8_t unused;
    LineDecoder<Path::Fast>(block, &run).Decode(
        {bytes, static_cast<uint16_t>(length), false, &unused});
  }
  return BREAK_PARAGRAPH;
}

template <Vectors vectors>
uint16_t DecodeCodePageWith(ProcBlock* block) {
  // Only an escape sequence changes the mode lines start in, so it is
  // looked at anew only after a line the full rules decoded.
  bool singleByte = StartsLinesSingleByte(block->state);
  return DeliverLines(
      block,
      [block, &singleByte](LineRecord& line, PendingRun& run, uint16_t lineEnd) {
        LineDecoder<Path::Fast>(block, &run).Decode(ViewOf(line, lineEnd));
        singleByte = StartsLinesSingleByte(block->state);
      },
      ReadLine,
      [block, &singleByte](PendingRun& run) {
        if (singleByte) {
          return DeliverPlainLine<SingleByteCode, vectors>(block, run, block->state.charset);
        }
        const uint16_t lineEnd = DeliverBufferedLine(block, run);
        singleByte = StartsLinesSingleByte(block->state);
        return lineEnd;
      });
}

// The whole-line step of single-byte lines compiled for AVX2, the rest as
// it is: the double-byte decoding chooses its AVX2 pass, DecodePairsAvx2,
// by the reader's flag itself.
[[gnu::target("avx2"), gnu::flatten]] uint16_t DecodeCodePageAvx2(ProcBlock* block) {
  return DecodeCodePageWith<Vectors::Avx2>(block);
}

}  // namespace

// The reader argument is the LineSource's reader; lines, and the bytes that
// complete the last character of a cut piece, come through that.
uint16_t DecodeCodePage(ByteReader* reader, ProcBlock* block) {
  if (reader->avx2) return DecodeCodePageAvx2(block);
  return DecodeCodePageWith<Vectors::Sse2>(block);
}

uint16_t DecodeCodePageReference(ByteReader*, ProcBlock* block) {
  return DeliverLines(
      block,
      [block](LineRecord& line, PendingRun& run, uint16_t lineEnd) {
        LineDecoder<Path::Reference>(block, &run).Decode(ViewOf(line, lineEnd));
      },
      ReadLineReference);
}

}  // namespace textreader
