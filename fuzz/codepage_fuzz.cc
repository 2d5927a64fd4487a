// The code-page decoder (double-byte charsets, EUC-JP shifts, JIS escapes)
// driven directly; see decoder_fuzz.h for what the input chooses and what
// is checked.
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzhost::FuzzDecoder(data, size, fuzzhost::Decoder::CodePage,
                               [](ByteReader* reader, ProcBlock* block, bool bigEndian) {
                                 (void)bigEndian;
                                 return textreader::DecodeCodePage(reader, block);
                               },
                               [](ByteReader* reader, ProcBlock* block, bool bigEndian) {
                                 (void)bigEndian;
                                 return textreader::DecodeCodePageReference(reader, block);
                               });
}
