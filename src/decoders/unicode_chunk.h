// The chunk rules that the UTF-8 and UTF-16 decoders share: the code units
// with a meaning of their own, the gathering of units into runs, the limits
// of 11 tabs and 2048 counted characters, and the end of a chunk.
#pragma once

#include <stdint.h>

#include "boundary/output_calls.h"
#include "textreader/textreader.h"

namespace textreader {

constexpr uint16_t UNIT_TAB = 0x0009;
constexpr uint16_t UNIT_LF = 0x000A;
constexpr uint16_t UNIT_CR = 0x000D;
constexpr uint16_t UNIT_LINE_SEPARATOR = 0x2028;       // a line break
constexpr uint16_t UNIT_PARAGRAPH_SEPARATOR = 0x2029;  // a paragraph end
constexpr uint16_t UNIT_BYTE_ORDER_MARK = 0xFEFF;      // dropped
constexpr uint16_t UNIT_REPLACEMENT = 0xFFFD;

// A chunk ends with BREAK_CHUNK once its tab count exceeds UNICODE_MAX_TABS
// or its character count exceeds UNICODE_MAX_CHARS: right after the 11th tab
// or the 2048th counted character.
constexpr uint16_t UNICODE_MAX_TABS = 10;
constexpr uint16_t UNICODE_MAX_CHARS = 2047;

// Why a chunk ends, and the carryChar it leaves for the next one.
struct ChunkEnd {
  uint16_t breakType;
  uint16_t carry;
};

// One chunk's working state, in the decoder's frame. Every unit in the
// buffer is counted, so the count bounds the buffer: it cannot overflow.
class UnicodeChunk {
 public:
  explicit UnicodeChunk(ProcBlock* block) : block_(block) {}

  void Begin() { waiting_ = tabs_ = counted_ = 0; }

  void Append(uint16_t unit) {
    units_[waiting_++] = unit;
    ++counted_;
  }
  // Both halves of a surrogate pair, so they always share one run.
  void AppendPair(uint16_t high, uint16_t low) {
    units_[waiting_++] = high;
    units_[waiting_++] = low;
    counted_ += 2;
  }
  void LineBreak() {
    Flush();
    EmitSpecialChar(block_, SPECIAL_LINE_BREAK);
    ++counted_;
  }
  void Tab() {
    Flush();
    EmitSpecialChar(block_, SPECIAL_TAB);
    ++tabs_;
    ++counted_;
  }

  // For a fast path that stores plain units straight into the buffer: it
  // may store up to Room() units at Space() and report them with Appended.
  // Room() is what the character limit leaves, so the chunk can reach its
  // limit only with the last of them, as if they were appended one by one.
  uint16_t Room() const { return UNICODE_MAX_CHARS + 1 - counted_; }
  uint16_t* Space() { return units_ + waiting_; }
  void Appended(uint16_t count) {
    waiting_ += count;
    counted_ += count;
  }

  bool LimitReached() const {
    return tabs_ > UNICODE_MAX_TABS || counted_ > UNICODE_MAX_CHARS;
  }
  uint16_t counted() const { return counted_; }
  bool HasWaiting() const { return waiting_ != 0; }
  uint16_t LastWaiting() const { return units_[waiting_ - 1]; }

  // A surrogate pair is appended only while the count leaves room for both
  // units (2045 or less); otherwise it moves whole to the next chunk.
  bool HasRoomForPair() const { return counted_ <= UNICODE_MAX_CHARS - 2; }
  // carryChar of a chunk that ends before a pair that did not fit: the last
  // unit waiting, or, with none waiting, the previous character.
  uint16_t CarryBeforePair(uint16_t previous) const {
    return HasWaiting() ? LastWaiting() : previous;
  }

  // Delivers what waits, stores carryChar and calls the break routine, so
  // that the block and the reader describe where the next chunk begins.
  // True when the host answered STATUS_STOP.
  bool End(ChunkEnd end) {
    Flush();
    block_->state.carryChar = end.carry;
    return EmitBreak(block_, end.breakType);
  }

 private:
  void Flush() { FlushTextRun(block_, units_, &waiting_, CHARSET_UTF16); }

  ProcBlock* block_;
  uint16_t waiting_ = 0;
  uint16_t tabs_ = 0;
  uint16_t counted_ = 0;
  uint16_t units_[MAX_RUN_CODES];
};

// The whole-line step of DeliverUnicodeChunks, wholeLines(chunk, previous):
// given a chunk just begun and its previous character, it may deliver whole
// chunks itself and begin the next one, and returns true when the host
// answered STATUS_STOP; otherwise it returns false with chunk and previous
// as the chunk's decoding is to go on from.
struct NoWholeLineChunks {
  bool operator()(UnicodeChunk&, uint16_t*) const { return false; }
};

// Delivers chunk after chunk until the host answers STATUS_STOP. readChunk
// (UnicodeChunk&, uint16_t previous) decodes one chunk, starting from the
// carryChar of the last one, and returns how it ends; wholeLines, tried
// before every chunk, is a fast path's whole-line step.
template <typename ReadChunk, typename WholeLines = NoWholeLineChunks>
uint16_t DeliverUnicodeChunks(ProcBlock* block, ReadChunk readChunk, WholeLines wholeLines = {}) {
  UnicodeChunk chunk(block);
  for (;;) {
    chunk.Begin();
    uint16_t previous = block->state.carryChar;
    if (wholeLines(chunk, &previous)) return 0;
    if (chunk.End(readChunk(chunk, previous))) return 0;
  }
}

}  // namespace textreader
