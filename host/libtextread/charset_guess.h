// The host's guess at the charset of a document without a byte-order mark,
// from a sample of its first bytes.
#pragma once

#include <stddef.h>

#include <string_view>

namespace textread {

struct Charset;

// How many bytes from the start of a document the guess looks at.
constexpr size_t GUESS_SAMPLE_BYTES = 64 * 1024;

// UTF-16 when the units of one byte order are overwhelmingly characters of
// common use (Utf16ByteOrder); UTF-8 counts as UTF-8 (a sequence cut by the
// end of a partial sample included), even with a stray invalid byte or two
// (IsMostlyUtf8); otherwise the detection
// library's answer, when the catalogue knows it, Shift_JIS and Big5 read
// as Windows' supersets CP932 and CP950; CP932 as well where the library
// finds nothing or a single-byte charset but the bytes are valid CP932,
// mostly kana and kanji. Null when there is no usable guess.
const Charset* GuessCharset(std::string_view sample, bool sampleIsWholeDocument);

// The byte order of UTF-16 text without a mark, "UTF-16BE" or "UTF-16LE",
// or empty when the sample is not UTF-16: one order must give units that
// are nearly all valid and of common use (letters of the common alphabets,
// punctuation, the few thousand most frequent ideographs, kana and Hangul
// syllables), the other far fewer; or, for other scripts, at least eight
// zero bytes, one unit in twenty, all in one byte position, and no invalid
// unit. Text that is valid UTF-8 without a zero byte, and a whole document
// of odd length, are never UTF-16.
std::string_view Utf16ByteOrder(std::string_view sample, bool sampleIsWholeDocument);

// "UTF-32LE" or "UTF-32BE" when the first bytes are a UTF-32 mark or show
// the zero bytes of UTF-32 text; empty otherwise.
std::string_view Utf32ByteOrder(std::string_view head);

// Valid multi-byte sequences and invalid ones (a byte that cannot lead, or
// a sequence cut short); a sequence cut by the end of incomplete text counts
// as neither.
struct Utf8Tally {
  size_t multiByte = 0;
  size_t invalid = 0;
};
Utf8Tally TallyUtf8(std::string_view text, bool textIsComplete);

bool IsValidUtf8(std::string_view text, bool textIsComplete);
// UTF-8 with at most one invalid sequence per hundred valid multi-byte ones.
bool IsMostlyUtf8(std::string_view text, bool textIsComplete);

}  // namespace textread
