// The UTF-8 decoder: well-formed sequences become UTF-16 code units (a
// character beyond U+FFFF its surrogate pair), each malformed one U+FFFD,
// delivered in chunks tagged CHARSET_UTF16.
#include <string.h>

#include "decoders/byte_runs.h"
#include "decoders/decoders.h"
#include "decoders/unicode_chunk.h"
#include "decoders/utf8_two_byte.h"

// Value masks by sequence length 0 to 7, then the sequence length of each
// lead byte 0x80 to 0xFF. No lead byte has length 1; the mask for 7 is unused.
// Exported for hosts as it always was; the decoder validates by its own
// table below, and the right-to-left sample still reads by this one.
extern "C" const uint8_t TextInit[136] = {
    0x00, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00,  // masks, lengths 0-7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x80-0x8F continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x90-0x9F continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xA0-0xAF continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xB0-0xBF continuation
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xC0-0xCF two bytes
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xD0-0xDF two bytes
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 0xE0-0xEF three bytes
    4, 4, 4, 4, 4, 4, 4, 4,                          // 0xF0-0xF7 four bytes
    5, 5, 5, 5,                                      // 0xF8-0xFB five bytes
    6, 6,                                            // 0xFC-0xFD six bytes
    0, 0,                                            // 0xFE-0xFF invalid
};

namespace textreader {

namespace {

// ---------------------------------------------------------------------------
// Well-formed UTF-8: how many continuation bytes each lead byte takes, and
// the range its first continuation byte must lie in (every later one lies
// in 0x80-0xBF). The narrow first ranges rule out overlong forms (after
// 0xE0, 0xF0), surrogates (after 0xED) and values above U+10FFFF (after
// 0xF4).

struct Utf8Lead {
  uint8_t continuations;  // 0: the byte cannot lead a sequence
  uint8_t firstLow;
  uint8_t firstHigh;
};

struct Utf8LeadRow {
  uint8_t first;
  uint8_t last;
  Utf8Lead lead;
};

constexpr Utf8LeadRow UTF8_LEAD_ROWS[] = {
    {0xC2, 0xDF, {1, 0x80, 0xBF}},  // U+0080-U+07FF
    {0xE0, 0xE0, {2, 0xA0, 0xBF}},  // U+0800-U+0FFF
    {0xE1, 0xEC, {2, 0x80, 0xBF}},  // U+1000-U+CFFF
    {0xED, 0xED, {2, 0x80, 0x9F}},  // U+D000-U+D7FF, below the surrogates
    {0xEE, 0xEF, {2, 0x80, 0xBF}},  // U+E000-U+FFFF
    {0xF0, 0xF0, {3, 0x90, 0xBF}},  // U+10000-U+3FFFF
    {0xF1, 0xF3, {3, 0x80, 0xBF}},  // U+40000-U+FFFFF
    {0xF4, 0xF4, {3, 0x80, 0x8F}},  // U+100000-U+10FFFF
    // 0x80-0xC1 (continuation bytes, overlong two-byte leads) and
    // 0xF5-0xFF lead nothing.
};

struct Utf8LeadTable {
  Utf8Lead of[256];
};

constexpr Utf8LeadTable MakeUtf8LeadTable() {
  Utf8LeadTable table{};
  for (const Utf8LeadRow& row : UTF8_LEAD_ROWS) {
    for (int byte = row.first; byte <= row.last; ++byte) table.of[byte] = row.lead;
  }
  return table;
}

constexpr Utf8LeadTable UTF8_LEADS = MakeUtf8LeadTable();

constexpr uint8_t CONTINUATION_LOW = 0x80;
constexpr uint8_t CONTINUATION_HIGH = 0xBF;
constexpr uint32_t FIRST_BEYOND_BMP = 0x10000;

// Decodes the character that begins with lead (0..255), taking its
// continuation bytes from the reader: its value, or U+FFFD for a byte that
// cannot lead, a sequence that the end of the input cuts short, and one
// broken by a byte out of range, which is given back to begin the next
// character. The value of a well-formed sequence needs no further test:
// the ranges leave no overlong form and no surrogate.
uint32_t ReadCharacter(ByteReader* reader, int lead) {
  if (lead < 0x80) return static_cast<uint32_t>(lead);
  const Utf8Lead rule = UTF8_LEADS.of[lead];
  if (rule.continuations == 0) return UNIT_REPLACEMENT;
  uint32_t value = static_cast<uint32_t>(lead) & TextInit[rule.continuations + 1];
  uint8_t low = rule.firstLow;
  uint8_t high = rule.firstHigh;
  for (uint8_t taken = 0; taken < rule.continuations; ++taken) {
    const int next = ReaderNextByte(reader);
    if (next == END_OF_INPUT) return UNIT_REPLACEMENT;
    if (next < low || next > high) {
      ReaderSeek(reader, -1, SEEK_RELATIVE);
      return UNIT_REPLACEMENT;
    }
    value = value << 6 | (static_cast<uint32_t>(next) & 0x3F);
    low = CONTINUATION_LOW;
    high = CONTINUATION_HIGH;
  }
  return value;
}

constexpr uint16_t HighSurrogateOf(uint32_t character) {
  return static_cast<uint16_t>(0xD800 + ((character - FIRST_BEYOND_BMP) >> 10));
}
constexpr uint16_t LowSurrogateOf(uint32_t character) {
  return static_cast<uint16_t>(0xDC00 + (character & 0x3FF));
}

// A character beyond U+FFFF takes four bytes.
constexpr int32_t FOUR_BYTE_SEQUENCE = 4;

bool IsThreeByteLead(uint8_t byte) { return (byte & 0xF0) == 0xE0; }

// The value of the three bytes at in, taken as lead and two continuation
// bytes whatever they are: only meaningful once they are known to be.
uint16_t ThreeByteUnit(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] & TextInit[3]) << 12 | (in[1] & 0x3F) << 6 | (in[2] & 0x3F));
}

