// What the two line-based decoders share: the codes pending for the next
// text run, and the delivery loop that reads line after line through
// ReadLine and ends each line with the splitter's break.
#pragma once

#include <stdint.h>

#include "boundary/output_calls.h"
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

// The delivery loop of one call. decodeLine(line, run) makes the output
// calls of a line that holds bytes and leaves nothing pending. Returns when
// the host answers STATUS_STOP at a break, and after reporting the end of
// the input whatever the answer; once LINES_DONE is set, a call sends only
// BREAK_END. The host can stop only at a break, so a call never ends inside
// a line.
// readLine is the line splitter: ReadLine, or its reference path in tests.
template <typename DecodeLine>
uint16_t DeliverLines(ProcBlock* block, DecodeLine decodeLine,
                      uint16_t (*readLine)(LineRecord*, LineSource*) = ReadLine) {
  LineSource* const source = LineSourceOf(block);
  if ((source->lineFlags & LINES_DONE) != 0) {
    EmitBreak(block, BREAK_END);
    return 0;
  }
  LineRecord line;
  PendingRun run;
  run.count = 0;
  for (;;) {
    const uint16_t lineEnd = readLine(&line, source);
    if (line.lineLength != 0) decodeLine(line, run);
    if (lineEnd == BREAK_END) {
      source->lineFlags |= LINES_DONE;
      EmitBreak(block, BREAK_END);
      return 0;
    }
    if (EmitBreak(block, lineEnd)) return 0;
  }
}

}  // namespace textreader
