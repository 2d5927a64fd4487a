// One decoder driven directly, the way the read entry calls it, over a block
// whose state fields come from the fuzz input as a host's restored SaveArea
// may set them. The front of the input chooses the state, the read buffer,
// the form-feed option, whether the fast path may use AVX2, how the host
// answers breaks and the host file's faults; the rest is the document.
//
// The document is decoded up to its first BREAK_END: with one call and a
// sound file, with the input's pacing and faults (short reads, a failing
// tell, a 32-bit host), and, paced and faulty alike, by the decoder's
// byte-by-byte reference path. All must deliver the same events, and the
// checking host checks every call. In the line-based decoders no byte moves
// across a line end: every paragraph break stands where the line splitter
// alone puts it.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decoders/decoders.h"
#include "fuzz_host.h"
#include "input/byte_reader.h"
#include "support/memory_file.h"
#include "texthost.h"

namespace fuzzhost {

struct DecoderScenario {
  uint32_t bufferSize = 2048;
  uint16_t carryChar = 0;
  uint16_t lineFlags = 0;
  uint32_t dbcsCharset = 0;
  int16_t jisShift = 0;
  int16_t crlfFolding = 1;
  uint32_t charset = 0;
  bool bigEndian = false;
  bool formFeedOptionSet = false;
  uint32_t formFeedValue = 0;
  uint8_t pacing = 0;  // 0 one call, 1 stop at every break, else stop at every pacing-th
  bool failTell = false;
  bool no64Bit = false;
  uint32_t maxReadSize = 0;
  bool sse2Only = false;  // the fast path without the AVX2 scans
};

inline constexpr uint32_t DECODER_BUFFER_SIZES[] = {1, 2, 3, 4, 7, 16, 1024, 2048, 4096};
inline constexpr uint32_t DECODER_CHARSETS[] = {
    0,          CHARSET_EUC_JP, CHARSET_SHIFT_JIS, CHARSET_GB,      CHARSET_KOREAN,
    CHARSET_BIG5, CHARSET_DBCS_800B, CHARSET_JIS,  CHARSET_JIS_KANA, CHARSET_7BIT,
    CHARSET_RTL_7BIT, 0x40250100, CHARSET_UTF8,   CHARSET_UTF16,   0x14E40100,
};
inline constexpr int16_t DECODER_SMALL_VALUES[] = {0, 1, 1, 2, -1, 0x7FFF};
inline constexpr uint16_t DECODER_CARRY[] = {0, 0x0D, 0x0A, 0x15, 0x25, 0x2029, 0xD83D, 0xFFFF};

inline DecoderScenario ReadDecoderScenario(InputBytes& input) {
  DecoderScenario scenario;
  scenario.bufferSize = input.Pick(DECODER_BUFFER_SIZES);
  const uint8_t carry = input.Byte();
  scenario.carryChar = carry & 0x80 ? input.Word() : DECODER_CARRY[carry % 8];
  const uint8_t flags = input.Byte();
  scenario.lineFlags = flags & 1 ? LINES_DONE : 0;
  if (flags & 2) scenario.lineFlags = input.Word();
  scenario.dbcsCharset = flags & 4 ? input.Long() : input.Pick(DECODER_CHARSETS);
  scenario.charset = flags & 8 ? input.Long() : input.Pick(DECODER_CHARSETS);
  scenario.jisShift = input.Pick(DECODER_SMALL_VALUES);
  scenario.crlfFolding = input.Pick(DECODER_SMALL_VALUES);
  scenario.bigEndian = (flags & 0x10) != 0;
  scenario.formFeedOptionSet = (flags & 0x20) != 0;
  scenario.formFeedValue = flags & 0x40 ? FORM_FEED_AS_ZERO : 0x1FF;
  scenario.sse2Only = (flags & 0x80) != 0;
  scenario.pacing = input.Byte() % 5;
  const uint8_t faults = input.Byte();
  scenario.failTell = (faults & 1) != 0;
  scenario.no64Bit = (faults & 2) != 0;
  if (faults & 4) scenario.maxReadSize = (faults >> 3) + 1;
  return scenario;
}

using DecoderCall = uint16_t (*)(ByteReader* reader, ProcBlock* block, bool bigEndian);

// Where the line splitter alone ends the lines of document: the reader
// position after each line end, up to the end of the input.
inline std::vector<int64_t> SplitterParagraphEnds(const std::vector<uint8_t>& document,
                                                  uint32_t bufferSize) {
  testhost::MemoryFile file(document);
  ByteReader* reader = textreader::ReaderCreate(file.host(), bufferSize);
  FUZZ_CHECK(reader != nullptr, "ReaderCreate failed");
  textreader::ReaderSeek(reader, 0, textreader::SEEK_FROM_START);
  textreader::LineSource source{0, {}, reader};
  textreader::LineRecord line;
  std::vector<int64_t> ends;
  for (;;) {
    const uint16_t lineEnd = textreader::ReadLineReference(&line, &source);
    if (lineEnd == BREAK_END) break;
    if (lineEnd == BREAK_PARAGRAPH) ends.push_back(textreader::ReaderPosition(reader));
  }
  textreader::ReaderFree(reader);
  return ends;
}

// Decodes the document up to its first BREAK_END and returns the events.
inline std::vector<Event> DecodeOnce(const DecoderScenario& scenario,
                                     const std::vector<uint8_t>& document, Decoder decoder,
                                     DecoderCall call, bool paced) {
  testhost::MemoryFile file(document);
  if (paced) {
    file.failTell = scenario.failTell;
    file.no64Bit = scenario.no64Bit;
    file.maxReadSize = scenario.maxReadSize;
  }
  ProcBlock* block = VwAllocProc();
  FUZZ_CHECK(block != nullptr, "VwAllocProc failed");
  ByteReader* reader = textreader::ReaderCreate(file.host(), scenario.bufferSize);
  FUZZ_CHECK(reader != nullptr, "ReaderCreate failed");
  if (scenario.sse2Only) reader->avx2 = false;
  textreader::ReaderSeek(reader, 0, textreader::SEEK_FROM_START);
  StreamState& state = block->state;
  state.reader = reader;
  state.lineReader = reader;
  state.carryChar = scenario.carryChar;
  state.lineFlags = scenario.lineFlags;
  state.dbcsCharset = scenario.dbcsCharset;
  state.jisShift = scenario.jisShift;
  state.crlfFolding = scenario.crlfFolding;
  state.charset = scenario.charset;

  std::vector<Event> events;
  {
    CheckingHost host(block);
    host.Expect(decoder, scenario.formFeedOptionSet &&
                             (scenario.formFeedValue & FORM_FEED_AS_ZERO) != 0);
    struct Pacer {
      uint8_t pacing;
      CheckingHost* host;
    } pacer{paced ? scenario.pacing : uint8_t{0}, &host};
    host.answerContext = &pacer;
    host.answerBreak = [](void* context, uint16_t type, size_t) -> int32_t {
      auto* p = static_cast<Pacer*>(context);
      if (type == BREAK_END || p->pacing == 1) return STATUS_STOP;
      if (p->pacing > 1 && p->host->breaks % p->pacing == 0) return STATUS_STOP;
      return 0;
    };
    const size_t maxCalls = 2 * document.size() + 16;
    for (size_t calls = 0; !host.sawEnd; ++calls) {
      FUZZ_CHECK(calls <= maxCalls, "no end after %zu calls", calls);
      host.BeginCall(false);
      FUZZ_CHECK(call(reader, block, scenario.bigEndian) == 0, "a decoder returned non-zero");
      host.EndCall();
    }
    if (IsLineBased(decoder)) {
      const std::vector<int64_t> splitterEnds =
          (scenario.lineFlags & LINES_DONE) != 0
              ? std::vector<int64_t>{}
              : SplitterParagraphEnds(document, scenario.bufferSize);
      size_t same = 0;
      while (same < splitterEnds.size() && same < host.paragraphEnds.size() &&
             splitterEnds[same] == host.paragraphEnds[same]) {
        ++same;
      }
      FUZZ_CHECK(same == splitterEnds.size() && same == host.paragraphEnds.size(),
                 "paragraph break %zu at offset %lld, where the line splitter alone ends a "
                 "line at %lld (%zu breaks against %zu)",
                 same,
                 same < host.paragraphEnds.size()
                     ? static_cast<long long>(host.paragraphEnds[same]) : -1LL,
                 same < splitterEnds.size() ? static_cast<long long>(splitterEnds[same]) : -1LL,
                 host.paragraphEnds.size(), splitterEnds.size());
    }
    events = std::move(host.events);
  }
  textreader::ReaderFree(reader);
  VwFreeProc(block);
  return events;
}

inline int FuzzDecoder(const uint8_t* data, size_t size, Decoder decoder, DecoderCall call,
                       DecoderCall referenceCall) {
  InputBytes input(data, size);
  const DecoderScenario scenario = ReadDecoderScenario(input);
  const std::vector<uint8_t> document = input.Rest();
  if (scenario.formFeedOptionSet) {
    texthost::SetOption(OPTION_FORM_FEED_FLAGS, scenario.formFeedValue);
  } else {
    texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
  }
  const std::vector<Event> reference = DecodeOnce(scenario, document, decoder, call, false);
  const std::vector<Event> paced = DecodeOnce(scenario, document, decoder, call, true);
  if (paced != reference) {
    DieWithDifference("the paced, faulty read differs from one call", reference, paced);
  }
  const std::vector<Event> plain = DecodeOnce(scenario, document, decoder, referenceCall, true);
  if (plain != reference) {
    DieWithDifference("the reference path differs from the fast path", reference, plain);
  }
  return 0;
}

}  // namespace fuzzhost