// Below 0x40 exactly when every byte ORed in, XORed with 0x80, is a
// continuation byte 0x80-0xBF.
unsigned NotContinuationBits(uint8_t byte) { return byte ^ 0x80u; }
bool AreContinuations(unsigned bits) { return bits < 0x40; }

// U+202A to U+D7FF, where nearly all three-byte text lies, holds no unit
// with a rule of its own and no value that an overlong form or a surrogate
// gives: with well-formed continuation bytes one unsigned compare passes
// it, the rest get the full test.
constexpr uint16_t PLAIN_THREE_BYTE_FIRST = UNIT_PARAGRAPH_SEPARATOR + 1;
constexpr uint16_t PLAIN_THREE_BYTE_SPAN = 0xD800 - PLAIN_THREE_BYTE_FIRST;

bool InPlainThreeByteRange(uint16_t unit) {
  return static_cast<uint16_t>(unit - PLAIN_THREE_BYTE_FIRST) < PLAIN_THREE_BYTE_SPAN;
}

// The full test of a three-byte sequence with well-formed continuation
// bytes: not overlong, no surrogate, no unit with a rule of its own.
bool IsPlainThreeByteUnit(uint16_t unit) {
  return unit >= 0x0800 && (unit & 0xF800) != 0xD800 && (unit & 0xFFFE) != UNIT_LINE_SEPARATOR &&
         unit != UNIT_BYTE_ORDER_MARK;
}

// The tests above for two sequences at once, with one branch for both.
bool BothThreeByteLeads(uint8_t first, uint8_t second) {
  return (static_cast<unsigned>(IsThreeByteLead(first)) & IsThreeByteLead(second)) != 0;
}
bool BothPlainThreeByteSequences(const uint8_t* in, uint16_t first, uint16_t second) {
  const unsigned continuations = NotContinuationBits(in[1]) | NotContinuationBits(in[2]) |
                                 NotContinuationBits(in[4]) | NotContinuationBits(in[5]);
  return (static_cast<unsigned>(AreContinuations(continuations)) &
          InPlainThreeByteRange(first) & InPlainThreeByteRange(second)) != 0;
}

// Windows of 64 bytes of plain ASCII mixed with two-byte sequences (the
// letters of Cyrillic, Greek, Hebrew, Arabic and accented Latin text), with
// three-byte ones (East Asian text), or with both (Vietnamese), decoded with
// AVX2 in one pass: every byte is classed at once, the window is cut at the
// first byte that does not fit (anything else, a sequence not laid out as a
// lead and its continuation bytes, a unit with a rule of its own), and the
// unit of each character that starts before the cut is gathered to the
// output. Unlike the branchy loops below, which do the rest, nothing in it
// waits on a branch that text makes unpredictable. A window of each kind
// leaves out the work of the sequences it does not take: a lead of the
// other length cuts it, and the window of both kinds takes over.
constexpr size_t WINDOW_BYTES = 64;
// A window reads the two bytes after it (the last sequence's continuation
// bytes) and stores whole groups of 8 units, up to 64 units from out.
constexpr size_t WINDOW_READ = WINDOW_BYTES + 2;
constexpr size_t WINDOW_ROOM = 64;

struct WindowTaken {
  uint32_t units;
  // Nothing in the window cut it short: it took wholeBytes (64, or 62 or 63
  // before a lead whose sequence ends beyond it) and the next one may
  // follow. Else it took cutBytes and the next byte is left to the caller.
  bool whole;
  uint32_t wholeBytes;
  uint32_t cutBytes;
};

// The 16-bit unit of the character that would start at each of the 32
// bytes from in, as four groups of 8 units: the byte itself below 0x80, the
// value of a two-byte sequence after a lead below 0xE0, else that of a
// three-byte sequence. Leads of a length the window does not take are given
// the unit of the other length. The high and low bytes of the units are
// made for all 32 places at once and interleaved into units at the end;
// shifts move 16-bit lanes, so each result is masked to the bits of its own
// byte.
struct UnitGroups {
  __m128i group[4];
};

