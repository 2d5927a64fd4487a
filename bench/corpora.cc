/*
 * Builds texts in memory from seeded random draws, then encodes and trims them to a requested
 * size. MakeCorpus picks one of four generators, EnglishText, ScriptText, WordText or
 * JapaneseUtf8Text, each of which writes whole lines of UTF-8 until it has at least the bytes
 * asked for. The result goes through ToBytes, or through Convert when another encoding is wanted,
 * and CutAtLineEnd then shortens it. Each generator call starts its own Random from a fixed seed,
 * so no state passes from one corpus to the next. Adding or reordering draws in a generator
 * changes the text after that point.
 */
#include "corpora.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string_view>

namespace bench {

namespace {

// splitmix64: a small generator with a fixed seed, so the corpora are the
// same bytes everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state moves on by a constant and wraps modulo 2^64; the shifts and multiplications below
    // mix a copy, so the state itself stays a plain counter.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  size_t Between(size_t low, size_t high) { return low + Next() % (high - low + 1); }

 private:
  uint64_t state_;
};

// Draws are indices into this list, so adding, removing or moving a word changes the English
// corpora. Each word must begin with a lower-case ASCII letter, because Append capitalises by
// arithmetic on that letter.
constexpr std::string_view ENGLISH_WORDS[] = {
    "the",     "of",       "and",      "to",      "in",       "a",        "is",
    "that",    "for",      "it",       "as",      "was",      "with",     "be",
    "by",      "on",       "not",      "he",      "this",     "are",      "or",
    "his",     "from",     "at",       "which",   "but",      "have",     "an",
    "had",     "they",     "you",      "were",    "their",    "one",      "all",
    "we",      "can",      "her",      "has",     "there",    "been",     "if",
    "more",    "when",     "will",     "would",   "who",      "so",       "no",
    "document", "reader",  "morning",  "river",   "country",  "question", "between",
    "through", "however",  "children", "because", "important", "government", "example",
    "evening", "harbour",  "library",  "measure", "quietly",  "remember", "several",
    "together", "without", "whatever", "mountain", "village", "thousand", "narrow",
    "letters", "station",  "weather",  "garden",  "kitchen",  "window",   "travel",
};
constexpr size_t ENGLISH_WORD_COUNT = sizeof ENGLISH_WORDS / sizeof ENGLISH_WORDS[0];

// Sentences of common words, capitalised, with commas and full stops.
class EnglishProse {
 public:
  explicit EnglishProse(uint64_t seed) : random_(seed) {}

  // Appends words to out until it has grown by about length characters.
  void Append(std::string& out, size_t length) {
    // Growth is measured from here, so text already in out neither counts towards length nor gets
    // a space after it.
    const size_t start = out.size();
    while (out.size() - start < length) {
      std::string_view word = ENGLISH_WORDS[random_.Next() % ENGLISH_WORD_COUNT];
      if (out.size() != start) out += ' ';
      const size_t wordStart = out.size();
      out += word;
      if (sentenceStart_) out[wordStart] = static_cast<char>(out[wordStart] - 'a' + 'A');
      sentenceStart_ = false;
      // One draw in 16 ends the sentence and one in 16 adds a comma, so a sentence runs to about
      // 16 words on average.
      const uint64_t mark = random_.Next() % 16;
      if (mark == 0) {
        out += '.';
        sentenceStart_ = true;
      } else if (mark == 1) {
        out += ',';
      }
    }
  }

  // Lets EnglishText draw its line lengths from the same sequence that picks the words, so one
  // seed fixes both.
  Random& random() { return random_; }

