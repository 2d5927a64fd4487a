// One UTF-8 sequence read through TextInit, as both the UTF-8 decoder and the
// right-to-left sample of the read entry take it.
#pragma once

#include <stdint.h>

#include "input/byte_reader.h"
#include "textreader/textreader.h"

namespace textreader {

struct Utf8Sequence {
  uint32_t value;   // up to 31 bits (a six-byte sequence)
  uint8_t length;   // TextInit's length of the lead byte; 1 for 0x00 to 0x7F
  bool cutShort;    // the input ended (or failed) inside the sequence
};

// Decodes the sequence that begins with lead (0..255). The length - 1 bytes
// after a lead byte are taken whatever their values: continuation bytes are
// not validated and overlong forms are not rejected. A missing byte (the
// reader's -1) contributes 0x3F, the low six bits of -1.
inline Utf8Sequence ReadUtf8Sequence(ByteReader* reader, int lead) {
  if (lead < 0x80) return {static_cast<uint32_t>(lead), 1, false};
  const uint8_t length = TextInit[8 + (lead - 0x80)];
  uint32_t value = static_cast<uint32_t>(lead) & TextInit[length];
  bool cutShort = false;
  for (uint8_t taken = 1; taken < length; ++taken) {
    const int next = ReaderNextByte(reader);
    cutShort |= next == END_OF_INPUT;
    value = value << 6 | (static_cast<uint32_t>(next) & 0x3F);
  }
  return {value, length, cutShort};
}

}  // namespace textreader