template <bool twoByte, bool threeByte>
[[gnu::target("avx2")]] inline UnitGroups UnitsOfStarts(const uint8_t* in) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i secondLow = _mm256_and_si256(second, _mm256_set1_epi8(0x3F));
  __m256i high;
  __m256i low;
  if constexpr (threeByte) {
    // Lead 1110aaaa, then 10bbbbcc, 10dddddd: high aaaabbbb, low ccdddddd.
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2));
    high = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(first, 4), _mm256_set1_epi8(static_cast<char>(0xF0))),
        _mm256_and_si256(_mm256_srli_epi16(second, 2), _mm256_set1_epi8(0x0F)));
    low = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(second, 6), _mm256_set1_epi8(static_cast<char>(0xC0))),
        _mm256_and_si256(third, _mm256_set1_epi8(0x3F)));
  }
  if constexpr (twoByte) {
    // Lead 110aaabb, then 10cccccc: high 00000aaa, low bbcccccc.
    const __m256i twoHigh =
        _mm256_and_si256(_mm256_srli_epi16(first, 2), _mm256_set1_epi8(0x07));
    const __m256i twoLow = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(first, 6), _mm256_set1_epi8(static_cast<char>(0xC0))),
        secondLow);
    if constexpr (threeByte) {
      // Leads from 0xE0 up, as signed bytes above -0x21.
      const __m256i isThree = _mm256_cmpgt_epi8(first, _mm256_set1_epi8(-0x21));
      high = _mm256_blendv_epi8(twoHigh, high, isThree);
      low = _mm256_blendv_epi8(twoLow, low, isThree);
    } else {
      high = twoHigh;
      low = twoLow;
    }
  }
  // ASCII: high 0, low the byte; the sign bit of the first byte tells.
  high = _mm256_blendv_epi8(zero, high, first);
  low = _mm256_blendv_epi8(first, low, first);
  const __m256i units0to7and16to23 = _mm256_unpacklo_epi8(low, high);
  const __m256i units8to15and24to31 = _mm256_unpackhi_epi8(low, high);
  return {{_mm256_castsi256_si128(units0to7and16to23), _mm256_castsi256_si128(units8to15and24to31),
           _mm256_extracti128_si256(units0to7and16to23, 1),
           _mm256_extracti128_si256(units8to15and24to31, 1)}};
}

// 0xFF in each lane whose byte is eq, 0 in the others.
[[gnu::target("avx2")]] inline __m256i BytesEqual(__m256i bytes, uint8_t eq) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(eq)));
}

// The three-byte sequences that the full rules take apart, by their bytes
// (lead, second, third at each place), where their continuation bytes are
// in 0x80-0xBF: overlong forms (0xE0 before 0x80-0x9F), surrogates (0xED
// before 0xA0-0xBF), U+2028, U+2029 and U+FEFF.
[[gnu::target("avx2")]] inline unsigned SequencesWithRules(__m256i lead, __m256i second,
                                                           __m256i third) {
  // By the lead's low four bits: the second byte must be at least 0xA0
  // after 0xE0, and after 0xED, with its bit 0x20 flipped, too (0x80-0x9F
  // become 0xA0-0xBF); 0x80 elsewhere, which every continuation byte is.
  // As signed bytes 0x80-0xBF compare in order.
  constexpr char A0 = static_cast<char>(0xA0);
  constexpr char ANY = static_cast<char>(0x80);
  const __m256i lowNibble = _mm256_and_si256(lead, _mm256_set1_epi8(0x0F));
  const __m128i flipByNibble = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0);
  const __m128i leastByNibble = _mm_setr_epi8(A0, ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY,
                                              ANY, ANY, A0, ANY, ANY);
  const __m256i flip = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(flipByNibble), lowNibble);
  const __m256i least = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(leastByNibble), lowNibble);
  const __m256i overlongOrSurrogate = _mm256_cmpgt_epi8(least, _mm256_xor_si256(second, flip));
  const __m256i separator = _mm256_and_si256(
      _mm256_and_si256(BytesEqual(lead, 0xE2), BytesEqual(second, 0x80)),
      BytesEqual(_mm256_and_si256(third, _mm256_set1_epi8(static_cast<char>(0xFE))), 0xA8));
  const __m256i byteOrderMark = _mm256_and_si256(
      _mm256_and_si256(BytesEqual(lead, 0xEF), BytesEqual(second, 0xBB)), BytesEqual(third, 0xBF));
  return static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_or_si256(overlongOrSurrogate, _mm256_or_si256(separator, byteOrderMark))));
}

// SequencesWithRules for the 64 bytes at in.
[[gnu::target("avx2")]] inline uint64_t SequencesWithRulesOf64(const uint8_t* in) {
  uint64_t rules = 0;
  for (unsigned half = 0; half < 2; ++half) {
    const uint8_t* const at = in + 32 * half;
    const __m256i lead = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    rules |= uint64_t{SequencesWithRules(lead, second, third)} << (32 * half);
  }
  return rules;
}

// The classes of 64 bytes, bit k for byte k.
struct WindowClasses {
  uint64_t ascii;          // plain ASCII: everything below 0x80 but tab, LF and CR
  uint64_t twoByteLeads;   // 0xC2-0xDF, where the window takes them
  uint64_t threeByteLeads; // 0xE0-0xEF, where the window takes them
  uint64_t continuations;  // 0x80-0xBF
  uint64_t withRules;      // three-byte leads of a sequence with a rule of its own
};

