// The EBCDIC decoder: printable bytes pass unchanged as codes tagged with the
// document's charset; tab and form feed controls become specials; new line
// and line feed end paragraphs (CR LF once, at its LF); every other control
// byte is dropped.
#include "boundary/output_calls.h"
#include "decoders/byte_runs.h"
#include "decoders/decoders.h"

namespace textreader {

namespace {

enum class ByteClass : uint8_t {
  Other,     // dropped
  Text,      // stored as a code equal to the byte
  Tab,       // 0x05, 0x29
  FormFeed,  // 0x0C
  NewLine,   // 0x15 and 0x25 (line feed, alone or after CR): end the paragraph
};

constexpr ByteClass O = ByteClass::Other;
constexpr ByteClass X = ByteClass::Text;
constexpr ByteClass T = ByteClass::Tab;
constexpr ByteClass F = ByteClass::FormFeed;
constexpr ByteClass N = ByteClass::NewLine;

constexpr ByteClass BYTE_CLASSES[256] = {
    O, O, O, O, O, T, O, O, O, O, O, O, F, O, O, O,  // 0x00-0x0F: 0x05 tab, 0x0C form feed
    O, O, O, O, O, N, O, O, O, O, O, O, O, O, O, O,  // 0x10-0x1F: 0x15 new line
    O, O, O, O, O, N, O, O, O, T, O, O, O, O, O, O,  // 0x20-0x2F: 0x25 line feed, 0x29 tab
    O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O,  // 0x30-0x3F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x40-0x4F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x50-0x5F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x60-0x6F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x70-0x7F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x80-0x8F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x90-0x9F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xA0-0xAF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xB0-0xBF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xC0-0xCF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xD0-0xDF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xE0-0xEF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, O,  // 0xF0-0xFF: 0xFF dropped
};

constexpr uint8_t EBCDIC_NEW_LINE = 0x15;
constexpr uint8_t EBCDIC_LINE_FEED = 0x25;
constexpr uint16_t END_CARRY = 0xFFFF;  // carryChar after the end of the input

// A chunk ends right after its 11th tab or form feed, or its 1023rd
// character (text codes, tabs and form feeds together).
constexpr int16_t EBCDIC_MAX_TABS = 10;
constexpr int16_t EBCDIC_MAX_CHARS = 1022;

// The text class of the table, for the vector scan.
using EbcdicText = ByteRange<0x40, 0xFE>;

enum class Path { Fast, Reference };

template <Path path, Vectors vectors = Vectors::Sse2>
uint16_t DecodeEbcdicWith(ByteReader* reader, ProcBlock* block) {
  StreamState& state = block->state;
  uint16_t run[EBCDIC_MAX_CHARS + 1];  // the character limit bounds the run

  // carryChar is written for every chunk, the byte that ended it, and read
  // by none: since a line feed ends the paragraph alone or after CR, no byte
  // depends on the one before it.
  for (;;) {
    uint16_t length = 0;
    int16_t counted = 0;
    int16_t tabs = 0;
    uint16_t breakType = BREAK_PARAGRAPH;
    uint16_t current;

    for (;;) {
      if constexpr (path == Path::Fast) {
        // The text bytes in the reader's buffer go into the run at once,
        // each counted as the byte-by-byte path counts it. The room is what
        // the character limit leaves, so the limit can only be reached with
        // the last of them.
        const uint32_t room = static_cast<uint32_t>(EBCDIC_MAX_CHARS + 1 - counted);
        const uint32_t buffered = ReaderBuffered(reader);
        const uint8_t* const in = ReaderCursor(reader);
        const uint32_t limit = buffered < room ? buffered : room;
        size_t stored;
        if constexpr (vectors == Vectors::Avx2) {
          // Most stretches are a line, which the line scan takes without a
          // branch on its length.
          stored = WidenPlainLineAvx2<EbcdicText>(in, limit, run + length);
        } else {
          stored = WidenPlainBytes<EbcdicText>(in, limit, run + length);
        }
        if (stored != 0) {
          ReaderSkip(reader, static_cast<uint32_t>(stored));
          length = static_cast<uint16_t>(length + stored);
          counted = static_cast<int16_t>(counted + stored);
          if (counted > EBCDIC_MAX_CHARS) {
            current = run[length - 1];
            breakType = BREAK_CHUNK;
            break;
          }
        }
        // Most text runs stop at a new line or line feed, which ends the
        // paragraph as the switch below ends it (it counts for no limit).
        if (ReaderBuffered(reader) != 0) {
          const uint8_t next = *ReaderCursor(reader);
          if (next == EBCDIC_NEW_LINE || next == EBCDIC_LINE_FEED) {
            ReaderSkip(reader, 1);
            current = next;
            break;
          }
        }
      }
      const int byte = ReaderNextByte(reader);
      if (byte == END_OF_INPUT) {
        breakType = BREAK_END;
        current = END_CARRY;
        break;
      }
      current = static_cast<uint16_t>(byte);
      bool paragraphEnd = false;
      switch (BYTE_CLASSES[byte]) {
        case ByteClass::Text:
          run[length++] = current;
          ++counted;
          break;
        case ByteClass::Tab:
          FlushTextRun(block, run, &length, state.charset);
          ++counted;
          ++tabs;
          EmitSpecialChar(block, SPECIAL_TAB);
          break;
        case ByteClass::FormFeed:
          FlushTextRun(block, run, &length, state.charset);
          ++counted;
          ++tabs;
          EmitFormFeed(block);
          break;
        case ByteClass::NewLine:
          paragraphEnd = true;
          break;
        case ByteClass::Other:
          break;
      }
      if (tabs > EBCDIC_MAX_TABS || counted > EBCDIC_MAX_CHARS) {
        breakType = BREAK_CHUNK;
        break;
      }
      if (paragraphEnd) break;
    }

    state.carryChar = current;
    FlushTextRun(block, run, &length, state.charset);
    if (EmitBreak(block, breakType)) return 0;
  }
}

// The fast path with every call inlined into one function compiled for AVX2.
[[gnu::target("avx2"), gnu::flatten]] uint16_t DecodeEbcdicAvx2(ByteReader* reader,
                                                                 ProcBlock* block) {
  return DecodeEbcdicWith<Path::Fast, Vectors::Avx2>(reader, block);
}

}  // namespace

uint16_t DecodeEbcdic(ByteReader* reader, ProcBlock* block) {
  if (reader->avx2) return DecodeEbcdicAvx2(reader, block);
  return DecodeEbcdicWith<Path::Fast>(reader, block);
}

uint16_t DecodeEbcdicReference(ByteReader* reader, ProcBlock* block) {
  return DecodeEbcdicWith<Path::Reference>(reader, block);
}

}  // namespace textreader
