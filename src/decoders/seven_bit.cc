// Decode7Bit: strict 7-bit text, line by line. Printable bytes become codes
// in the document's charset, tabs and form feeds become their output calls,
// and every other byte is dropped without report.
#include "decoders/byte_runs.h"
#include "decoders/line_delivery.h"

namespace textreader {

namespace {

enum class SevenBitClass : uint8_t { Text, Tab, FormFeed, Dropped };

constexpr SevenBitClass T = SevenBitClass::Text;
constexpr SevenBitClass H = SevenBitClass::Tab;
constexpr SevenBitClass F = SevenBitClass::FormFeed;
constexpr SevenBitClass X = SevenBitClass::Dropped;

// 0x00, 0x0A and 0x0D never reach the decoder: the line splitter takes them.
constexpr SevenBitClass SEVEN_BIT_CLASSES[256] = {
    X, X, X, X, X, X, X, X, X, H, X, X, F, X, X, X,  // 0x00-0x0F: tab 0x09, form feed 0x0C
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x10-0x1F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x20-0x2F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x30-0x3F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x40-0x4F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x50-0x5F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,  // 0x60-0x6F
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, X,  // 0x70-0x7F: 0x7F dropped
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x80-0x8F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0x90-0x9F
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xA0-0xAF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xB0-0xBF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xC0-0xCF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xD0-0xDF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xE0-0xEF
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  // 0xF0-0xFF
};

using PrintableText = ByteRange<0x20, 0x7E>;

enum class Path { Fast, Reference };

template <Path path, Vectors vectors = Vectors::Sse2>
uint16_t Decode7BitWith(ProcBlock* block) {
  const uint32_t charset = block->state.charset;
  auto decodeLine = [block, charset](const LineRecord& line, PendingRun& run, uint16_t) {
    for (uint16_t i = 0; i < line.lineLength; ++i) {
      if constexpr (path == Path::Fast) {
        // Printable bytes are widened into the run sixteen at a time; the
        // line's length bounds them, and a line always fits the run.
        const size_t stored = WidenPlainBytes<PrintableText>(
            line.lineBytes + i, line.lineLength - i, run.codes + run.count);
        run.count = static_cast<uint16_t>(run.count + stored);
        i = static_cast<uint16_t>(i + stored);
        if (i == line.lineLength) break;
      }
      const uint8_t byte = line.lineBytes[i];
      switch (SEVEN_BIT_CLASSES[byte]) {
        case SevenBitClass::Text:
          AppendCode(&run, byte);
          break;
        case SevenBitClass::Tab:
          FlushTextRun(block, run.codes, &run.count, charset);
          EmitSpecialChar(block, SPECIAL_TAB);
          break;
        case SevenBitClass::FormFeed:
          FlushTextRun(block, run.codes, &run.count, charset);
          EmitFormFeed(block);
          break;
        case SevenBitClass::Dropped:
          break;
      }
    }
    FlushTextRun(block, run.codes, &run.count, charset);
  };
  if constexpr (path == Path::Fast) {
    return DeliverLines(block, decodeLine, ReadLine, [block, charset](PendingRun& run) {
      return DeliverPlainLine<PrintableText, vectors>(block, run, charset);
    });
  } else {
    return DeliverLines(block, decodeLine, ReadLineReference);
  }
}

// The fast path with every call inlined into one function compiled for AVX2.
[[gnu::target("avx2"), gnu::flatten]] uint16_t Decode7BitAvx2(ProcBlock* block) {
  return Decode7BitWith<Path::Fast, Vectors::Avx2>(block);
}

}  // namespace

// The reader argument is the LineSource's reader; lines come through that.
uint16_t Decode7Bit(ByteReader* reader, ProcBlock* block) {
  if (reader->avx2) return Decode7BitAvx2(block);
  return Decode7BitWith<Path::Fast>(block);
}

uint16_t Decode7BitReference(ByteReader*, ProcBlock* block) {
  return Decode7BitWith<Path::Reference>(block);
}

}  // namespace textreader
