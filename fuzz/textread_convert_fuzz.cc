// textread's conversion of text runs to UTF-8, with any codes in runs of any
// charset: the catalogue's charsets and identifiers it does not know, one
// converter for run after run as over a document (stateful charsets carry
// state from one run to the next). The output is valid UTF-8 after every
// run, and no run has more replacements than codes.
#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>

#include "charset_catalogue.h"
#include "charset_guess.h"
#include "fuzz_host.h"
#include "text_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::InputBytes input(data, size);
  const std::span<const textread::Charset> charsets = textread::AllCharsets();
  textread::TextConverter converter;
  std::string out;
  uint16_t codes[2048];
  // Each run: a charset byte (or, with its top bit, a raw identifier), a
  // length, then the codes.
  for (int run = 0; run < 64; ++run) {
    const uint8_t choice = input.Byte();
    const uint32_t charset =
        choice & 0x80 ? input.Long() : charsets[choice % charsets.size()].id;
    const size_t count = input.Word() % 2048 + 1;
    for (size_t i = 0; i < count; ++i) codes[i] = input.Word();
    const size_t before = out.size();
    const size_t replaced = converter.Append(codes, count, charset, out);
    FUZZ_CHECK(replaced <= count, "%zu replacements for %zu codes", replaced, count);
    FUZZ_CHECK(textread::IsValidUtf8(out, true), "run %d in 0x%x made invalid UTF-8", run,
               charset);
    FUZZ_CHECK(out.size() >= before, "the output shrank");
    if (input.AtEnd()) break;
  }
  return 0;
}
