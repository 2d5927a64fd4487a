// The UTF-16 decoder, both byte orders: code units delivered unchanged in
// chunks tagged CHARSET_UTF16, surrogate pairs always whole in one run.
#include <stdint.h>

#include <bit>

#include "decoders/byte_runs.h"
#include "decoders/decoders.h"
#include "decoders/unicode_chunk.h"

namespace textreader {

namespace {

constexpr int32_t PAIR_BYTES = 4;

enum class UnitClass {
  Text,
  CarriageReturn,
  LineFeed,
  ParagraphEnd,   // U+2029
  LineBreak,      // U+2028
  Tab,
  Dropped,        // U+FEFF, U+FDD0 to U+FDEF
  HighSurrogate,  // U+D800 to U+DBFF
  LowSurrogate,   // U+DC00 to U+DFFF
};

constexpr UnitClass ClassOf(uint16_t unit) {
  switch (unit) {
    case UNIT_CR: return UnitClass::CarriageReturn;
    case UNIT_LF: return UnitClass::LineFeed;
    case UNIT_PARAGRAPH_SEPARATOR: return UnitClass::ParagraphEnd;
    case UNIT_LINE_SEPARATOR: return UnitClass::LineBreak;
    case UNIT_TAB: return UnitClass::Tab;
    case UNIT_BYTE_ORDER_MARK: return UnitClass::Dropped;
    default: break;
  }
  if (unit >= 0xFDD0 && unit <= 0xFDEF) return UnitClass::Dropped;
  if (unit >= 0xD800 && unit <= 0xDBFF) return UnitClass::HighSurrogate;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return UnitClass::LowSurrogate;
  return UnitClass::Text;
}

// The fast path: stores the plain units whose two bytes lie in the
// reader's buffer straight into the chunk, many at a time, up to the first
// unit that needs the full rules or the chunk's room. Each is appended and
// counted as the unit-by-unit path appends it. Returns the number stored.
template <bool bigEndian, Vectors vectors>
uint16_t StorePlainUnits(ByteReader* reader, UnicodeChunk& chunk) {
  const uint32_t whole = ReaderBuffered(reader) / 2;
  const uint16_t room = chunk.Room();
  const size_t count = whole < room ? whole : room;
  size_t stored;
  if constexpr (vectors == Vectors::Avx2) {
    stored = StorePlainUtf16UnitsAvx2<bigEndian>(ReaderCursor(reader), count, chunk.Space());
  } else {
    stored = StorePlainUtf16Units<bigEndian>(ReaderCursor(reader), count, chunk.Space());
  }
  ReaderSkip(reader, static_cast<uint32_t>(2 * stored));
  chunk.Appended(static_cast<uint16_t>(stored));
  return static_cast<uint16_t>(stored);
}

// Text in the machine's byte order needs no change: a stretch of plain
// units at the start of a chunk's run that a CR, LF or U+2029 in the
// reader's buffer ends is handed to the host where it lies, as one text
// run, instead of being copied into the chunk; the line end is taken, and
// the chunk ends with the paragraph. Those are the calls the copy makes,
// and the reader stands where it does then. Units at an odd address, and
// stretches that reach the chunk's room or the end of the buffer (where a
// refill would move them), are left to the copy.
static_assert(std::endian::native == std::endian::little);

template <Vectors vectors>
bool HandOverBufferedLine(ByteReader* reader, ProcBlock* block, UnicodeChunk& chunk,
                          uint16_t* lineEnd) {
  const uint8_t* const in = ReaderCursor(reader);
  if ((reinterpret_cast<uintptr_t>(in) & 1) != 0) return false;
  const uint32_t whole = ReaderBuffered(reader) / 2;
  const uint16_t room = chunk.Room();
  const size_t count = whole < room ? whole : room;
  size_t plain;
  if constexpr (vectors == Vectors::Avx2) {
    plain = StorePlainUtf16UnitsAvx2<false, false>(in, count, chunk.Space());
  } else {
    plain = StorePlainUtf16Units<false, false>(in, count, chunk.Space());
  }
  if (plain == 0 || plain == count) return false;
  const uint16_t unit = UnitAt<false>(in + 2 * plain);
  if (unit != UNIT_LF && unit != UNIT_CR && unit != UNIT_PARAGRAPH_SEPARATOR) return false;
  ReaderSkip(reader, static_cast<uint32_t>(2 * plain + 2));
  EmitTextRun(block, reinterpret_cast<const uint16_t*>(in), static_cast<uint16_t>(plain),
              CHARSET_UTF16);
  *lineEnd = unit;
  return true;
}

enum class Path { Fast, Reference };

template <Path path, bool bigEndian, Vectors vectors = Vectors::Sse2>
uint16_t DecodeUtf16With(ByteReader* reader, ProcBlock* block) {
  return DeliverUnicodeChunks(block, [=](UnicodeChunk& chunk, uint16_t previous) {
    for (;;) {
      if constexpr (path == Path::Fast) {
        if constexpr (!bigEndian) {
          uint16_t lineEnd = 0;
          if (!chunk.HasWaiting() &&
              HandOverBufferedLine<vectors>(reader, block, chunk, &lineEnd)) {
            return ChunkEnd{BREAK_PARAGRAPH, lineEnd};
          }
        }
        if (StorePlainUnits<bigEndian, vectors>(reader, chunk) != 0) {
          if (chunk.LimitReached()) return ChunkEnd{BREAK_CHUNK, chunk.LastWaiting()};
          // The scan stopped at a unit that is not plain. After plain text
          // a CR, LF or U+2029 ends the paragraph whatever it is (it cannot
          // be the second half of CR LF): taken from the buffer here, as
          // the unit-by-unit path below takes it.
          if (ReaderBuffered(reader) >= 2) {
            const uint16_t unit = UnitAt<bigEndian>(ReaderCursor(reader));
            if (unit == UNIT_LF || unit == UNIT_CR || unit == UNIT_PARAGRAPH_SEPARATOR) {
              ReaderSkip(reader, 2);
              return ChunkEnd{BREAK_PARAGRAPH, unit};
            }
          }
          previous = chunk.LastWaiting();
        }
      }
      const int first = ReaderNextByte(reader);
      const int second = first == END_OF_INPUT ? END_OF_INPUT : ReaderNextByte(reader);
      if (second == END_OF_INPUT) return ChunkEnd{BREAK_END, previous};  // an odd byte is lost
      const uint16_t unit =
          static_cast<uint16_t>(bigEndian ? first << 8 | second : second << 8 | first);
      uint16_t next = unit;  // the previous unit for the one after
      bool paragraphEnd = false;
      switch (ClassOf(unit)) {
        case UnitClass::CarriageReturn:
        case UnitClass::LineFeed:
          // CR LF and LF CR are one line end; the second one is absorbed.
          if (previous == (unit == UNIT_CR ? UNIT_LF : UNIT_CR)) {
            next = 0;
          } else {
            paragraphEnd = true;
          }
          break;
        case UnitClass::ParagraphEnd: paragraphEnd = true; break;
        case UnitClass::LineBreak: chunk.LineBreak(); break;
        case UnitClass::Tab: chunk.Tab(); break;
        case UnitClass::Dropped: break;
        case UnitClass::HighSurrogate: break;  // held until its low surrogate
        case UnitClass::LowSurrogate:
          if (ClassOf(previous) != UnitClass::HighSurrogate) break;  // unpaired: dropped
          if (!chunk.HasRoomForPair()) {
            // The pair moves whole to the next chunk, which reads it again.
            // With nothing waiting, carryChar keeps the held high surrogate:
            // any value serves, since the next chunk begins with it again.
            ReaderSeek(reader, -PAIR_BYTES, SEEK_RELATIVE);
            return ChunkEnd{BREAK_CHUNK, chunk.CarryBeforePair(previous)};
          }
          chunk.AppendPair(previous, unit);
          break;
        case UnitClass::Text: chunk.Append(unit); break;
      }
      if (chunk.LimitReached()) return ChunkEnd{BREAK_CHUNK, next};
      if (paragraphEnd) return ChunkEnd{BREAK_PARAGRAPH, unit};
      previous = next;
    }
  });
}

// The fast path with every call inlined into one function compiled for AVX2.
template <bool bigEndian>
[[gnu::target("avx2"), gnu::flatten]] uint16_t DecodeUtf16Avx2(ByteReader* reader,
                                                                ProcBlock* block) {
  return DecodeUtf16With<Path::Fast, bigEndian, Vectors::Avx2>(reader, block);
}

}  // namespace

uint16_t DecodeUtf16(ByteReader* reader, ProcBlock* block, ByteOrder order) {
  const bool bigEndian = order == ByteOrder::BigEndian;
  if (reader->avx2) {
    return bigEndian ? DecodeUtf16Avx2<true>(reader, block) : DecodeUtf16Avx2<false>(reader, block);
  }
  return bigEndian ? DecodeUtf16With<Path::Fast, true>(reader, block)
                   : DecodeUtf16With<Path::Fast, false>(reader, block);
}

uint16_t DecodeUtf16Reference(ByteReader* reader, ProcBlock* block, ByteOrder order) {
  return order == ByteOrder::BigEndian ? DecodeUtf16With<Path::Reference, true>(reader, block)
                                       : DecodeUtf16With<Path::Reference, false>(reader, block);
}

}  // namespace textreader
