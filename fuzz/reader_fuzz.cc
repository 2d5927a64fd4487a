// The byte reader under a sequence of operations that the input chooses
// (next byte, seeks of every origin, the host file failing and recovering),
// against a plain model of the document: a byte it returns is always the
// document's byte at the reader's position, the position is always the
// model's, and after a failure the input ends at that offset until an
// absolute seek, give-backs in front of it included.
#include <stdint.h>

#include <vector>

#include "fuzz_host.h"
#include "input/byte_reader.h"
#include "support/memory_file.h"

namespace {

constexpr uint32_t BUFFER_SIZES[] = {1, 2, 3, 4, 7, 16, 64, 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::InputBytes input(data, size);
  const uint32_t bufferSize = input.Pick(BUFFER_SIZES);
  const uint8_t faults = input.Byte();
  const uint16_t documentSize = input.Word() % 4096;
  std::vector<uint8_t> document(documentSize);
  for (uint16_t i = 0; i < documentSize; ++i) document[i] = static_cast<uint8_t>(i * 31 + i / 7);
  testhost::MemoryFile file(document);
  file.failTell = (faults & 1) != 0;
  file.no64Bit = (faults & 2) != 0;
  if (faults & 4) file.maxReadSize = (faults >> 3) + 1;

  ByteReader* reader = textreader::ReaderCreate(file.host(), bufferSize);
  FUZZ_CHECK(reader != nullptr, "ReaderCreate failed");
  FUZZ_CHECK(textreader::ReaderSeek(reader, 0, textreader::SEEK_FROM_START) == 0,
             "the first seek failed");
  const int64_t end = documentSize;
  int64_t position = 0;
  int64_t failedAt = -1;  // where the model saw the input end by a failure
  bool faulty = false;    // a fault was on since the last absolute seek

  for (int step = 0; step < 2000 && !input.AtEnd(); ++step) {
    const uint8_t op = input.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {  // a run of bytes
        const int count = op / 8 + 1;
        for (int i = 0; i < count; ++i) {
          const int byte = textreader::ReaderNextByte(reader);
          if (byte >= 0) {
            FUZZ_CHECK(position < end, "a byte beyond the end");
            FUZZ_CHECK(failedAt < 0 || position < failedAt, "a byte behind a failure at %lld",
                       static_cast<long long>(failedAt));
            FUZZ_CHECK(byte == document[position], "byte %d at %lld, the document has %d", byte,
                       static_cast<long long>(position), document[position]);
            ++position;
          } else {
            FUZZ_CHECK(position >= end || faulty, "the end at %lld of %lld without a fault",
                       static_cast<long long>(position), static_cast<long long>(end));
            if (position < end && (failedAt < 0 || position < failedAt)) failedAt = position;
          }
          FUZZ_CHECK(textreader::ReaderPosition(reader) == position,
                     "the reader stands at %lld, the model at %lld",
                     static_cast<long long>(textreader::ReaderPosition(reader)),
                     static_cast<long long>(position));
        }
        break;
      }
      case 3: {  // a give-back or a skip
        const int32_t offset = static_cast<int8_t>(input.Byte());
        const int32_t result = textreader::ReaderSeek(reader, offset, textreader::SEEK_RELATIVE);
        if (position + offset < 0) {
          FUZZ_CHECK(result == -1, "a relative seek before the start succeeded");
        } else {
          position += offset;
          FUZZ_CHECK(result == 0 || faulty, "a relative seek failed on a sound host");
        }
        break;
      }
      case 4: {  // from the start
        const uint16_t target = input.Word() % (documentSize + 16);
        const int32_t result = textreader::ReaderSeek(reader, target, textreader::SEEK_FROM_START);
        position = target;
        failedAt = -1;
        FUZZ_CHECK(result == 0 || faulty, "a seek from the start failed on a sound host");
        faulty = file.failAllReads || file.failAllSeeks;
        break;
      }
      case 5: {  // from the end
        const int32_t offset = -static_cast<int32_t>(input.Byte());
        const int64_t before = position;
        const int32_t result = textreader::ReaderSeek(reader, offset, textreader::SEEK_FROM_END);
        const int64_t now = textreader::ReaderPosition(reader);
        if (result == 0) {
          FUZZ_CHECK(end + offset >= 0 && now == end + offset, "a seek from the end to %lld",
                     static_cast<long long>(now));
        } else {
          FUZZ_CHECK(now == before || now == end + offset, "a failed seek from the end moved");
          FUZZ_CHECK(faulty || file.failTell || end + offset < 0,
                     "a seek from the end failed on a sound host");
        }
        // A seek that succeeded, or moved the reader, was absolute and ended
        // any failure's hold; one that failed where it stood may have failed
        // before (the host's seek or tell), so the model lets the hold go.
        failedAt = -1;
        if (result == 0) {
          faulty = file.failAllReads || file.failAllSeeks;
        } else if (now != before) {
          faulty = true;
        }
        position = now;
        break;
      }
      case 6:  // the host fails
        if (op & 8) file.failAllReads = true;
        if (op & 16) file.failAllSeeks = true;
        faulty = faulty || file.failAllReads || file.failAllSeeks;
        break;
      case 7:  // the host recovers; the failure holds all the same
        file.failAllReads = false;
        file.failAllSeeks = false;
        break;
    }
  }
  textreader::ReaderFree(reader);
  return 0;
}
