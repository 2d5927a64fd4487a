// What the two line-based decoders share: the codes pending for the next
// text run, and the delivery loop that reads line after line through
// ReadLine and ends each line with the splitter's break.
#pragma once

#include <stdint.h>

#include "boundary/output_calls.h"
#include "decoders/byte_runs.h"
#include "decoders/decoders.h"

namespace textreader {

// A line holds at most MAX_LINE_BYTES bytes and each yields at most one
// code, so one line's codes always fit.
static_assert(MAX_LINE_BYTES <= MAX_RUN_CODES);

// Codes gathered for the next text run; a local of one delivery call.
struct PendingRun {
  uint16_t codes[MAX_RUN_CODES];
  uint16_t count;
};

inline void AppendCode(PendingRun* run, uint16_t code) { run->codes[run->count++] = code; }

// Consumes the rest of a line end whose first byte, first (CR or LF), was
// just consumed, as ReadLine does: byte by byte, giving back what it read
// ahead.
void ConsumeLineEndByReading(ByteReader* reader, int first);

// The same; with both bytes of read-ahead in the reader's buffer, looking
// at them gives what reading them and seeking back gives, without the seek.
inline void ConsumeLineEnd(ByteReader* reader, int first) {
  if (ReaderBuffered(reader) < 2) {
    ConsumeLineEndByReading(reader, first);
    return;
  }
  const int other = first ^ (0x0A ^ 0x0D);  // CR for LF, LF for CR
  const uint8_t* const next = ReaderCursor(reader);
  if (next[0] == other) {
    ReaderSkip(reader, 1);
  } else if (next[0] == first && next[1] == other) {
    ReaderSkip(reader, 2);
  }
}

// The whole-line step of DeliverLines: delivers the next line at once and
// returns its break, or returns 0 (WHOLE_LINE_NOT_TAKEN) having consumed
// and delivered nothing, so that ReadLine and the line decoder take it.
constexpr uint16_t WHOLE_LINE_NOT_TAKEN = 0;
struct NoWholeLines {
  uint16_t operator()(PendingRun&) const { return WHOLE_LINE_NOT_TAKEN; }
};

// A whole-line step for text whose Plain bytes each become the code of the
// same value, one run per line: when the reader's buffer holds a line of
// plain bytes and the CR or LF that ends it, the bytes are widened straight
// from the buffer into the run, without ReadLine's copy, and delivered in
// charset. Plain excludes 0x00, CR and LF, so the line is what ReadLine
// would store; it must end before MAX_LINE_BYTES bytes, where ReadLine
// cuts a piece without looking at the byte after it.
template <typename Plain, Vectors vectors>
uint16_t DeliverPlainLine(ProcBlock* block, PendingRun& run, uint32_t charset) {
  ByteReader* const reader = LineSourceOf(block)->lineReader;
  const uint32_t buffered = ReaderBuffered(reader);
  const uint32_t limit = buffered < MAX_LINE_BYTES ? buffered : MAX_LINE_BYTES;
  const uint8_t* const bytes = ReaderCursor(reader);
  size_t plain;
  if constexpr (vectors == Vectors::Avx2) {
    // Three blocks without a branch on where the line ends: 60-90 byte
    // lines then take fewer instructions than the 32-byte loop.
    plain = WidenPlainLineAvx2<Plain>(bytes, limit, run.codes);
  } else {
    plain = WidenPlainBytesByTwoBlocks<Plain>(bytes, limit, run.codes);
  }
  if (plain == limit) return WHOLE_LINE_NOT_TAKEN;
  const uint8_t lineEnd = bytes[plain];
  if (lineEnd != 0x0A && lineEnd != 0x0D) return WHOLE_LINE_NOT_TAKEN;
  ReaderSkip(reader, static_cast<uint32_t>(plain) + 1);
  ConsumeLineEnd(reader, lineEnd);
  run.count = static_cast<uint16_t>(plain);
  FlushTextRun(block, run.codes, &run.count, charset);
  return BREAK_PARAGRAPH;
}

// The delivery loop of one call. decodeLine(line, run, lineEnd) makes the
// output calls of a line that holds bytes and leaves nothing pending;
// lineEnd is the splitter's break after it. Returns when
// the host answers STATUS_STOP at a break, and after reporting the end of
// the input whatever the answer; once LINES_DONE is set, a call sends only
// BREAK_END. The host can stop only at a break, so a call never ends inside
// a line.
// readLine is the line splitter: ReadLine, or its reference path in tests.
// wholeLine(run), tried first for every line, is a fast path's whole-line
// step (see NoWholeLines).
template <typename DecodeLine, typename WholeLine = NoWholeLines>
uint16_t DeliverLines(ProcBlock* block, DecodeLine decodeLine,
                      uint16_t (*readLine)(LineRecord*, LineSource*) = ReadLine,
                      WholeLine wholeLine = {}) {
  LineSource* const source = LineSourceOf(block);
  if ((source->lineFlags & LINES_DONE) != 0) {
    EmitBreak(block, BREAK_END);
    return 0;
  }
  LineRecord line;
  PendingRun run;
  run.count = 0;
  for (;;) {
    uint16_t lineEnd = wholeLine(run);
    if (lineEnd == WHOLE_LINE_NOT_TAKEN) {
      lineEnd = readLine(&line, source);
      if (line.lineLength != 0) decodeLine(line, run, lineEnd);
    }
    if (lineEnd == BREAK_END) {
      source->lineFlags |= LINES_DONE;
      EmitBreak(block, BREAK_END);
      return 0;
    }
    if (EmitBreak(block, lineEnd)) return 0;
  }
}

}  // namespace textreader