 private:
  Random random_;
  // Outlives a call to Append: a line that follows a full stop opens with a capital, while one
  // that breaks a sentence goes on in lower case.
  bool sentenceStart_ = true;
};

// The line end takes no part in the draws, so LF and CR LF texts have the same line contents in
// the same order. minLine must be at least 8, or the subtraction from the target below could wrap
// round.
std::string EnglishText(size_t size, const char* lineEnd, size_t minLine, size_t maxLine) {
  EnglishProse prose(0x5EED0001);
  std::string text;
  // Leaves room for a last line begun just under size, including the few characters by which
  // Append can pass maxLine before the line is trimmed.
  text.reserve(size + maxLine + 16);
  while (text.size() < size) {
    // The line's length is drawn first and the words fill it, ending at the
    // first word that reaches minLine..maxLine.
    const size_t target = prose.random().Between(minLine, maxLine);
    const size_t lineStart = text.size();
    // Append stops only after a whole word, so it is asked for 8 characters less than the target.
    // For a target of 90 it stops at 82 or more; from 81, a space, a ten-letter word and a mark
    // would give 93.
    prose.Append(text, target - 8);
    // Trims such an overshoot, 93 back to 90 for example, which may cut into the last word. It has
    // to come before the line end is added, or the line end would be cut off.
    if (text.size() - lineStart > maxLine) text.resize(lineStart + maxLine);
    text += lineEnd;
  }
  return text;
}

// Handles code points up to U+FFFF; a larger one would need a four-byte form, which is not
// produced. For example, U+0439 becomes D0 B9 and U+3042 becomes E3 81 82.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Prose of a script whose letters are two bytes in UTF-8: words of 2 to 9
// letters drawn from the script's lower-case letters (the first word of a
// sentence capitalised where the script has capitals), ASCII spaces, the
// script's comma and full stop, lines of 60 to 90 characters. The common
// letters of each alphabet come again at its end, so they come up more often.
struct Alphabet {
  // Held as UTF-32 so that one index picks one whole letter; the encoding to UTF-8 happens as each
  // letter is appended.
  std::u32string_view lower;
  std::u32string_view upper;  // empty for a script without capitals
  char32_t comma;
};

constexpr Alphabet RUSSIAN = {U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяаеиоотнс",
                              U"АБВГДЕЖЗИКЛМНОПРСТУФХЧШЭЮЯ", U','};
constexpr Alphabet GREEK = {U"αβγδεζηθικλμνξοπρσςτυφχψωάέήίόύώαεοιτν",
                            U"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ", U','};
constexpr Alphabet HEBREW = {U"אבגדהוזחטיכךלמםנןסעפףצץקרשתוהי", U"", U','};
constexpr Alphabet ARABIC = {U"ءآأؤإئابةتثجحخدذرزسشصضطظعغفقكلمنهوىيالوي", U"", U'،'};

// The target and the running count are in characters, while size is in bytes. Since the letters
// take two bytes each, a line of 60 characters comes to well over 60 bytes.
std::string ScriptText(size_t size, const Alphabet& alphabet, uint64_t seed) {
  Random random(seed);
  std::string text;
  text.reserve(size + 512);
  bool sentenceStart = true;
  while (text.size() < size) {
    const size_t target = random.Between(60, 90);
    size_t characters = 0;
    // Stopping within 4 characters of the target leaves room for a space and at least 4 letters
    // whenever another word starts, so the min below never yields a word shorter than 2 letters.
    while (characters + 4 < target) {
      if (characters != 0) {
        text += ' ';
        ++characters;
      }
      const size_t letters = std::min(random.Between(2, 9), target - characters);
      for (size_t i = 0; i < letters; ++i) {
        // The test for an empty upper also protects the modulo below, which would otherwise divide
        // by zero for Hebrew and Arabic.
        const std::u32string_view from =
            i == 0 && sentenceStart && !alphabet.upper.empty() ? alphabet.upper : alphabet.lower;
        AppendUtf8(text, from[random.Next() % from.size()]);
      }
      characters += letters;
      sentenceStart = false;
      const uint64_t mark = random.Next() % 12;
      if (mark == 0) {
        text += '.';
        sentenceStart = true;
        ++characters;
      } else if (mark == 1) {
        // Goes through AppendUtf8 because the Arabic comma is not ASCII and takes two bytes.
        AppendUtf8(text, alphabet.comma);
        ++characters;
      }
    }
    text += '\n';
  }
  return text;
}

// Latin prose from a word list of the language, common words with and
// without its accented letters, in the proportion the list holds them.
constexpr std::string_view FRENCH_WORDS[] = {
    "le", "la", "les", "de", "des", "du", "et", "à", "un", "une", "est", "en", "que", "qui",
    "dans", "pour", "pas", "sur", "avec", "plus", "par", "il", "elle", "nous", "vous", "ce",
    "été", "où", "très", "déjà", "être", "même", "après", "première", "garçon", "élève",
    "fenêtre", "château", "forêt", "français", "société", "année", "idée", "café", "là",
    "maison", "temps", "jour", "homme", "monde", "petit", "grand", "rivière", "près", "père",
    "mère", "frère", "pièce", "théâtre", "hôtel", "côté", "voilà", "leçon", "reçu", "naïf",
};
constexpr std::string_view GERMAN_WORDS[] = {
    "der", "die", "das", "und", "ist", "nicht", "ein", "eine", "mit", "auf", "den", "von",
    "zu", "sich", "es", "im", "Haus", "Stadt", "Zeit", "Jahr", "Wasser", "Kinder", "Arbeit",
    "über", "für", "schön", "Mädchen", "Straße", "groß", "Größe", "müssen", "können",
    "während", "Bäume", "Tür", "grün", "Käse", "heißt", "früh", "Brücke", "Fluss", "Abend",
    "Morgen", "Straßenbahn", "Bücher", "natürlich", "Geschäft", "später", "fünf", "zurück",
    "wir", "sie", "aber", "auch", "noch", "nach", "wie", "dem", "bei", "Hände", "Städte",
};
constexpr std::string_view VIETNAMESE_WORDS[] = {
    "Việt", "Nam", "người", "của", "và", "các", "có", "không", "được", "trong", "những",
    "một", "cho", "này", "với", "đã", "là", "để", "nhà", "nước", "ngày", "thời", "gian",
    "học", "sinh", "trường", "tiếng", "đi", "về", "làm", "năm", "nói", "thế", "giới",
    "đường", "phố", "mới", "cũng", "như", "khi", "sông", "buổi", "sáng", "chiều", "bạn",
    "thư", "viện", "gia", "đình", "con", "em", "anh", "chị", "ông", "bà", "mưa", "nắng",
};

// N is deduced from the array, so a list can grow without a separate count. Words are copied as
// spelled, with no capital added after a full stop.
template <size_t N>
std::string WordText(size_t size, const std::string_view (&words)[N], uint64_t seed) {
  Random random(seed);
  std::string text;
  text.reserve(size + 512);
  while (text.size() < size) {
    const size_t target = random.Between(60, 90);
    // Counts code points so that accented letters do not shorten the lines: "groß" is 5 bytes but
    // adds 4.
    size_t characters = 0;
    // Words are never cut, so no multi-byte letter is split; a line ends at the first word that
    // brings it within 8 characters of the target, and a long word may carry it slightly past.
    while (characters + 8 < target) {
      if (characters != 0) {
        text += ' ';
        ++characters;
      }
      const std::string_view word = words[random.Next() % N];
      text += word;
      // Characters, not bytes: every byte but a continuation byte starts one.
      for (const char byte : word) characters += (static_cast<uint8_t>(byte) & 0xC0) != 0x80;
      const uint64_t mark = random.Next() % 14;
      if (mark == 0 || mark == 1) {
        text += mark == 0 ? '.' : ',';
        ++characters;
      }
    }
    text += '\n';
  }
  return text;
}

// Common kanji, all in JIS X 0208 level 1, so every character of the
// Japanese corpus has a Shift-JIS form.
constexpr char32_t KANJI[] =
    U"日本語文章時間人生活会社今年大学問題意見情報世界国際経済政治社会文化教育研究技術開発"
    U"東京都市場所山川田中村上下左右前後内外自分気持話言葉手足目耳口心体力水火木金土月"
    U"朝昼夜春夏秋冬雨雪風空海島道路駅電車車線図書館新聞記事写真映画音楽家族友達先生学校"
    U"仕事休日旅行料理食事買物病院医者薬品店名前住所番号部屋窓戸机椅子紙筆本読書";
// Less one for the terminating zero of the literal, which a draw would otherwise sometimes pick as
// a character.
constexpr size_t KANJI_COUNT = sizeof KANJI / sizeof KANJI[0] - 1;

std::string JapaneseUtf8Text(size_t size, const char* lineEnd = "\n") {
  Random random(0x5EED0002);
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    // The number of draws, not quite of characters: a draw of the last kind below adds both a
    // digit and a letter.
    const size_t characters = random.Between(25, 45);
    for (size_t i = 0; i < characters; ++i) {
      const uint64_t pick = random.Next() % 100;
      if (pick < 45) {
        // Covers U+3041 to U+3093. The next code point, U+3094, is not in JIS X 0208, so a wider
        // range could make the Shift-JIS conversion fail.
        AppendUtf8(text, 0x3041 + random.Next() % 83);  // hiragana
      } else if (pick < 80) {
        AppendUtf8(text, KANJI[random.Next() % KANJI_COUNT]);
      } else if (pick < 90) {
        // Covers U+30A1 to U+30F3, which have Shift-JIS forms as well.
        AppendUtf8(text, 0x30A1 + random.Next() % 83);  // katakana
      } else if (pick < 94) {
        // Picks 90 and 91 give the comma, 92 and 93 the full stop.
        AppendUtf8(text, pick < 92 ? 0x3001 : 0x3002);  // comma, full stop
      } else {
        text += static_cast<char>('0' + random.Next() % 10);  // digits and Latin
        text += static_cast<char>('A' + random.Next() % 26);
      }
    }
    text += lineEnd;
  }
  return text;
}

