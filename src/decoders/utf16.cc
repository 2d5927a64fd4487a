// The UTF-16 decoder, both byte orders: code units delivered unchanged in
// chunks tagged CHARSET_UTF16, surrogate pairs always whole in one run.
#include <stdint.h>
#include <string.h>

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

// Text in the machine's byte order needs no change: a stretch of plain
// units at the start of a chunk's run that a CR, LF or U+2029 in the
// reader's buffer ends is handed to the host where it lies, as one text
// run, instead of being copied into the chunk; the line end is taken, and
// the chunk ends with the paragraph. Those are the calls the copy makes,
// and the reader stands where it does then. Units at an odd address, and
// stretches that reach the chunk's room or the end of the buffer (where a
// refill would move them), are copied.
static_assert(std::endian::native == std::endian::little);

// The block scan of the given vectors: the plain prefix of in[0..2 * count),
// stored at out with store.
template <bool bigEndian, bool store, Vectors vectors>
size_t ScanPlainUtf16Units(const uint8_t* in, size_t count, uint16_t* out) {
  if constexpr (vectors == Vectors::Avx2) {
    return StorePlainUtf16UnitsAvx2<bigEndian, store>(in, count, out);
  }
  return StorePlainUtf16Units<bigEndian, store>(in, count, out);
}

inline bool IsParagraphEnd(uint16_t unit) {
  return unit == UNIT_LF || unit == UNIT_CR || unit == UNIT_PARAGRAPH_SEPARATOR;
}

// The fast path's step: takes the plain units whose two bytes lie in the
// reader's buffer, up to the first unit that needs the full rules or the
// chunk's room, each appended and counted as the unit-by-unit path appends
// it, and a CR, LF or U+2029 right after them, with the same rules.
// Returns true with *end set when that ended the chunk; otherwise the
// reader stands at the unit the unit-by-unit path takes next, and previous
// is the unit before it.
template <bool bigEndian, Vectors vectors>
bool TakePlainUnits(ByteReader* reader, ProcBlock* block, UnicodeChunk& chunk,
                    uint16_t& previous, ChunkEnd* end) {
  for (;;) {
    const uint32_t whole = ReaderBuffered(reader) / 2;
    const uint16_t room = chunk.Room();
    const size_t count = whole < room ? whole : room;
    const uint8_t* const in = ReaderCursor(reader);
    const bool inPlace =
        !bigEndian && !chunk.HasWaiting() && (reinterpret_cast<uintptr_t>(in) & 1) == 0;
    const size_t plain =
        inPlace ? ScanPlainUtf16Units<false, false, vectors>(in, count, chunk.Space())
                : ScanPlainUtf16Units<bigEndian, true, vectors>(in, count, chunk.Space());
    if (plain < count) {
      const uint16_t unit = UnitAt<bigEndian>(in + 2 * plain);
      if (IsParagraphEnd(unit)) {
        if (plain == 0) {
          ReaderSkip(reader, 2);
          // CR LF and LF CR are one line end; the second one is absorbed.
          if (unit != UNIT_PARAGRAPH_SEPARATOR && previous == (unit ^ (UNIT_CR ^ UNIT_LF))) {
            previous = 0;
            continue;
          }
          *end = ChunkEnd{BREAK_PARAGRAPH, unit};
          return true;
        }
        // After plain text it ends the paragraph whatever it is.
        if (inPlace) {
          EmitTextRun(block, reinterpret_cast<const uint16_t*>(in), static_cast<uint16_t>(plain),
                      CHARSET_UTF16);
        } else {
          chunk.Appended(static_cast<uint16_t>(plain));
        }
        ReaderSkip(reader, static_cast<uint32_t>(2 * plain + 2));
        *end = ChunkEnd{BREAK_PARAGRAPH, unit};
        return true;
      }
    }
    if (plain == 0) return false;
    if (inPlace) memcpy(chunk.Space(), in, 2 * plain);
    chunk.Appended(static_cast<uint16_t>(plain));
    ReaderSkip(reader, static_cast<uint32_t>(2 * plain));
    if (chunk.LimitReached()) {
      *end = ChunkEnd{BREAK_CHUNK, chunk.LastWaiting()};
      return true;
    }
    previous = chunk.LastWaiting();
    return false;
  }
}

