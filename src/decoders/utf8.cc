// The UTF-8 decoder: each sequence becomes one UTF-16 code unit (characters
// beyond U+FFFF become U+FFFD), delivered in chunks tagged CHARSET_UTF16.
#include "boundary/output_calls.h"
#include "decoders/decoders.h"
#include "decoders/unicode_units.h"
#include "decoders/utf8_sequence.h"

// Value masks by sequence length 0 to 7, then the sequence length of each
// lead byte 0x80 to 0xFF. No lead byte has length 1; the mask for 7 is unused.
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

// The code unit for one sequence. Sequences of four to six bytes, beyond
// what one unit holds, give U+FFFD; so does a sequence cut short by the end
// of the input, so that its bytes are not lost without a trace.
uint16_t UnitOf(const Utf8Sequence& sequence) {
  if (sequence.length > 3 || sequence.cutShort) return UNIT_REPLACEMENT;
  return static_cast<uint16_t>(sequence.value);
}

}  // namespace

uint16_t DecodeUtf8(ByteReader* reader, ProcBlock* block) {
  StreamState& state = block->state;
  const bool folding = state.crlfFolding != 0;
  uint16_t units[MAX_RUN_CODES];

  for (;;) {
    uint16_t waiting = 0;
    uint16_t tabs = 0;
    uint16_t counted = 0;
    uint16_t previous = state.carryChar;
    uint16_t breakType;
    uint16_t carry;

    for (;;) {
      const int lead = ReaderNextByte(reader);
      if (lead == END_OF_INPUT) {
        breakType = BREAK_END;
        carry = previous;
        break;
      }
      const uint16_t unit = UnitOf(ReadUtf8Sequence(reader, lead));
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
            FlushTextRun(block, units, &waiting, CHARSET_UTF16);
            EmitSpecialChar(block, SPECIAL_LINE_BREAK);
            ++counted;
          } else if (previous == UNIT_CR) {
            next = 0;
          } else {
            paragraphEnd = true;
          }
          break;
        case UNIT_PARAGRAPH_SEPARATOR:
          paragraphEnd = true;
          break;
        case UNIT_LINE_SEPARATOR:
          FlushTextRun(block, units, &waiting, CHARSET_UTF16);
          EmitSpecialChar(block, SPECIAL_LINE_BREAK);
          ++counted;
          break;
        case UNIT_TAB:
          FlushTextRun(block, units, &waiting, CHARSET_UTF16);
          EmitSpecialChar(block, SPECIAL_TAB);
          ++tabs;
          ++counted;
          break;
        case UNIT_BYTE_ORDER_MARK:
          break;
        default:
          units[waiting++] = unit;
          ++counted;
          break;
      }
      if (tabs > UNICODE_MAX_TABS || counted > UNICODE_MAX_CHARS) {
        breakType = BREAK_CHUNK;
        carry = next;
        break;
      }
      if (paragraphEnd) {
        breakType = BREAK_PARAGRAPH;
        carry = unit;
        break;
      }
      previous = next;
    }

    FlushTextRun(block, units, &waiting, CHARSET_UTF16);
    state.carryChar = carry;
    if (EmitBreak(block, breakType)) return 0;
  }
}

}  // namespace textreader