template <bool twoByte, bool threeByte>
[[gnu::target("avx2")]] inline WindowClasses ClassesOf(const uint8_t* in) {
  WindowClasses classes{0, 0, 0, 0, 0};
  for (unsigned half = 0; half < 2; ++half) {
    const uint8_t* const at = in + 32 * half;
    const unsigned shift = 32 * half;
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    classes.ascii |= uint64_t{static_cast<uint32_t>(~Utf8PlainAscii::Stops32(bytes))} << shift;
    classes.continuations |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(
                                 _mm256_cmpgt_epi8(_mm256_set1_epi8(-0x40), bytes)))}
                             << shift;
    if constexpr (twoByte) {
      classes.twoByteLeads |=
          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(BytesInRange32(bytes, 0xC2, 0xDF)))}
          << shift;
    }
    if constexpr (threeByte) {
      const uint32_t leads =
          static_cast<uint32_t>(_mm256_movemask_epi8(BytesInRange32(bytes, 0xE0, 0xEF)));
      classes.threeByteLeads |= uint64_t{leads} << shift;
      // Only the leads 0xE0, 0xE2, 0xED and 0xEF begin a sequence with a
      // rule of its own, by their low four bits 0, 2, D and F.
      constexpr char Y = static_cast<char>(0xFF);
      const __m256i ruleNibbles = _mm256_setr_epi8(Y, 0, Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Y, 0, Y,
                                                   Y, 0, Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Y, 0, Y);
      const __m256i candidates = _mm256_shuffle_epi8(
          ruleNibbles, _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F)));
      classes.withRules |=
          uint64_t{leads & static_cast<uint32_t>(_mm256_movemask_epi8(candidates))} << shift;
    }
  }
  // Where leads that may begin such a sequence stand, the full test of them
  // (rare in most text, where this branch stays predictable).
  if constexpr (threeByte) {
    if (classes.withRules != 0) classes.withRules &= SequencesWithRulesOf64(in);
  }
  return classes;
}

// Decodes the characters of the window in[0..64) up to its cut into out
// (WINDOW_READ bytes readable at in, WINDOW_ROOM units writable at out); in
// must be where a character starts.
template <bool twoByte, bool threeByte>
[[gnu::target("avx2")]] inline WindowTaken DecodeWindow(const uint8_t* in, uint16_t* out) {
  const WindowClasses c = ClassesOf<twoByte, threeByte>(in);
  // Where the window goes wrong: a byte of no class here, a continuation
  // byte where none belongs or none where one does, a sequence with a rule
  // of its own.
  const uint64_t wrong =
      ~(c.ascii | c.twoByteLeads | c.threeByteLeads | c.continuations) |
      (c.continuations ^ (c.twoByteLeads << 1 | c.threeByteLeads << 1 | c.threeByteLeads << 2)) |
      c.withRules;
  // A lead whose sequence ends beyond the window cuts the window too, but
  // the next window starts with it.
  constexpr uint64_t LAST_TWO = uint64_t{3} << 62;
  constexpr uint64_t LAST = uint64_t{1} << 63;
  const uint64_t tailCut = (c.threeByteLeads & LAST_TWO) | (c.twoByteLeads & LAST);
  const uint64_t cuts = wrong | tailCut;
  // The bits below the first cut; all of them without one.
  const uint64_t beforeCut = (cuts - 1) & ~cuts;
  // The characters that start before the cut and end before it too: a lead
  // right before the cut has a continuation byte missing there.
  const uint64_t starts = (c.ascii & beforeCut) | (c.twoByteLeads & beforeCut >> 1) |
                          (c.threeByteLeads & beforeCut >> 2);
  if (starts == 0) return {0, false, 0, 0};
  // The masks of the groups of 8 bytes, read back one byte each.
  uint8_t groupStarts[8];
  memcpy(groupStarts, &starts, sizeof groupStarts);
  uint32_t units = 0;
  // Both halves, even where the window ends early at a line end: a loop
  // that stopped at the last start would wait on a branch that the text
  // decides.
  for (unsigned half = 0; half < 2; ++half) {
    const UnitGroups unitsOfStarts = UnitsOfStarts<twoByte, threeByte>(in + 32 * half);
    for (unsigned group = 0; group < 4; ++group) {
      const unsigned mask = groupStarts[4 * half + group];
      const __m128i gather =
          _mm_load_si128(reinterpret_cast<const __m128i*>(LANE_GATHER.index[mask]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + units),
                       _mm_shuffle_epi8(unitsOfStarts.group[group], gather));
      units += LANE_GATHER.count[mask];
    }
  }
  // A whole window ends at its tail cut, found from its leads alone: the
  // next window, which starts there, need not wait for the other tests.
  const uint32_t wholeBytes =
      tailCut == 0 ? 64 : static_cast<uint32_t>(__builtin_ctzll(tailCut));
  const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(starts));
  const uint32_t cutBytes = last + 1 + static_cast<uint32_t>(c.threeByteLeads >> last & 1) * 2 +
                            static_cast<uint32_t>(c.twoByteLeads >> last & 1);
  return {units, wrong == 0, wholeBytes, cutBytes};
}

// Where a run of windows stopped.
struct WindowsTaken {
  const uint8_t* in;
  uint16_t* out;
  bool otherLead;  // at a lead of the length the windows did not take
};