// Converts a whole text with iconv(3); aborts the benchmark on failure,
// since a corpus that is not what it claims would make every figure wrong.
Bytes Convert(const std::string& text, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "iconv cannot convert from %s to %s\n", from, to);
    exit(2);
  }
  // Twice the input is enough for the conversions used here: ASCII doubles in UTF-16, while
  // three-byte characters shrink to two bytes. An encoding that expands text further would need
  // more room, or iconv would fail with E2BIG.
  Bytes out(text.size() * 2 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outCursor = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size();
  // One call converts everything. No closing call with a null input follows, which an encoding
  // with shift states would need to return to its initial state.
  if (iconv(converter, &in, &inLeft, &outCursor, &outLeft) == static_cast<size_t>(-1)) {
    fprintf(stderr, "iconv from %s to %s failed: %s\n", from, to, strerror(errno));
    exit(2);
  }
  iconv_close(converter);
  // iconv has lowered outLeft by the bytes it wrote, so the difference is the length of the
  // converted text.
  out.resize(out.size() - outLeft);
  return out;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Cuts after the last line end (pattern, aligned to its width) within size.
void CutAtLineEnd(Bytes& bytes, size_t size, std::initializer_list<uint8_t> lineEnd) {
  const size_t width = lineEnd.size();
  if (bytes.size() <= size) return;
  // Steps back in whole units from size rounded down to the width, so in UTF-16 a match cannot
  // join halves of two neighbouring units. The condition stops before end - width could drop below
  // zero.
  for (size_t end = size - size % width; end >= width; end -= width) {
    if (std::equal(lineEnd.begin(), lineEnd.end(), bytes.begin() + (end - width))) {
      bytes.resize(end);
      return;
    }
  }
  // Reached when no line end was found. A long-line corpus of 50,000 bytes, for instance, is cut
  // in the middle of its first line; a UTF-16 text still keeps whole units.
  bytes.resize(size - size % width);
}

}  // namespace

