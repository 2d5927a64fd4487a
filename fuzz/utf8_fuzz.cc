// The UTF-8 decoder driven directly; see decoder_fuzz.h for what the input
// chooses and what is checked.
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzhost::FuzzDecoder(data, size, fuzzhost::Decoder::Utf8,
                               [](ByteReader* reader, ProcBlock* block, bool bigEndian) {
                                 (void)bigEndian;
                                 return textreader::DecodeUtf8(reader, block);
                               },
                               [](ByteReader* reader, ProcBlock* block, bool bigEndian) {
                                 (void)bigEndian;
                                 return textreader::DecodeUtf8Reference(reader, block);
                               });
}