// Windows of one kind from in while WINDOW_READ bytes lie before end and
// WINDOW_ROOM units before limit, up to the first cut.
template <bool twoByte, bool threeByte>
[[gnu::target("avx2")]] inline WindowsTaken TakeWindowsOf(const uint8_t* in, const uint8_t* end,
                                                         uint16_t* out, uint16_t* limit) {
  while (static_cast<size_t>(end - in) >= WINDOW_READ &&
         static_cast<size_t>(limit - out) >= WINDOW_ROOM) {
    const WindowTaken taken = DecodeWindow<twoByte, threeByte>(in, out);
    out += taken.units;
    if (taken.whole) {
      in += taken.wholeBytes;
      continue;
    }
    in += taken.cutBytes;
    bool otherLead = false;
    if constexpr (!twoByte) otherLead = IsTwoByteLead(*in);
    if constexpr (!threeByte) otherLead = IsThreeByteLead(*in);
    return {in, out, otherLead};
  }
  return {in, out, false};
}

// The windows from in, a two- or three-byte lead: of its length, then of
// both once a lead of the other length has cut them. *bothLengths is set
// then, and keeps the windows of both from the start for the rest of the
// call: text that mixes the two lengths mixes them on most lines.
[[gnu::target("avx2")]] inline WindowsTaken TakeWindows(const uint8_t* in, const uint8_t* end,
                                                       uint16_t* out, uint16_t* limit,
                                                       bool* bothLengths) {
  if (*bothLengths) return TakeWindowsOf<true, true>(in, end, out, limit);
  WindowsTaken taken = IsThreeByteLead(*in) ? TakeWindowsOf<false, true>(in, end, out, limit)
                                            : TakeWindowsOf<true, false>(in, end, out, limit);
  if (taken.otherLead) {
    *bothLengths = true;
    taken = TakeWindowsOf<true, true>(taken.in, end, taken.out, limit);
  }
  return taken;
}

// The fast path: decodes the plain characters that lie whole in the
// reader's buffer straight into the chunk, runs of ASCII sixteen or 32
// bytes at a time, well-formed two- and three-byte sequences in windows
// with AVX2 and one by one without the reader. It stops before the first character that needs the full rules
// (tab, line end, separator, byte-order mark, a four-byte sequence, a
// malformed one, one that reaches beyond the buffer) and when the chunk's
// room or the buffer runs out. Each stored character is appended and counted exactly as the
// byte-by-byte path appends it, so the two deliver the same calls.
// Returns the number of units stored.
// *bothLengths: see TakeWindows.
template <Vectors vectors>
uint16_t StorePlainCharacters(ByteReader* reader, UnicodeChunk& chunk, bool* bothLengths) {
  const uint8_t* const start = ReaderCursor(reader);
  const uint8_t* const end = start + ReaderBuffered(reader);
  uint16_t* const first = chunk.Space();
  uint16_t* const limit = first + chunk.Room();
  const uint8_t* in = start;
  uint16_t* out = first;
  while (out < limit && in < end) {
    const uint8_t lead = *in;
    if (lead < 0x80) {
      const size_t room = static_cast<size_t>(limit - out);
      const size_t left = static_cast<size_t>(end - in);
      const size_t stored =
          WidenPlain<Utf8PlainAscii, vectors>(in, left < room ? left : room, out);
      if (stored == 0) break;  // a tab, LF or CR
      in += stored;
      out += stored;
      // The scan stopped at a tab, LF or CR unless it ran out of room or bytes.
      if (in < end && out < limit && *in < 0x80) break;
      continue;
    }
    if constexpr (vectors == Vectors::Avx2) {
      if (IsTwoByteLead(lead) || IsThreeByteLead(lead)) {
        const WindowsTaken taken = TakeWindows(in, end, out, limit, bothLengths);
        if (taken.out != out) {
          in = taken.in;
          out = taken.out;
          continue;
        }
      }
    }
    if (IsThreeByteLead(lead)) {
      // Three-byte sequences, the bulk of East Asian text, in a loop of
      // their own whose branches stay predictable; the few plain ASCII
      // characters among them (digits, Latin letters) are taken in the same
      // loop, so they do not break it off. A malformed sequence, a
      // separator or a byte-order mark is left to the full rules.
      const uint8_t* const start3 = in;
      // Each turn stores one unit and takes one to three bytes, so no more
      // units than bytes: a bound on the bytes keeps the room as well. A
      // sequence that starts below end - 2 lies whole in the buffer.
      const size_t room = static_cast<size_t>(limit - out);
      const size_t bytes = static_cast<size_t>(end - in);
      const size_t starts = bytes > 2 ? bytes - 2 : 0;
      const uint8_t* const stop = in + (starts < room ? starts : room);
      while (in < stop) {
        // Two sequences a turn while both are three bytes long, well formed,
        // with units in the plain range, tested together with one branch.
        // The second one starting before stop lies whole and has its room,
        // as above.
        if (stop - in > 3 && BothThreeByteLeads(in[0], in[3])) {
          const uint16_t unit0 = ThreeByteUnit(in);
          const uint16_t unit1 = ThreeByteUnit(in + 3);
          if (BothPlainThreeByteSequences(in, unit0, unit1)) {
            out[0] = unit0;
            out[1] = unit1;
            out += 2;
            in += 6;
            continue;
          }
        }
        const uint8_t first = in[0];
        if (first < 0x80) {
          if (!Utf8PlainAscii::IsPlain(first)) break;
          *out++ = first;
          ++in;
          continue;
        }
        if (!IsThreeByteLead(first)) break;
        const uint16_t unit = ThreeByteUnit(in);
        const bool wellFormed =
            AreContinuations(NotContinuationBits(in[1]) | NotContinuationBits(in[2]));
        if (!wellFormed || (!InPlainThreeByteRange(unit) && !IsPlainThreeByteUnit(unit))) break;
        *out++ = unit;
        in += 3;
      }
      if (in == start3) break;
      continue;
    }
    if (IsTwoByteLead(lead)) {
      // Two-byte text with its ASCII spaces and marks, one by one.
      const size_t room = static_cast<size_t>(limit - out);
      size_t stored = 0;
      // A character that starts before the last byte lies whole.
      const size_t taken = StoreTwoByteText(in, end - 1, out, room, &stored);
      if (taken != 0) {
        in += taken;
        out += stored;
        continue;
      }
    }
    // A two-byte lead without its continuation byte in the buffer, and every
    // other byte, is left to the full rules.
    break;
  }
  ReaderSkip(reader, static_cast<uint32_t>(in - start));
  const uint16_t stored = static_cast<uint16_t>(out - first);
  chunk.Appended(stored);
  return stored;
}

