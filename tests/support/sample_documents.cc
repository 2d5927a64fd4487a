/*
 * Builds a fixed list of documents, each pairing an opening request with bytes put together from
 * short literals and long repeats. The line-end mix and the tab run are shared between several
 * documents, so changing either changes them all. The contents are the same on each call.
 */
#include "support/sample_documents.h"

#include <string>

#include "support/decoder_driver.h"

namespace testhost {

namespace {

std::vector<uint8_t> Text(const std::string& text) { return Bytes(text); }

// Works on code units, so a surrogate pair becomes two units and a lone surrogate passes
// unchanged. U+2028 gives 28 20 here and 20 28 in Utf16Be.
std::vector<uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

std::vector<uint8_t> Utf16Be(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
  }
  return bytes;
}

}  // namespace

std::vector<Document> SampleDocuments() {
  // The final \r meets whatever a document appends next, so that text must not begin with \n if
  // the \r is to stay alone.
  const std::vector<uint8_t> mixedEnds = Text("one\r\ntwo\n\rthree\r\r\nfour\n\nfive\rsix\r");
  const std::vector<uint8_t> tabs = Repeat(Text("\t"), 13);
  std::vector<Document> documents;

  // The last two bytes begin a three-byte form, the same E2 82 that starts the euro sign earlier,
  // and the input ends before its third byte.
  documents.push_back(
      {"utf8 with mark", {4000, true, 0, 0},
       Concat({Text("\xEF\xBB\xBF"), mixedEnds, Text("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 "),
               tabs, Text("\xE2\x80\xA8x\xE2\x80\xA9"), Repeat(Text("abc\xD7\x90"), 700),
               Text("\r\nend\xE2\x82")})});
  documents.push_back({"utf8 without folding", {1377, true, 0, 0},
                       Concat({mixedEnds, Repeat(Text("line\r\n"), 150), Text("x\r")})});

  std::u16string units = u"one\r\ntwo\n\rthree\u2028\U0001F600\tend";
  units += std::u16string(2045, u'a') + u"\U0001F600" + std::u16string(20, u'b') + u"\r\n";
  // This line starts right after a line end, so its surrogate pair fills units 2047 and 2048.
  units += std::u16string(2046, u'c') + u"\U0001F600\r";
  // A lone high and a lone low surrogate, a mark and a non-character.
  units += std::u16string{char16_t{0xD83D}, u'!', char16_t{0xDE00}, u'\uFEFF', u'\uFDD0'};
  units += std::u16string(13, u'\t');
  // The extra byte at the end makes the length odd, so the input stops in the middle of a unit.
  documents.push_back({"utf16 little-endian with mark", {4000, true, 0, 0},
                       Concat({Text("\xFF\xFE"), Utf16Le(units), Text("\x41")})});
  // There is no mark here; each ASCII letter has its zero byte first, as in 00 70 for p.
  documents.push_back(
      {"utf16 big-endian by zero bytes", {4000, true, 0, 0},
       Utf16Be(u"plain\r\ntext\r\n" + std::u16string(300, u'z') + u"\U0001F600\r\n")});

  std::vector<uint8_t> ebcdic = Concat(
      {Text("\xC1\xC2\x15\xC3\x0D\x25\xC4\x25\x25\xC5\x0D\xC6\x05\x29\x0C\x40\xFE\x00\xFF"),
       Repeat(Text("\x05"), 12), Repeat(Text("\xC7"), 1100), Text("\x0D\x25\xC8\x0D")});
  documents.push_back({"ebcdic", {4000, true, 0x40250100, 0}, ebcdic});
  documents.push_back(
      {"ebcdic from file type", {1184, true, 0, 0}, Repeat(Text("\xC1\xC2\xC3\x0D\x25"), 300)});

  // The literal is split after \x0C because a hex escape takes all hex digits that follow: joined
  // to the c, it would become the single byte CC.
  documents.push_back(
      {"7-bit", {4000, true, CHARSET_7BIT, 0},
       Concat({mixedEnds, Text("a\tb\x0C" "c\x80\xFF\x01\x1B$B"), Repeat(Text("p"), 1500),
               Text("\n\r\n"), Repeat(Text("q\r\n"), 200)})});

  // The lead byte 82 comes before a valid second byte, before a line end, before the letter a,
  // which is also a valid second byte, and as the very last byte.
  std::vector<uint8_t> shiftJis = Concat(
      {Text("\x82\xA0\x85\xA0x\x82\r\n\x82" "a\r\n"), Repeat(Text("y"), 1021),
       Text("\x82\x40z\r\n\x1B$B\x30\x21 \x21\x1B(B\x41\x1B(I12\x1B(By\r\n\x1B(Ikana\r\n"),
       mixedEnds, Repeat(Text("\x88\x9F\r\n"), 150), Text("\x82")});
  documents.push_back({"shift-jis", {4000, true, CHARSET_SHIFT_JIS, 0}, shiftJis});
  // In EUC-JP 8E leads a two-byte form and 8F a three-byte one. Here an 8E is cut by a line end,
  // and the input ends on a lone A1.
  documents.push_back(
      {"euc-jp", {4000, true, CHARSET_EUC_JP, 0},
       Concat({Text("\x8E\xB1\x8E\xE0\xA1\x8F\xB0\xA1\x8E\r\n"), Repeat(Text("\xB0\xA1 \r\n"), 200),
               Text("\xA1")})});
  return documents;
}

}  // namespace testhost
