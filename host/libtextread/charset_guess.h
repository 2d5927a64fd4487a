// The host's guess at the charset of a document without a byte-order mark,
// from a sample of its first bytes.
#pragma once

#include <stddef.h>

#include <string_view>

namespace textread {

struct Charset;

// How many bytes from the start of a document the guess looks at.
constexpr size_t GUESS_SAMPLE_BYTES = 64 * 1024;

// Text with zero bytes in one byte position only is UTF-16; valid UTF-8
// counts as UTF-8 (a sequence cut by the end of a partial
// sample included); otherwise the detection library's answer, when the
// catalogue knows it. Null when there is no usable guess.
const Charset* GuessCharset(std::string_view sample, bool sampleIsWholeDocument);

bool IsValidUtf8(std::string_view text, bool textIsComplete);

}  // namespace textread