// The line-end byte that completes a pair after unit (LF after CR, CR after
// LF), or a value no byte has.
uint16_t PairedLineEnd(uint16_t unit) {
  return unit == UNIT_CR ? UNIT_LF : unit == UNIT_LF ? UNIT_CR : 0x100;
}

// How a CR or LF byte at the reader's cursor goes in a document whose line
// ends are folded: it completes a pair with the unit before it (CR LF or
// LF CR) and is swallowed, or it ends the paragraph.
enum class FoldedLineEnd { NotThere, Swallowed, EndsParagraph };

// Takes the line-end byte that the fast path stopped at, as the full rules
// take it, without decoding a sequence; anything else stays for the rules.
FoldedLineEnd TakeFoldedLineEnd(ByteReader* reader, uint16_t previous, uint16_t* unit) {
  if (ReaderBuffered(reader) == 0) return FoldedLineEnd::NotThere;
  const uint8_t byte = *ReaderCursor(reader);
  if (byte != UNIT_LF && byte != UNIT_CR) return FoldedLineEnd::NotThere;
  ReaderSkip(reader, 1);
  *unit = byte;
  const uint16_t pairedWith = byte == UNIT_LF ? UNIT_CR : UNIT_LF;
  return previous == pairedWith ? FoldedLineEnd::Swallowed : FoldedLineEnd::EndsParagraph;
}

// The commonest chunk of a document whose line ends are folded, taken in
// one scan: plain ASCII from the chunk's start up to a CR or LF in the
// reader's buffer, which ends the paragraph as the full rules end it. The
// second byte of a pair that ended the last chunk is swallowed first, as
// they swallow it. Returns the line end, the chunk's carryChar. Where the
// scan stops at anything else (the end of the buffer or of the room, a tab,
// a byte beyond ASCII), what it took stays taken, as the full rules would
// take it, and it returns 0 with previous set as they would leave it: the
// chunk may then have reached its limit.
template <Vectors vectors>
uint16_t TakePlainAsciiLine(ByteReader* reader, UnicodeChunk& chunk, uint16_t* previous) {
  const uint8_t* const in = ReaderCursor(reader);
  const size_t buffered = ReaderBuffered(reader);
  if (buffered == 0) return 0;
  const size_t swallowed = in[0] == PairedLineEnd(*previous) ? 1 : 0;
  const size_t left = buffered - swallowed;
  const size_t room = chunk.Room();
  const size_t count = left < room ? left : room;
  // A line that begins beyond ASCII is left to the loop without a scan.
  uint16_t* const out = chunk.Space();
  size_t plain = 0;
  if (count != 0 && in[swallowed] < 0x80) {
    if constexpr (vectors == Vectors::Avx2) {
      plain = WidenPlainLineAvx2<Utf8PlainAscii>(in + swallowed, count, out);
    } else {
      plain = WidenPlain<Utf8PlainAscii, vectors>(in + swallowed, count, out);
    }
  }
  const uint8_t stop = plain < count ? in[swallowed + plain] : 0;
  // No plain byte pairs with a line end, and a pair with previous was
  // swallowed: the line end stands alone.
  const bool lineEnd = stop == UNIT_LF || stop == UNIT_CR;
  ReaderSkip(reader, static_cast<uint32_t>(swallowed + plain + (lineEnd ? 1 : 0)));
  chunk.Appended(static_cast<uint16_t>(plain));
  if (lineEnd) return stop;
  // A swallowed byte leaves no previous character; a stored one is it.
  if (plain != 0) {
    *previous = chunk.LastWaiting();
  } else if (swallowed != 0) {
    *previous = 0;
  }
  return 0;
}

