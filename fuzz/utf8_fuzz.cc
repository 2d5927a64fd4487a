// The UTF-8 decoder driven directly; see decoder_fuzz.h for what the input
// chooses and what is checked. The right-to-left sample of the read entry
// is checked on the same document: from the reader's buffer, with and
// without the AVX2 blocks, it gives the byte-by-byte sample's answer and
// leaves the reader where it found it.
#include "decoder_fuzz.h"
#include "stream/right_to_left.h"

namespace {

// The sample at the document's start and, after a first character, one
// byte into it, so the buffer's end falls elsewhere in the sample.
void CheckRightToLeftSample(const fuzzhost::DecoderScenario& scenario,
                            const std::vector<uint8_t>& document) {
  for (int64_t start : {int64_t{0}, int64_t{1}}) {
    if (start > static_cast<int64_t>(document.size())) return;
    int answers[3];
    for (int path = 0; path < 3; ++path) {
      testhost::MemoryFile file(document);
      ByteReader* reader = textreader::ReaderCreate(file.host(), scenario.bufferSize);
      FUZZ_CHECK(reader != nullptr, "ReaderCreate failed");
      reader->avx2 = reader->avx2 && path == 0;
      textreader::ReaderSeek(reader, static_cast<int32_t>(start), textreader::SEEK_FROM_START);
      answers[path] = path == 2 ? textreader::Utf8SampleIsRightToLeftReference(reader)
                                : textreader::Utf8SampleIsRightToLeft(reader);
      FUZZ_CHECK(textreader::ReaderPosition(reader) == start,
                 "the sample left the reader at %lld, not %lld",
                 static_cast<long long>(textreader::ReaderPosition(reader)),
                 static_cast<long long>(start));
      textreader::ReaderFree(reader);
    }
    FUZZ_CHECK(answers[0] == answers[2] && answers[1] == answers[2],
               "the sample from the buffer says %d (AVX2) and %d (SSE2), byte by byte %d",
               answers[0], answers[1], answers[2]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    fuzzhost::InputBytes input(data, size);
    const fuzzhost::DecoderScenario scenario = fuzzhost::ReadDecoderScenario(input);
    CheckRightToLeftSample(scenario, input.Rest());
  }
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
