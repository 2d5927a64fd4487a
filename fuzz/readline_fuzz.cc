// The line splitter against a plain model of its rules, over a reader whose
// buffer size and host faults (short reads, a failing tell, a 32-bit host)
// the front of the input chooses; the rest is the document. Line ends whose
// bytes straddle a refill, and the give-backs that then reposition the host,
// must split exactly as within one buffer.
#include <stdint.h>

#include <vector>

#include "decoders/decoders.h"
#include "fuzz_host.h"
#include "input/byte_reader.h"
#include "support/memory_file.h"

namespace {

struct Line {
  std::vector<uint8_t> bytes;
  uint16_t end;
  bool operator==(const Line&) const = default;
};

// The lines of a whole document: CR and LF end lines, CR LF, LF CR, CR CR LF
// and LF LF CR are one line end each, 0 bytes are dropped, and a piece of
// 1022 stored bytes ends with BREAK_CHUNK.
std::vector<Line> ModelLines(const std::vector<uint8_t>& document) {
  std::vector<Line> lines;
  std::vector<uint8_t> current;
  const size_t n = document.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = document[i];
    if (b == 0) {
      ++i;
    } else if (b == 0x0D || b == 0x0A) {
      const uint8_t other = b == 0x0D ? 0x0A : 0x0D;
      if (i + 1 < n && document[i + 1] == other) {
        i += 2;
      } else if (i + 2 < n && document[i + 1] == b && document[i + 2] == other) {
        i += 3;
      } else {
        i += 1;
      }
      lines.push_back(Line{current, BREAK_PARAGRAPH});
      current.clear();
    } else {
      current.push_back(b);
      ++i;
      if (current.size() == textreader::MAX_LINE_BYTES) {
        lines.push_back(Line{current, BREAK_CHUNK});
        current.clear();
      }
    }
  }
  lines.push_back(Line{current, BREAK_END});
  return lines;
}

constexpr uint32_t BUFFER_SIZES[] = {1, 2, 3, 4, 5, 8, 1021, 1022, 1023, 2048};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::InputBytes input(data, size);
  const uint32_t bufferSize = input.Pick(BUFFER_SIZES);
  const uint8_t faults = input.Byte();
  testhost::MemoryFile file(input.Rest());
  file.failTell = (faults & 1) != 0;
  file.no64Bit = (faults & 2) != 0;
  if (faults & 4) file.maxReadSize = (faults >> 3) + 1;

  ByteReader* reader = textreader::ReaderCreate(file.host(), bufferSize);
  FUZZ_CHECK(reader != nullptr, "ReaderCreate failed");
  textreader::ReaderSeek(reader, 0, textreader::SEEK_FROM_START);
  textreader::LineSource source{};
  source.lineReader = reader;

  const std::vector<Line> expected = ModelLines(file.data);
  textreader::LineRecord record;
  for (size_t index = 0;; ++index) {
    FUZZ_CHECK(index < expected.size(), "more lines than the document holds");
    const int64_t before = textreader::ReaderPosition(reader);
    const uint16_t end = textreader::ReadLine(&record, &source);
    FUZZ_CHECK(record.lineLength <= textreader::MAX_LINE_BYTES, "a line of %u bytes",
               record.lineLength);
    const Line line{std::vector<uint8_t>(record.lineBytes, record.lineBytes + record.lineLength),
                    end};
    if (!(line == expected[index])) {
      fuzzhost::Die("line %zu: %zu bytes and break %u, expected %zu bytes and break %u", index,
                    line.bytes.size(), end, expected[index].bytes.size(), expected[index].end);
    }
    if (end != BREAK_END) {
      FUZZ_CHECK(textreader::ReaderPosition(reader) > before, "a line that consumed nothing");
    } else {
      FUZZ_CHECK(textreader::ReaderPosition(reader) == static_cast<int64_t>(file.data.size()),
                 "the end of the input before the end of the document");
      break;
    }
  }
  FUZZ_CHECK(source.lineFlags == 0, "ReadLine changed the line flags");
  textreader::ReaderFree(reader);
  return 0;
}