// Whole chunks of a document whose line ends are folded, each a line of
// plain ASCII up to a CR or LF in the reader's buffer: what TakePlainAsciiLine
// and the chunk's end do for such a line, in one loop that keeps its state
// in registers. chunk has begun, empty, and previous is its previous
// character. Returns true when the host answered STATUS_STOP. Returns false
// at the first chunk that is no such line, with what the scan took of it
// taken as TakePlainAsciiLine takes it and previous set as it leaves it:
// TakePlainAsciiLine then takes nothing more.
template <Vectors vectors>
bool DeliverPlainAsciiLines(ByteReader* reader, ProcBlock* block, UnicodeChunk& chunk,
                            uint16_t* previous) {
  // What an empty chunk has room for.
  constexpr size_t ROOM = UNICODE_MAX_CHARS + 1;
  // A line that begins beyond ASCII goes to the chunk's decoding at once.
  if (ReaderBuffered(reader) == 0 || *ReaderCursor(reader) >= 0x80) return false;
  uint16_t* const units = chunk.Space();
  uint16_t carried = *previous;
  // The byte that would complete a pair with the carried character.
  uint16_t paired = PairedLineEnd(carried);
  for (;;) {
    const uint8_t* const in = ReaderCursor(reader);
    const size_t buffered = ReaderBuffered(reader);
    if (buffered == 0) break;
    const size_t swallowed = in[0] == paired ? 1 : 0;
    const size_t left = buffered - swallowed;
    // A line that begins beyond ASCII, after a swallowed byte or not.
    if (left == 0 || in[swallowed] >= 0x80) break;
    const size_t count = left < ROOM ? left : ROOM;
    size_t plain;
    if constexpr (vectors == Vectors::Avx2) {
      plain = WidenPlainLineAvx2<Utf8PlainAscii>(in + swallowed, count, units);
    } else {
      plain = WidenPlain<Utf8PlainAscii, vectors>(in + swallowed, count, units);
    }
    // No plain byte pairs with a line end, and a pair with the carried
    // character was swallowed: the line end stands alone.
    const uint8_t stop = plain < count ? in[swallowed + plain] : 0;
    if (stop != UNIT_LF && stop != UNIT_CR) {
      // The scan stopped at the end of the buffer or of the room, or at a
      // byte of the full rules: the chunk goes on from there.
      ReaderSkip(reader, static_cast<uint32_t>(swallowed + plain));
      chunk.Appended(static_cast<uint16_t>(plain));
      if (plain != 0) {
        carried = chunk.LastWaiting();
      } else if (swallowed != 0) {
        carried = 0;  // a swallowed byte leaves no previous character
      }
      break;
    }
    ReaderSkip(reader, static_cast<uint32_t>(swallowed + plain + 1));
    if (plain != 0) EmitTextRun(block, units, static_cast<uint16_t>(plain), CHARSET_UTF16);
    block->state.carryChar = stop;
    if (EmitBreak(block, BREAK_PARAGRAPH)) return true;
    carried = stop;
    paired = stop ^ (UNIT_LF ^ UNIT_CR);
  }
  *previous = carried;
  return false;
}

// The rest of a line that TakePlainAsciiLine left at a two- or three-byte
// lead, in windows up to the CR or LF that ends it, which ends the paragraph
// as the full rules end it: a plain character stands before it, so it pairs
// with nothing. Returns that line end, the chunk's carryChar. Where the
// windows stop at anything else, or store nothing, what they took stays
// taken and it returns 0 with previous set as the full rules would leave
// it: the chunk may then have reached its limit.
[[gnu::target("avx2")]] uint16_t TakeWindowedLine(ByteReader* reader, UnicodeChunk& chunk,
                                                  uint16_t* previous, bool* bothLengths) {
  const uint8_t* const start = ReaderCursor(reader);
  const uint32_t buffered = ReaderBuffered(reader);
  if (buffered < WINDOW_READ || !(IsTwoByteLead(*start) || IsThreeByteLead(*start))) return 0;
  uint16_t* const first = chunk.Space();
  uint16_t* const limit = first + chunk.Room();
  const WindowsTaken taken = TakeWindows(start, start + buffered, first, limit, bothLengths);
  if (taken.out == first) return 0;
  // The windows stop at least WINDOW_READ - WINDOW_BYTES bytes before the
  // end, so the byte at the cut is there; a chunk that has reached its
  // limit ends before it.
  const uint8_t stop = *taken.in;
  const bool lineEnd = taken.out != limit && (stop == UNIT_LF || stop == UNIT_CR);
  ReaderSkip(reader, static_cast<uint32_t>(taken.in - start) + (lineEnd ? 1 : 0));
  chunk.Appended(static_cast<uint16_t>(taken.out - first));
  if (lineEnd) return stop;
  *previous = chunk.LastWaiting();
  return 0;
}

enum class Path { Fast, Reference };