// An id with no case here yields an empty corpus, so a new CorpusId needs a case both here and in
// CorpusFileName.
Bytes MakeCorpus(CorpusId id, size_t size) {
  Bytes bytes;
  switch (id) {
    case CorpusId::EnglishLf:
      bytes = ToBytes(EnglishText(size, "\n", 60, 90));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::EnglishCrlf:
      bytes = ToBytes(EnglishText(size, "\r\n", 60, 90));
      CutAtLineEnd(bytes, size, {0x0D, 0x0A});
      break;
    case CorpusId::EnglishUtf16Le:
      // ASCII takes two bytes a character in UTF-16, so half of size is enough; the extra 1024
      // characters make the text longer than size, leaving the cut to find a line end.
      bytes = Convert(EnglishText(size / 2 + 1024, "\n", 60, 90), "UTF-16LE", "UTF-8");
      CutAtLineEnd(bytes, size, {0x0A, 0x00});
      break;
    case CorpusId::EnglishUtf16Be:
      bytes = Convert(EnglishText(size / 2 + 1024, "\n", 60, 90), "UTF-16BE", "UTF-8");
      CutAtLineEnd(bytes, size, {0x00, 0x0A});
      break;
    case CorpusId::EnglishEbcdic037:
      bytes = Convert(EnglishText(size, "\n", 60, 90), "IBM037", "UTF-8");
      // iconv writes LF as 0x25; EBCDIC text files end their lines with NL.
      for (uint8_t& byte : bytes) {
        if (byte == 0x25) byte = 0x15;
      }
      // Must follow the replacement above, since it searches for NL and not for the byte iconv
      // wrote.
      CutAtLineEnd(bytes, size, {0x15});
      break;
    case CorpusId::EnglishLongLines:
      // Equal limits make every target 100,000, and trimming keeps each line from exceeding that.
      bytes = ToBytes(EnglishText(size, "\n", 100 * 1000, 100 * 1000));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::JapaneseUtf8:
      bytes = ToBytes(JapaneseUtf8Text(size));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::JapaneseShiftJis:
      // Asks for twice the bytes because the text shrinks: kana and kanji go from three bytes to
      // two, so 2 * size bytes of UTF-8 give at least about 4/3 of size. The same holds for the
      // UTF-16 cases below.
      bytes = Convert(JapaneseUtf8Text(size * 2), "SHIFT_JIS", "UTF-8");
      // Searching for the single byte 0x0A works in Shift-JIS too, because the second byte of a
      // two-byte character is never below 0x40.
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::JapaneseUtf16Le:
      bytes = Convert(JapaneseUtf8Text(size * 2), "UTF-16LE", "UTF-8");
      CutAtLineEnd(bytes, size, {0x0A, 0x00});
      break;
    case CorpusId::JapaneseUtf16Be:
      bytes = Convert(JapaneseUtf8Text(size * 2), "UTF-16BE", "UTF-8");
      CutAtLineEnd(bytes, size, {0x00, 0x0A});
      break;
    case CorpusId::JapaneseUtf8Crlf:
      bytes = ToBytes(JapaneseUtf8Text(size, "\r\n"));
      CutAtLineEnd(bytes, size, {0x0D, 0x0A});
      break;
    case CorpusId::JapaneseShiftJisCrlf:
      bytes = Convert(JapaneseUtf8Text(size * 2, "\r\n"), "SHIFT_JIS", "UTF-8");
      CutAtLineEnd(bytes, size, {0x0D, 0x0A});
      break;
    case CorpusId::RussianUtf8:
      bytes = ToBytes(ScriptText(size, RUSSIAN, 0x5EED0003));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::GreekUtf8:
      bytes = ToBytes(ScriptText(size, GREEK, 0x5EED0004));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::HebrewUtf8:
      bytes = ToBytes(ScriptText(size, HEBREW, 0x5EED0005));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::ArabicUtf8:
      bytes = ToBytes(ScriptText(size, ARABIC, 0x5EED0006));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::FrenchUtf8:
      bytes = ToBytes(WordText(size, FRENCH_WORDS, 0x5EED0007));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::GermanUtf8:
      bytes = ToBytes(WordText(size, GERMAN_WORDS, 0x5EED0008));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
    case CorpusId::VietnameseUtf8:
      bytes = ToBytes(WordText(size, VIETNAMESE_WORDS, 0x5EED0009));
      CutAtLineEnd(bytes, size, {0x0A});
      break;
  }
  return bytes;
}