enum class Path { Fast, Reference };

// The fast path's line step, for the chunks that are a line of plain text
// and its CR, LF or U+2029, which is most of them: starting a chunk, finds
// the line's end in the reader's buffer and delivers the line as the chunk
// loop would, a run and BREAK_PARAGRAPH (the run in the buffer itself when
// it needs no change, as in TakePlainUnits), with carryChar and the reader
// as that loop leaves them; then goes on with the next chunk, without the
// chunk loop's round of calls. A line end right at the start is absorbed
// or an empty paragraph, by the same rules. Returns true when the host
// answered STATUS_STOP. Returns false, for the chunk loop to go on, at a
// unit that needs the full rules, near the chunk's character limit or at
// the end of the buffer: the plain units before that are then waiting in
// chunk (which is empty on entry), the reader stands after them and
// previous is the unit before the next.
template <bool bigEndian, Vectors vectors>
bool DeliverBufferedLines(ByteReader* reader, ProcBlock* block, UnicodeChunk& chunk,
                          uint16_t& previous) {
  uint16_t* const out = chunk.Space();
  for (;;) {
    const uint8_t* const in = ReaderCursor(reader);
    const bool inPlace = !bigEndian && (reinterpret_cast<uintptr_t>(in) & 1) == 0;
    // Stopping one unit short of the chunk's character limit leaves that
    // limit to the chunk loop.
    const uint32_t whole = ReaderBuffered(reader) / 2;
    const size_t count = whole < UNICODE_MAX_CHARS ? whole : UNICODE_MAX_CHARS;
    const size_t plain = inPlace ? ScanPlainUtf16Units<false, false, vectors>(in, count, out)
                                 : ScanPlainUtf16Units<bigEndian, true, vectors>(in, count, out);
    const uint16_t unit = plain < count ? UnitAt<bigEndian>(in + 2 * plain) : 0;
    if (!IsParagraphEnd(unit)) {
      if (plain != 0) {
        if (inPlace) memcpy(out, in, 2 * plain);
        chunk.Appended(static_cast<uint16_t>(plain));
        ReaderSkip(reader, static_cast<uint32_t>(2 * plain));
        previous = chunk.LastWaiting();
      }
      return false;
    }
    ReaderSkip(reader, static_cast<uint32_t>(2 * plain + 2));
    if (plain != 0) {
      EmitTextRun(block, inPlace ? reinterpret_cast<const uint16_t*>(in) : out,
                  static_cast<uint16_t>(plain), CHARSET_UTF16);
    } else if (unit != UNIT_PARAGRAPH_SEPARATOR && previous == (unit ^ (UNIT_CR ^ UNIT_LF))) {
      // CR LF and LF CR are one line end; the second one is absorbed.
      previous = 0;
      continue;
    }
    previous = unit;
    block->state.carryChar = unit;
    if (EmitBreak(block, BREAK_PARAGRAPH)) return true;
  }
}

// Decodes the rest of one chunk, whose units so far are in chunk, from
// previous, the unit before the next one, and returns how it ends.
template <Path path, bool bigEndian, Vectors vectors>
ChunkEnd ReadChunk(ByteReader* reader, ProcBlock* block, UnicodeChunk& chunk,
                   uint16_t previous) {
  for (;;) {
    if constexpr (path == Path::Fast) {
      ChunkEnd end;
      if (TakePlainUnits<bigEndian, vectors>(reader, block, chunk, previous, &end)) return end;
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
}

template <Path path, bool bigEndian, Vectors vectors = Vectors::Sse2>
uint16_t DecodeUtf16With(ByteReader* reader, ProcBlock* block) {
  UnicodeChunk chunk(block);
  for (;;) {
    chunk.Begin();
    uint16_t previous = block->state.carryChar;
    if constexpr (path == Path::Fast) {
      if (DeliverBufferedLines<bigEndian, vectors>(reader, block, chunk, previous)) return 0;
    }
    if (chunk.End(ReadChunk<path, bigEndian, vectors>(reader, block, chunk, previous))) return 0;
  }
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
