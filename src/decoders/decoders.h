// The delivery loops, one per encoding family, and the line splitter that
// the two line-based decoders share. Every decoder takes the document's
// reader and block, delivers chunks through the output calls until the host
// answers STATUS_STOP at a break (the line-based ones also return once the
// end of the text was reported), and returns 0.
#pragma once

#include <stdint.h>

#include "input/byte_reader.h"
#include "textreader/textreader.h"

namespace textreader {

// Most bytes one ReadLine call stores: the call that stores the 1022nd byte
// ends the piece with BREAK_CHUNK.
constexpr uint16_t MAX_LINE_BYTES = 1022;

// Bytes after a line's room that vector scans may read (and ignore), so
// that they can load whole 64-byte groups up to the end of any line.
constexpr uint16_t LINE_READ_PADDING = 64;

struct LineRecord {
  uint16_t lineLength;  // bytes stored, 0 to MAX_LINE_BYTES
  // The line without its line end and without 0 bytes; one byte more, for
  // the trail byte the code-page decoder may store after the last byte.
  uint8_t lineBytes[MAX_LINE_BYTES + 1 + LINE_READ_PADDING];
};

// The LineSource of a StreamState: lineFlags and lineReader, by address.
struct LineSource {
  uint16_t lineFlags;
  uint8_t pad[6];
  ByteReader* lineReader;
};
static_assert(sizeof(LineSource) == 16);
static_assert(offsetof(StreamState, lineReader) - offsetof(StreamState, lineFlags) ==
              offsetof(LineSource, lineReader));

inline LineSource* LineSourceOf(ProcBlock* block) {
  return reinterpret_cast<LineSource*>(&block->state.lineFlags);
}

// Reads one line (or one piece of an over-long line) into line and returns
// the break that follows it: BREAK_PARAGRAPH after a line end, BREAK_END at
// the end of the input, BREAK_CHUNK when the piece reached MAX_LINE_BYTES.
uint16_t ReadLine(LineRecord* line, LineSource* source);

enum class ByteOrder { LittleEndian, BigEndian };

uint16_t Decode7Bit(ByteReader* reader, ProcBlock* block);
uint16_t DecodeCodePage(ByteReader* reader, ProcBlock* block);
uint16_t DecodeUtf8(ByteReader* reader, ProcBlock* block);
uint16_t DecodeUtf16(ByteReader* reader, ProcBlock* block, ByteOrder order);
uint16_t DecodeEbcdic(ByteReader* reader, ProcBlock* block);

// The same splitter and decoders without their fast paths: byte by byte
// through ReaderNextByte, exactly as the rules read. They deliver the same
// calls as the ones above and serve as the reference that the fast paths
// are tested against.
uint16_t ReadLineReference(LineRecord* line, LineSource* source);
uint16_t Decode7BitReference(ByteReader* reader, ProcBlock* block);
uint16_t DecodeCodePageReference(ByteReader* reader, ProcBlock* block);
uint16_t DecodeUtf8Reference(ByteReader* reader, ProcBlock* block);
uint16_t DecodeUtf16Reference(ByteReader* reader, ProcBlock* block, ByteOrder order);
uint16_t DecodeEbcdicReference(ByteReader* reader, ProcBlock* block);

}  // namespace textreader