template <Path path, Vectors vectors = Vectors::Sse2>
uint16_t DecodeUtf8With(ByteReader* reader, ProcBlock* block) {
  const bool folding = block->state.crlfFolding != 0;  // read once per call
  bool bothLengths = false;  // see TakeWindows
  auto wholeLines = [reader, block, folding](UnicodeChunk& chunk, uint16_t* previous) {
    if constexpr (path == Path::Fast) {
      return folding && DeliverPlainAsciiLines<vectors>(reader, block, chunk, previous);
    } else {
      (void)reader, (void)block, (void)folding, (void)chunk, (void)previous;  // fast path only
      return false;
    }
  };
  return DeliverUnicodeChunks(block, [reader, folding, &bothLengths](UnicodeChunk& chunk,
                                                                     uint16_t previous) {
    (void)bothLengths;  // only the fast path has windows
    if constexpr (path == Path::Fast) {
      if (folding) {
        // The whole-line step may have filled the chunk (it adds no tabs).
        if (chunk.counted() > UNICODE_MAX_CHARS) return ChunkEnd{BREAK_CHUNK, previous};
        // A line that begins beyond ASCII goes to the windows at once: the
        // ASCII scan would take nothing of it. The second byte of a pair
        // that ended the last chunk before it is swallowed first, as the
        // full rules swallow it.
        bool beyondAscii = false;
        if constexpr (vectors == Vectors::Avx2) {
          const uint8_t* const cursor = ReaderCursor(reader);
          const uint32_t buffered = ReaderBuffered(reader);
          if (buffered != 0 && cursor[0] >= 0x80) {
            beyondAscii = true;
          } else if (buffered >= 2 && cursor[1] >= 0x80 && cursor[0] == PairedLineEnd(previous)) {
            ReaderSkip(reader, 1);
            previous = 0;
            beyondAscii = true;
          }
        }
        uint16_t lineEnd = 0;
        if (!beyondAscii) {
          lineEnd = TakePlainAsciiLine<vectors>(reader, chunk, &previous);
          if (lineEnd != 0) return ChunkEnd{BREAK_PARAGRAPH, lineEnd};
          if (chunk.LimitReached()) return ChunkEnd{BREAK_CHUNK, previous};
        }
        if constexpr (vectors == Vectors::Avx2) {
          lineEnd = TakeWindowedLine(reader, chunk, &previous, &bothLengths);
          if (lineEnd != 0) return ChunkEnd{BREAK_PARAGRAPH, lineEnd};
          if (chunk.LimitReached()) return ChunkEnd{BREAK_CHUNK, previous};
        }
      }
    }
    for (;;) {
      if constexpr (path == Path::Fast) {
        if (StorePlainCharacters<vectors>(reader, chunk, &bothLengths) != 0) {
          previous = chunk.LastWaiting();
          if (chunk.LimitReached()) return ChunkEnd{BREAK_CHUNK, previous};
        }
        // Most plain runs stop at a line end: taken here, as the switch
        // below takes it (neither appends, so no limit can be reached).
        uint16_t lineEnd = 0;
        if (folding) {
          switch (TakeFoldedLineEnd(reader, previous, &lineEnd)) {
            case FoldedLineEnd::EndsParagraph: return ChunkEnd{BREAK_PARAGRAPH, lineEnd};
            case FoldedLineEnd::Swallowed: previous = 0; continue;
            case FoldedLineEnd::NotThere: break;
          }
        }
      }
      const int lead = ReaderNextByte(reader);
      if (lead == END_OF_INPUT) return ChunkEnd{BREAK_END, previous};
      const uint32_t character = ReadCharacter(reader, lead);
      if (character >= FIRST_BEYOND_BMP) {
        if (!chunk.HasRoomForPair()) {
          // The next chunk reads the four bytes again and begins with them.
          ReaderSeek(reader, -FOUR_BYTE_SEQUENCE, SEEK_RELATIVE);
          return ChunkEnd{BREAK_CHUNK, chunk.CarryBeforePair(previous)};
        }
        // Two counted units at a count of 2045 or less reach no limit.
        chunk.AppendPair(HighSurrogateOf(character), LowSurrogateOf(character));
        previous = LowSurrogateOf(character);
        continue;
      }
      const uint16_t unit = static_cast<uint16_t>(character);
      uint16_t next = unit;  // the previous character for the one after
      bool paragraphEnd = false;
      switch (unit) {
        case UNIT_CR:
          if (folding && previous == UNIT_LF) {
            next = 0;
          } else {
            paragraphEnd = true;
          }
          break;
        case UNIT_LF:
          if (!folding) {
            chunk.LineBreak();
          } else if (previous == UNIT_CR) {
            next = 0;
          } else {
            paragraphEnd = true;
          }
          break;
        case UNIT_PARAGRAPH_SEPARATOR: paragraphEnd = true; break;
        case UNIT_LINE_SEPARATOR: chunk.LineBreak(); break;
        case UNIT_TAB: chunk.Tab(); break;
        case UNIT_BYTE_ORDER_MARK: break;
        default: chunk.Append(unit); break;
      }
      if (chunk.LimitReached()) return ChunkEnd{BREAK_CHUNK, next};
      if (paragraphEnd) return ChunkEnd{BREAK_PARAGRAPH, unit};
      previous = next;
    }
  }, wholeLines);
}

// The fast path with every call inlined into one function compiled for AVX2.
[[gnu::target("avx2"), gnu::flatten]] uint16_t DecodeUtf8Avx2(ByteReader* reader,
                                                               ProcBlock* block) {
  return DecodeUtf8With<Path::Fast, Vectors::Avx2>(reader, block);
}

}  // namespace

uint16_t DecodeUtf8(ByteReader* reader, ProcBlock* block) {
  if (reader->avx2) return DecodeUtf8Avx2(reader, block);
  return DecodeUtf8With<Path::Fast>(reader, block);
}

uint16_t DecodeUtf8Reference(ByteReader* reader, ProcBlock* block) {
  return DecodeUtf8With<Path::Reference>(reader, block);
}

}  // namespace textreader
