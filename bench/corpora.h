// The benchmark's documents, generated deterministically: the same bytes on
// every machine and in every run, so that figures from different runs and
// different converters describe the same input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

enum class CorpusId {
  EnglishLf,         // English-like ASCII prose, 60 to 90 characters a line, LF
  EnglishCrlf,       // the same prose with CR LF
  EnglishUtf16Le,    // the LF prose as UTF-16LE
  EnglishUtf16Be,    // the LF prose as UTF-16BE
  EnglishEbcdic037,  // the LF prose in EBCDIC code page 037, lines ended by NL (0x15)
  EnglishLongLines,  // ASCII prose in lines of 100 KB
  JapaneseUtf8,      // Japanese-heavy text, 25 to 45 characters a line
  JapaneseShiftJis,  // the same text in Shift-JIS
  JapaneseUtf16Le,   // the same text as UTF-16LE
  JapaneseUtf16Be,   // the same text as UTF-16BE
  JapaneseUtf8Crlf,  // the Japanese text with CR LF
  JapaneseShiftJisCrlf,  // the same in Shift-JIS
  RussianUtf8,       // words of a two-byte script and ASCII spaces and marks,
  GreekUtf8,         //   60 to 90 characters a line, LF
  HebrewUtf8,
  ArabicUtf8,
  FrenchUtf8,        // Latin prose with the accented letters of its language
  GermanUtf8,        //   (two bytes each; Vietnamese also three), 60 to 90
  VietnameseUtf8,    //   characters a line, LF
};

// The corpus, close to size bytes: cut at the last line end that fits (the
// long-line corpus at the last whole line or at size).
Bytes MakeCorpus(CorpusId id, size_t size);

const char* CorpusFileName(CorpusId id);

}  // namespace bench
