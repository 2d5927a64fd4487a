// ReadLine: one line (or one MAX_LINE_BYTES piece of an over-long line) of
// raw bytes for the two line-based decoders. CR and LF end a line wherever
// they stand; 0 bytes are dropped and not counted.
#include "decoders/byte_runs.h"
#include "decoders/decoders.h"
#include "decoders/line_delivery.h"

namespace textreader {

namespace {

constexpr int CR = 0x0D;
constexpr int LF = 0x0A;

enum class SplitterClass : uint8_t { Stored, Dropped, LineEnd };

constexpr SplitterClass S = SplitterClass::Stored;
constexpr SplitterClass D = SplitterClass::Dropped;
constexpr SplitterClass E = SplitterClass::LineEnd;

// What the splitter does with each byte.
constexpr SplitterClass SPLITTER_CLASSES[256] = {
    D, S, S, S, S, S, S, S, S, S, E, S, S, E, S, S,  // 0x00-0x0F: NUL dropped; LF, CR
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x10-0x1F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x20-0x2F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x30-0x3F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x40-0x4F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x50-0x5F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x60-0x6F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x70-0x7F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x80-0x8F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0x90-0x9F
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0xA0-0xAF
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0xB0-0xBF
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0xC0-0xCF
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0xD0-0xDF
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0xE0-0xEF
    S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // 0xF0-0xFF
};

enum class Path { Fast, Reference };

template <Path path>
uint16_t ReadLineWith(LineRecord* line, LineSource* source) {
  ByteReader* reader = source->lineReader;
  uint8_t* const bytes = line->lineBytes;
  uint16_t length = 0;
  for (;;) {
    if constexpr (path == Path::Fast) {
      // Stored bytes in the reader's buffer are copied sixteen at a time, up
      // to the room left in the piece, so the piece can only fill up with
      // the last of them, as when they are stored one by one.
      const uint32_t room = MAX_LINE_BYTES - length;
      const uint32_t buffered = ReaderBuffered(reader);
      const size_t stored = CopyPlainBytes<LineStoredByte>(
          ReaderCursor(reader), buffered < room ? buffered : room, bytes + length);
      if (stored != 0) {
        ReaderSkip(reader, static_cast<uint32_t>(stored));
        length = static_cast<uint16_t>(length + stored);
        if (length == MAX_LINE_BYTES) {
          line->lineLength = length;
          return BREAK_CHUNK;
        }
      }
    }
    const int byte = ReaderNextByte(reader);
    if (byte == END_OF_INPUT) {
      line->lineLength = length;
      return BREAK_END;
    }
    switch (SPLITTER_CLASSES[byte]) {
      case SplitterClass::Stored:
        bytes[length++] = static_cast<uint8_t>(byte);
        if (length == MAX_LINE_BYTES) {
          line->lineLength = length;
          return BREAK_CHUNK;
        }
        break;
      case SplitterClass::Dropped:
        break;
      case SplitterClass::LineEnd:
        line->lineLength = length;
        if constexpr (path == Path::Fast) {
          ConsumeLineEnd(reader, byte);
        } else {
          ConsumeLineEndByReading(reader, byte);
        }
        return BREAK_PARAGRAPH;
    }
  }
}

}  // namespace

// The rule is symmetric: with B the other line-end byte, "A B" and "A A B"
// are one line end; after "A A" followed by anything else the second A is
// given back to end an empty line of its own. Read-ahead is given back by a
// relative seek, which the reader resolves across buffer refills.
void ConsumeLineEndByReading(ByteReader* reader, int first) {
  const int other = first == CR ? LF : CR;
  const int x = ReaderNextByte(reader);
  if (x == other || x == END_OF_INPUT) return;
  if (x != first) {
    ReaderSeek(reader, -1, SEEK_RELATIVE);
    return;
  }
  const int y = ReaderNextByte(reader);
  if (y == other) return;
  ReaderSeek(reader, y == END_OF_INPUT ? -1 : -2, SEEK_RELATIVE);
}

uint16_t ReadLine(LineRecord* line, LineSource* source) {
  return ReadLineWith<Path::Fast>(line, source);
}

uint16_t ReadLineReference(LineRecord* line, LineSource* source) {
  return ReadLineWith<Path::Reference>(line, source);
}

}  // namespace textreader
