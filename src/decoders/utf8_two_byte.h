// The UTF-8 fast path for text of two-byte sequences (Cyrillic, Greek,
// Hebrew, Arabic, accented Latin) among plain ASCII: a sequence of a lead
// byte 0xC2 to 0xDF and a continuation byte is one character of U+0080 to
// U+07FF, none of which has a rule of its own, and a byte below 0x80 other
// than tab, LF and CR is one character of its own value. Anything else is
// left to the decoder's other paths. With AVX2 the decoder takes such text
// in windows of 64 bytes (utf8.cc); this is the path one by one, for SSE2
// and for what the windows leave.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "decoders/byte_runs.h"

namespace textreader {

inline bool IsTwoByteLead(uint8_t byte) { return byte >= 0xC2 && byte <= 0xDF; }

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

inline uint16_t TwoByteUnit(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] & 0x1F) << 6 | (in[1] & 0x3F));
}

// Stores the characters of in[0..) as above, one by one, while a character
// starts before stop (its bytes lie before stop + 1) and room is left in
// out: returns the bytes taken and sets *stored to the units stored.
inline size_t StoreTwoByteText(const uint8_t* in, const uint8_t* stop, uint16_t* out,
                               size_t room, size_t* stored) {
  const uint8_t* const start = in;
  uint16_t* const first = out;
  uint16_t* const limit = out + room;
  while (in < stop && out < limit) {
    const uint8_t byte = in[0];
    if (byte < 0x80) {
      if (!Utf8PlainAscii::IsPlain(byte)) break;
      *out++ = byte;
      ++in;
      continue;
    }
    if (!IsTwoByteLead(byte) || !IsContinuation(in[1])) break;
    *out++ = TwoByteUnit(in);
    in += 2;
  }
  *stored = static_cast<size_t>(out - first);
  return static_cast<size_t>(in - start);
}

}  // namespace textreader