// Each corpus has its own name, so that writing them all to one directory overwrites none.
const char* CorpusFileName(CorpusId id) {
  switch (id) {
    case CorpusId::EnglishLf: return "english-lf.utf8.txt";
    case CorpusId::EnglishCrlf: return "english-crlf.utf8.txt";
    case CorpusId::EnglishUtf16Le: return "english.utf16le.txt";
    case CorpusId::EnglishUtf16Be: return "english.utf16be.txt";
    case CorpusId::EnglishEbcdic037: return "english.ebcdic037.txt";
    case CorpusId::EnglishLongLines: return "long-lines.utf8.txt";
    case CorpusId::JapaneseUtf8: return "japanese.utf8.txt";
    case CorpusId::JapaneseShiftJis: return "japanese.sjis.txt";
    case CorpusId::JapaneseUtf16Le: return "japanese.utf16le.txt";
    case CorpusId::JapaneseUtf16Be: return "japanese.utf16be.txt";
    case CorpusId::JapaneseUtf8Crlf: return "japanese-crlf.utf8.txt";
    case CorpusId::JapaneseShiftJisCrlf: return "japanese-crlf.sjis.txt";
    case CorpusId::RussianUtf8: return "russian.utf8.txt";
    case CorpusId::GreekUtf8: return "greek.utf8.txt";
    case CorpusId::HebrewUtf8: return "hebrew.utf8.txt";
    case CorpusId::ArabicUtf8: return "arabic.utf8.txt";
    case CorpusId::FrenchUtf8: return "french.utf8.txt";
    case CorpusId::GermanUtf8: return "german.utf8.txt";
    case CorpusId::VietnameseUtf8: return "vietnamese.utf8.txt";
  }
  // Reached only for a value that has no case above.
  return "corpus.txt";
}

}  // namespace bench
