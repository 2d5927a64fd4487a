// VwStreamRead: tells the host a read begins, decides whether the document
// is written right to left, and hands it to the decoder of its encoding.
#include <stdint.h>

#include "boundary/output_calls.h"
#include "decoders/decoders.h"
#include "decoders/utf8_sequence.h"
#include "input/byte_reader.h"
#include "stream/charsets.h"
#include "textreader/textreader.h"

namespace textreader {

namespace {

// A sample takes at most this many characters (UTF-8) or code units (UTF-16)
// from the reader position, and says right-to-left when more than half of
// them lie in the Hebrew and Arabic blocks.
constexpr uint16_t RTL_SAMPLE_LIMIT = 200;
constexpr uint32_t RTL_FIRST = 0x0590;
constexpr uint32_t RTL_LAST = 0x06FF;

constexpr bool IsRightToLeftCharacter(uint32_t character) {
  return character >= RTL_FIRST && character <= RTL_LAST;
}

// hits * 100 / count > 50, in integer division; an empty sample says no.
constexpr bool SampleSaysRightToLeft(uint16_t count, uint16_t hits) {
  return count != 0 && hits * 100 / count > 50;
}

// Returns the reader to where a sample began. The 32-bit recorded position
// serves up to 4 GiB; beyond, the relative give-back is the exact one.
void ReturnTo(ByteReader* reader, int64_t start) {
  if (start <= INT64_C(0xFFFFFFFF)) {
    ReaderSeek(reader, static_cast<int32_t>(static_cast<uint32_t>(start)), SEEK_FROM_START);
  } else {
    ReaderSeek(reader, static_cast<int32_t>(start - ReaderPosition(reader)), SEEK_RELATIVE);
  }
}

// Characters decoded as the UTF-8 decoder does; only sequences of at most
// three bytes can hit.
bool Utf8SampleIsRightToLeft(ByteReader* reader) {
  const int64_t start = ReaderPosition(reader);
  uint16_t count = 0;
  uint16_t hits = 0;
  while (count < RTL_SAMPLE_LIMIT) {
    const int lead = ReaderNextByte(reader);
    if (lead == END_OF_INPUT) break;
    const Utf8Sequence sequence = ReadUtf8Sequence(reader, lead);
    if (sequence.length <= 3 && IsRightToLeftCharacter(sequence.value)) ++hits;
    ++count;
  }
  ReturnTo(reader, start);
  return SampleSaysRightToLeft(count, hits);
}

// Code units in the document's byte order, each by itself (surrogates are
// not paired); an odd last byte is not counted.
bool Utf16SampleIsRightToLeft(ByteReader* reader, bool bigEndian) {
  const int64_t start = ReaderPosition(reader);
  uint16_t count = 0;
  uint16_t hits = 0;
  while (count < RTL_SAMPLE_LIMIT) {
    const int first = ReaderNextByte(reader);
    const int second = first == END_OF_INPUT ? END_OF_INPUT : ReaderNextByte(reader);
    if (second == END_OF_INPUT) break;
    const uint32_t unit = bigEndian ? first << 8 | second : second << 8 | first;
    if (IsRightToLeftCharacter(unit)) ++hits;
    ++count;
  }
  ReturnTo(reader, start);
  return SampleSaysRightToLeft(count, hits);
}

bool IsRightToLeft(const StreamState& state) {
  if (IsRightToLeftCharset(state.charset)) return true;
  if (state.charset == CHARSET_UTF8) return Utf8SampleIsRightToLeft(state.reader);
  if (state.charset == CHARSET_UTF16 && (state.modeFlags & MODE_UTF16) != 0) {
    return Utf16SampleIsRightToLeft(state.reader, (state.modeFlags & MODE_BIG_ENDIAN) != 0);
  }
  return false;
}

uint16_t RunDecoder(ProcBlock* block) {
  const StreamState& state = block->state;
  ByteReader* reader = state.reader;
  if ((state.modeFlags & MODE_UTF16) != 0) {
    const ByteOrder order = (state.modeFlags & MODE_BIG_ENDIAN) != 0 ? ByteOrder::BigEndian
                                                                     : ByteOrder::LittleEndian;
    return DecodeUtf16(reader, block, order);
  }
  if ((state.modeFlags & MODE_EBCDIC) != 0) return DecodeEbcdic(reader, block);
  if (state.charset == CHARSET_RTL_7BIT || state.charset == CHARSET_7BIT) {
    return Decode7Bit(reader, block);
  }
  if (state.charset == CHARSET_UTF8) return DecodeUtf8(reader, block);
  return DecodeCodePage(reader, block);
}

}  // namespace

}  // namespace textreader

using namespace textreader;

extern "C" int32_t VwStreamRead(void* /*unused*/, ProcBlock* block) {
  EmitReadBegin(block);
  // A block that is not open (never opened, refused or closed) has no text:
  // it reports the end at once instead of reading through no reader.
  if (block->state.reader == nullptr) {
    EmitBreak(block, BREAK_END);
    return 0;
  }
  if (IsRightToLeft(block->state)) EmitRightToLeft(block);
  return RunDecoder(block);
}
