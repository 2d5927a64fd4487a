// The UTF-16 decoder, in the byte order the input chooses, driven directly;
// see decoder_fuzz.h for what the input chooses and what is checked.
#include "decoder_fuzz.h"

namespace {

uint16_t DecodeInOrder(ByteReader* reader, ProcBlock* block, bool bigEndian) {
  return textreader::DecodeUtf16(reader, block,
                                 bigEndian ? textreader::ByteOrder::BigEndian
                                           : textreader::ByteOrder::LittleEndian);
}

uint16_t DecodeInOrderByReference(ByteReader* reader, ProcBlock* block, bool bigEndian) {
  return textreader::DecodeUtf16Reference(reader, block,
                                          bigEndian ? textreader::ByteOrder::BigEndian
                                                    : textreader::ByteOrder::LittleEndian);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzhost::FuzzDecoder(data, size, fuzzhost::Decoder::Utf16, &DecodeInOrder,
                               &DecodeInOrderByReference);
}
