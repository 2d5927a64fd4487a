// The UTF-8 decoder: each sequence becomes one UTF-16 code unit (characters
// beyond U+FFFF become U+FFFD), delivered in chunks tagged CHARSET_UTF16.
#include "decoders/decoders.h"
#include "decoders/unicode_chunk.h"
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

// The code unit for one sequence. Four to six bytes do not fit one unit: U+FFFD.
// A sequence cut short by the end of the input also gives U+FFFD, never nothing.
uint16_t UnitOf(const Utf8Sequence& sequence) {
  if (sequence.length > 3 || sequence.cutShort) return UNIT_REPLACEMENT;
  return static_cast<uint16_t>(sequence.value);
}

}  // namespace

uint16_t DecodeUtf8(ByteReader* reader, ProcBlock* block) {
  const bool folding = block->state.crlfFolding != 0;  // read once per call
  return DeliverUnicodeChunks(block, [reader, folding](UnicodeChunk& chunk, uint16_t previous) {
    for (;;) {
      const int lead = ReaderNextByte(reader);
      if (lead == END_OF_INPUT) return ChunkEnd{BREAK_END, previous};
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
  });
}

}  // namespace textreader
