// libtextread through its C interface: a table of documents across the
// decoder families (text, offsets, flags, detection), the errors, and the
// bookmark checks.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api_support.h"
#include "library_test.h"
#include "textreader/textread.h"

namespace textread_test {
namespace {

// Adds nothing to the fixture; it gives the plain tests a suite name of their own. The module is
// opened once for the suite, so these tests share library_ and each opens and closes its own
// readers.
class Api : public LibraryTest {};

// encodeAs and encoding are separate because the name that produces the bytes need not be the name
// detection reports: the guessed Shift-JIS case is encoded as SHIFT_JIS and comes back as CP932.
struct DocumentCase {
  const char* what;
  std::vector<std::string> lines;  // UTF-8, each ending with a line end
  const char* encodeAs;            // iconv name of the document's bytes
  std::string mark;                // bytes before the text
  const char* charsetOption;       // null: guessed
  const char* encoding;            // the detection's
  int decidedBy;
  bool rtl;
};

// The table is built at the first call and kept, so the reference stays valid. Each entry's what
// becomes part of a test name and must therefore be unique and made of letters, digits and
// underscores.
const std::vector<DocumentCase>& Documents() {
  static const std::vector<DocumentCase> cases = {
      {"utf8_guessed", {"Grüße aus Köln, 5 €\n", "\tzweite\fSeite\n", "\n", "日本語\n"}, "UTF-8",
       "", nullptr, "UTF-8", TEXTREAD_BY_CONTENT, false},
      {"utf8_mark", {"Grüße\n", "second\n"}, "UTF-8", "\xEF\xBB\xBF", nullptr, "UTF-8",
       TEXTREAD_BY_BOM, false},
      {"utf16le_mark_surrogates", {"smile 😀 and 𝄞\n", "Grüße\n"}, "UTF-16LE", "\xFF\xFE",
       nullptr, "UTF-16LE", TEXTREAD_BY_BOM, false},
      {"utf16be_zero_pattern", {"Grüße aus Köln\n", "zweite Zeile\n"}, "UTF-16BE", "", nullptr,
       "UTF-16BE", TEXTREAD_BY_ZERO_PATTERN, false},
      {"windows_1252", {"Café crème, 12 €\n", "naïve façade\n"}, "WINDOWS-1252", "",
       "WINDOWS-1252", "WINDOWS-1252", TEXTREAD_BY_CHARSET, false},
      // EBCDIC lines end with NL (0x15, U+0085); a lone LF (0x25) is dropped.
      {"ebcdic_037", {"Hello, EBCDIC world!\u0085", "second line\u0085"}, "IBM037", "", "IBM037",
       "IBM037", TEXTREAD_BY_CHARSET, false},
      {"shift_jis_guessed", {"日本語のテキストです。\n", "二行目、ｶﾀｶﾅ付き。\n"}, "SHIFT_JIS", "",
       nullptr, "CP932", TEXTREAD_BY_CONTENT, false},
      {"euc_jp_single_shifts", {"半角ｶﾀｶﾅ and 丂 (JIS X 0212)\n", "二行目\n"}, "EUC-JP", "",
       "EUC-JP", "EUC-JP", TEXTREAD_BY_CHARSET, false},
      {"iso_2022_jp_escapes", {"日本語 text\n", "二行目です\n"}, "ISO-2022-JP", "",
       "ISO-2022-JP", "ISO-2022-JP", TEXTREAD_BY_CHARSET, false},
      {"hebrew_1255", {"שלום עולם, זוהי שורה בעברית\n", "שורה שנייה\n"}, "WINDOWS-1255", "",
       "WINDOWS-1255", "WINDOWS-1255", TEXTREAD_BY_CHARSET, true},
      {"seven_bit_ascii", {"plain ASCII\n", "second\n"}, "ASCII", "", "ASCII", "ASCII",
       TEXTREAD_BY_CHARSET, false},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.what; }

// U+0085 takes two bytes in UTF-8, so both have to go: "second line" with its NL is 13 bytes and
// comes back as 11.
std::string WithoutLineEnd(const std::string& line) {
  const std::string nextLine = "\u0085";
  if (line.size() >= nextLine.size() && line.ends_with(nextLine)) {
    return line.substr(0, line.size() - nextLine.size());
  }
  // Any other line has to end with a single LF. With CR LF the CR would stay in the expected text.
  return line.substr(0, line.size() - 1);
}

class DocumentTest : public Api, public testing::WithParamInterface<DocumentCase> {};

// The text of every line comes back as a paragraph, at the byte offset
// where its encoding begins, through memory and through a file alike.
TEST_P(DocumentTest, ParagraphsAreTheLinesAtTheirOffsets) {
  const DocumentCase& c = GetParam();
  // The mark counts in the offsets though it is in no paragraph. For utf8_mark the first line is
  // expected at 3 to 11 (a mark of 3 bytes, then 8 for "Grüße" and its LF) and the second at 11 to
  // 18.
  std::string document = c.mark;
  std::vector<Paragraph> expected;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    const std::string line = Encode(c.lines[i], c.encodeAs);
    // Taken before the line is appended, so it is where the line's first encoded byte will stand.
    // The size after appending is the end offset, which thus includes the line end.
    const uint64_t offset = document.size();
    document += line;
    std::string text = WithoutLineEnd(c.lines[i]);
    expected.push_back({text, offset, document.size(), i, c.rtl ? TEXTREAD_RTL : 0u, 0});
  }
  const textread_options options = Options(c.charsetOption);
  TemporaryFile file(document);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    textread_reader* reader = nullptr;
    int opened = fromFile ? textread_open_path(library_, file.path().c_str(), &options, &reader)
                          : textread_open_memory(library_, document.data(), document.size(),
                                                 &options, &reader);
    ASSERT_EQ(opened, TEXTREAD_OK) << textread_last_error(nullptr);
    // The keyword struct is needed: the function textread_detection has the same name and hides
    // the type.
    struct textread_detection detection{};
    detection.struct_size = sizeof detection;
    ASSERT_EQ(textread_detection(reader, &detection), TEXTREAD_OK);
    EXPECT_STREQ(detection.encoding, c.encoding);
    EXPECT_EQ(detection.decided_by, c.decidedBy);
    EXPECT_EQ(detection.rtl != 0, c.rtl);
    int status;
    std::vector<Paragraph> paragraphs = ReadRest(reader, &status);
    EXPECT_EQ(status, TEXTREAD_END);
    EXPECT_EQ(paragraphs, expected);
    // A call without a paragraph is refused but does not put the reader into a failed state: the
    // next valid call still answers TEXTREAD_END, not TEXTREAD_E_FAILED.
    EXPECT_EQ(textread_next(reader, nullptr), TEXTREAD_E_INVALID);
    textread_paragraph after = EmptyParagraph();
    EXPECT_EQ(textread_next(reader, &after), TEXTREAD_END);
    textread_close(reader);
  }
}

// The paragraphs of a reader that delivers UTF-16, each text turned into
// UTF-8; its units are aligned and followed by a zero unit.
std::vector<Paragraph> ReadRestAsUtf16(textread_reader* reader) {
  std::vector<Paragraph> paragraphs;
  textread_paragraph p = EmptyParagraph();
  // Any status but TEXTREAD_OK ends the loop, an error as well as the end. A read that breaks off
  // shows only as a shorter list when the caller compares it.
  while (textread_next(reader, &p) == TEXTREAD_OK) {
    // The size is in bytes, not in UTF-16 units, hence the check for an even number.
    EXPECT_EQ(p.size % 2, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.text) % alignof(uint16_t), 0u);
    // The size leaves out the closing zero unit, so its two bytes are the ones at size and size +
    // 1.
    EXPECT_EQ(p.text[p.size], 0);
    EXPECT_EQ(p.text[p.size + 1], 0);
    // Only the text is converted. Offsets, index, flags and count of replacements are taken over
    // unchanged, so a comparison with the UTF-8 paragraphs also shows that offsets count document
    // bytes, whatever form the text is delivered in.
    paragraphs.push_back({Recode(std::string(p.text, p.size), "UTF-16LE", "UTF-8"), p.offset,
                          p.end_offset, p.index, p.flags, p.replaced});
  }
  return paragraphs;
}

// TEXTREAD_UTF16: the same paragraphs, text for text.
TEST_P(DocumentTest, Utf16TextIsTheSameText) {
  const DocumentCase& c = GetParam();
  std::string document = c.mark;
  for (const std::string& line : c.lines) document += Encode(line, c.encodeAs);
  textread_options options = Options(c.charsetOption);
  textread_reader* reader = OpenMemory(document, options);
  const std::vector<Paragraph> utf8 = ReadRest(reader);
  textread_close(reader);
  // The flag is the only difference between the two readers, so any difference between the lists
  // comes from the form of delivery.
  options.flags = TEXTREAD_UTF16;
  reader = OpenMemory(document, options);
  EXPECT_EQ(ReadRestAsUtf16(reader), utf8);
  textread_close(reader);
}

// The last argument turns a case into the end of its test name, as in
// Families/DocumentTest.Utf16TextIsTheSameText/utf8_mark, which makes one case selectable with a
// filter.
INSTANTIATE_TEST_SUITE_P(Families, DocumentTest, testing::ValuesIn(Documents()),
                         [](const auto& info) { return std::string(info.param.what); });

// Where a document ends without a paragraph break, and the empty line after
// a final line end that is no paragraph; CR LF pairs are one paragraph end.
TEST_F(Api, ParagraphEndsAndTheLastLine) {
  struct Case {
    std::string document;
    std::vector<Paragraph> expected;
    std::string text;  // as textread writes it
  };
  // A paragraph ends right after the CR, and the LF of the pair counts to the next one. In the
  // first document the CR is byte 13, so the first paragraph ends at 14; the empty one covers the
  // LF at 14 and the CR at 15; "last" starts at 16 with the second LF, though its letters begin at
  // 17. The last row shows that a form feed stays in the text and ends nothing.
  const Case cases[] = {
      {"caf\xC3\xA9\tau lait\r\n\r\nlast",
       {{"caf\xC3\xA9\tau lait", 0, 14, 0, 0, 0},
        {"", 14, 16, 1, 0, 0},
        {"last", 16, 21, 2, TEXTREAD_UNTERMINATED, 0}},
       "caf\xC3\xA9\tau lait\n\nlast\n"},
      {"a\n", {{"a", 0, 2, 0, 0, 0}}, "a\n"},
      {"\n\n", {{"", 0, 1, 0, 0, 0}, {"", 1, 2, 1, 0, 0}}, "\n\n"},
      {"x\fy", {{"x\fy", 0, 3, 0, TEXTREAD_UNTERMINATED, 0}}, "x\fy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    textread_reader* reader = OpenMemory(c.document, Options());
    std::vector<Paragraph> paragraphs = ReadRest(reader);
    EXPECT_EQ(paragraphs, c.expected);
    // The unterminated last paragraph gets a line end in the written text that the document does
    // not have: "x\fy" is written with an LF after it.
    EXPECT_EQ(AsText(paragraphs), c.text);
    textread_close(reader);
  }
}

TEST_F(Api, EmptyDocumentEndsAtOnce) {
  const std::string nothing;
  textread_reader* reader = OpenMemory(nothing, Options());
  struct textread_detection detection{};
  detection.struct_size = sizeof detection;
  ASSERT_EQ(textread_detection(reader, &detection), TEXTREAD_OK);
  EXPECT_EQ(detection.decided_by, TEXTREAD_BY_EMPTY);
  EXPECT_STREQ(detection.encoding, "");
  textread_paragraph p = EmptyParagraph();
  EXPECT_EQ(textread_next(reader, &p), TEXTREAD_END);
  textread_bookmark mark;
  // A bookmark can be taken after the end was reported, and going back to it leads to the end
  // again.
  ASSERT_EQ(textread_tell(reader, &mark), TEXTREAD_OK);
  EXPECT_EQ(textread_seek(reader, &mark), TEXTREAD_OK);
  EXPECT_EQ(textread_next(reader, &p), TEXTREAD_END);
  textread_close(reader);
}

// A paragraph longer than the limit comes in pieces, each cut at a chunk
// end of the module; joined they are the paragraph, and a bookmark between
// two pieces resumes with the rest of it.
TEST_F(Api, LongParagraphComesInPieces) {
  std::string line;
  for (int i = 0; i < 20000; ++i) line += static_cast<char>('a' + i % 26);
  const std::string document = "first\n" + line + "\nlast\n";
  // The limit of 5000 bytes is far below the 20000 letters of the middle line, while "first" and
  // "last" stay whole.
  textread_reader* reader = OpenMemory(document, Options(nullptr, 5000));
  std::vector<Paragraph> paragraphs = ReadRest(reader);
  textread_close(reader);
  // Six are "first", four pieces or more, and "last"; without the limit there would be three.
  ASSERT_GE(paragraphs.size(), 6u);
  std::string joined;
  // Leaves out "first" and "last", so i runs over the pieces only. They all carry index 1, since
  // the index counts paragraphs and not pieces.
  for (size_t i = 1; i + 1 < paragraphs.size(); ++i) {
    EXPECT_EQ(paragraphs[i].index, 1u);
    const bool lastPiece = i + 2 == paragraphs.size();
    EXPECT_EQ(paragraphs[i].flags, lastPiece ? 0u : TEXTREAD_CONTINUED);
    // The limit is a lower bound for a piece that is continued: the cut comes at a chunk end once
    // 5000 bytes are reached. The last piece holds whatever is left and may be shorter.
    if (!lastPiece) {
      EXPECT_GE(paragraphs[i].text.size(), 5000u);
    }
    // No byte is lost or given twice between pieces. For the first piece this compares with the
    // end of "first".
    EXPECT_EQ(paragraphs[i].offset, paragraphs[i - 1].endOffset);
    joined += paragraphs[i].text;
  }
  EXPECT_EQ(joined, line);
  EXPECT_EQ(paragraphs.back().text, "last");
  EXPECT_EQ(paragraphs.back().index, 2u);
  EXPECT_EQ(AsText(paragraphs), "first\n" + line + "\nlast\n");

  reader = OpenMemory(document, Options(nullptr, 5000));
  textread_paragraph p = EmptyParagraph();
  ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
  ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
  textread_bookmark between;
  ASSERT_EQ(textread_tell(reader, &between), TEXTREAD_OK);
  textread_close(reader);
  // A new reader over the same bytes, so the rest of the paragraph has to be found from the
  // bookmark alone and not from anything the first reader still held.
  reader = OpenMemory(document, Options(nullptr, 5000));
  ASSERT_EQ(textread_seek(reader, &between), TEXTREAD_OK);
  // Two reads came before the bookmark, "first" and the first piece, so the list resumes at its
  // third entry.
  EXPECT_EQ(ReadRest(reader), std::vector<Paragraph>(paragraphs.begin() + 2, paragraphs.end()));
  textread_close(reader);
}

// A paragraph that ends exactly where a piece reaches the limit: its last
// piece is not flagged continued (nothing of it follows), and at the end of
// the document it is the unterminated one, so that its line end is written.
TEST_F(Api, ParagraphEndingAtTheLimit) {
  std::string line;
  for (int i = 0; i < 20000; ++i) line += static_cast<char>('a' + i % 26);
  // Where the cuts fall depends on the module's chunks, so they are measured here on the whole
  // line and used below to build paragraphs that end exactly at a cut.
  textread_reader* reader = OpenMemory(line, Options(nullptr, 5000));
  const std::vector<Paragraph> pieces = ReadRest(reader);
  textread_close(reader);
  // The loop uses the ends of the first two pieces. A third has to follow, or the second would end
  // with the line instead of at a cut.
  ASSERT_GE(pieces.size(), 3u);
  for (size_t count = 1; count <= 2; ++count) {
    // An end offset serves as a length here because the line starts at offset 0 and each letter is
    // one byte.
    const std::string paragraph = line.substr(0, pieces[count - 1].endOffset);
    for (const std::string ending : {"", "\n", "\r\n"}) {
      SCOPED_TRACE(std::to_string(count) + " pieces, ending \"" + ending + "\"");
      const std::string document = paragraph + ending;
      reader = OpenMemory(document, Options(nullptr, 5000));
      std::vector<Paragraph> read = ReadRest(reader);
      textread_close(reader);
      // The exact count also shows that no empty piece follows when nothing is left after the cut.
      ASSERT_EQ(read.size(), count);
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(read[i].offset, pieces[i].offset);
        EXPECT_EQ(read[i].text, pieces[i].text);
        EXPECT_EQ(read[i].index, 0u);
      }
      for (size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(read[i].flags, TEXTREAD_CONTINUED);
      EXPECT_EQ(read.back().flags, ending.empty() ? TEXTREAD_UNTERMINATED : 0u);
      // The LF of a final CR LF pair is taken by the read after.
      EXPECT_EQ(read.back().endOffset, document.size() - (ending == "\r\n" ? 1 : 0));
      EXPECT_TRUE(AsText(read) == paragraph + "\n");
    }
  }
}

TEST_F(Api, StrictStopsAtTheFirstReplacement) {
  // 0x85 is a Shift-JIS lead byte that no converter takes.
  const std::string document = "good line\nbad \x85\x40 code\nmore\n";
  textread_options options = Options("SHIFT_JIS");
  options.flags = TEXTREAD_STRICT;
  textread_reader* reader = OpenMemory(document, options);
  textread_paragraph p = EmptyParagraph();
  ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
  EXPECT_EQ(textread_next(reader, &p), TEXTREAD_E_DECODE);
  // The paragraph's offset is its start, 10, after "good line" and its LF. The message below names
  // byte 14, past the four bytes of "bad ".
  EXPECT_EQ(p.offset, 10u);
  EXPECT_EQ(p.text, nullptr);
  // The offset is the lead byte's own, inside the paragraph.
  EXPECT_STREQ(textread_last_error(reader), "memory: byte 14: a code could not be converted");
  // A decoding error is final for the reader: it does not go on with the third line.
  EXPECT_EQ(textread_next(reader, &p), TEXTREAD_E_FAILED);
  textread_close(reader);

  reader = OpenMemory(document, Options("SHIFT_JIS"));
  std::vector<Paragraph> paragraphs = ReadRest(reader);
  ASSERT_EQ(paragraphs.size(), 3u);
  // Without TEXTREAD_STRICT only the lead byte 0x85 is replaced. The 0x40 after it is read afresh
  // as "@", so one replacement is counted and not two.
  EXPECT_EQ(paragraphs[1].text, "bad \xEF\xBF\xBD@ code");
  EXPECT_EQ(paragraphs[1].replaced, 1u);
  textread_close(reader);
}

// Replacements, strict offsets and pieces with text delivered as UTF-16:
// the limit counts its bytes, and the pieces join into the paragraph.
TEST_F(Api, Utf16TextReplacesAndCutsAsUtf8Does) {
  const std::string shiftJis = "good line\nbad \x85\x40 code\n\xE6\x97\xA5\n";
  textread_options options = Options("SHIFT_JIS");
  textread_reader* reader = OpenMemory(shiftJis, options);
  const std::vector<Paragraph> utf8 = ReadRest(reader);
  textread_close(reader);
  options.flags = TEXTREAD_UTF16;
  reader = OpenMemory(shiftJis, options);
  EXPECT_EQ(ReadRestAsUtf16(reader), utf8);
  textread_close(reader);
  options.flags = TEXTREAD_UTF16 | TEXTREAD_STRICT;
  reader = OpenMemory(shiftJis, options);
  textread_paragraph p = EmptyParagraph();
  ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
  EXPECT_EQ(textread_next(reader, &p), TEXTREAD_E_DECODE);
  // Still byte 14: the position is one in the document and does not change with UTF-16 delivery.
  EXPECT_STREQ(textread_last_error(reader), "memory: byte 14: a code could not be converted");
  textread_close(reader);

  std::string line;
  // Each group of "a日日" is 7 bytes in UTF-8 but 6 in UTF-16, so the two ways of counting the limit
  // give different results.
  for (int i = 0; i < 20000; ++i) line += i % 3 ? "日" : "a";
  options = Options("UTF-8", 5000);
  options.flags = TEXTREAD_UTF16;
  const std::string document = line + "\nlast\n";  // borrowed until the close
  reader = OpenMemory(document, options);
  const std::vector<Paragraph> pieces = ReadRestAsUtf16(reader);
  textread_close(reader);
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].flags & TEXTREAD_CONTINUED) {
      // The piece was turned into UTF-8 for the list, so it is encoded back to measure what was
      // delivered. 5000 bytes of UTF-16 are 2500 of these characters, about 5830 bytes in UTF-8.
      EXPECT_GE(Encode(pieces[i].text, "UTF-16LE").size(), 5000u);
    }
    joined += pieces[i].text;
  }
  EXPECT_EQ(joined, line);
  EXPECT_EQ(AsText(pieces), line + "\nlast\n");
}

TEST_F(Api, OpenFailuresNameTheFile) {
  struct Case {
    const char* path;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"/nonexistent/file.txt", TEXTREAD_E_NOT_FOUND, "/nonexistent/file.txt: no such file"},
      {"/", TEXTREAD_E_IS_DIRECTORY, "/: is a directory"},
  };
  for (const Case& c : cases) {
    // Starts as a pointer that is not null, so the check below proves that a failed open sets it
    // to null.
    textread_reader* reader = reinterpret_cast<textread_reader*>(1);
    EXPECT_EQ(textread_open_path(library_, c.path, nullptr, &reader), c.status);
    EXPECT_EQ(reader, nullptr);
    EXPECT_STREQ(textread_last_error(nullptr), c.message);
  }
  textread_options options = Options("no-such-charset");
  // The name given in the options stands in messages where "memory" would otherwise be.
  options.name = "notes.txt";
  textread_reader* reader = nullptr;
  EXPECT_EQ(textread_open_memory(library_, "a", 1, &options, &reader), TEXTREAD_E_UNKNOWN_CHARSET);
  EXPECT_STREQ(textread_last_error(nullptr), "notes.txt: unknown charset 'no-such-charset'");
  EXPECT_EQ(textread_open_fd(library_, 12345, nullptr, &reader), TEXTREAD_E_INVALID);
  EXPECT_STREQ(textread_last_error(nullptr), "descriptor 12345: Bad file descriptor");
  EXPECT_EQ(textread_open_memory(nullptr, "a", 1, nullptr, &reader), TEXTREAD_E_INVALID);
  options = Options();
  // Smaller than the struct itself, which the library has to refuse instead of reading fields by
  // it.
  options.struct_size = 8;
  EXPECT_EQ(textread_open_memory(library_, "a", 1, &options, &reader), TEXTREAD_E_INVALID);
}

// Permissions do not bind root: as root, the open is tried by a child
// process that has become another user.
TEST_F(Api, UnreadableFileIsAPermissionError) {
  TemporaryFile file("secret\n");
  chmod(file.path().c_str(), 0);
  const std::string expected = file.path() + ": permission denied";
  // Gives one yes or no, because the child process can hand back only an exit code; a failed
  // expectation inside the child would not reach the parent's results.
  auto tryOpen = [&] {
    textread_reader* reader = nullptr;
    const int status = textread_open_path(library_, file.path().c_str(), nullptr, &reader);
    return status == TEXTREAD_E_PERMISSION && reader == nullptr &&
           expected == textread_last_error(nullptr);
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(tryOpen()) << textread_last_error(nullptr);
    return;
  }
  // Empties the output buffers first, so that the child does not inherit text that is still
  // unwritten.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t nobody = 65534;
    // The group is changed before the user, since after setuid the process no longer has the right
    // to change it. Exit code 0 means the expected error, 1 another outcome, 2 that the user could
    // not be changed. _exit leaves without running the test program's exit handlers.
    _exit(setgid(nobody) == 0 && setuid(nobody) == 0 ? (tryOpen() ? 0 : 1) : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Api, ModuleThatCannotBeLoaded) {
  textread_library* library = reinterpret_cast<textread_library*>(1);
  EXPECT_EQ(textread_library_open("/nonexistent/libtextreader.so", &library), TEXTREAD_E_MODULE);
  EXPECT_EQ(library, nullptr);
  // Only this part of the message is compared, so further text around it does not matter.
  EXPECT_NE(strstr(textread_last_error(nullptr),
                   "module /nonexistent/libtextreader.so: cannot be loaded"),
            nullptr)
      << textread_last_error(nullptr);
  // A shared object that is no module: the host services library.
  Dl_info info{};
  // Finds the file that textread_open_path was loaded from; its directory is where
  // libtexthost.so.1 is expected too.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&textread_open_path), &info), 0);
  std::string directory = info.dli_fname;
  directory.erase(directory.rfind('/'));
  const std::string notModule = directory + "/libtexthost.so.1";
  EXPECT_EQ(textread_library_open(notModule.c_str(), &library), TEXTREAD_E_MODULE);
  EXPECT_EQ(std::string(textread_last_error(nullptr)),
            "module " + notModule + ": lacks the entry point VwGetRtns");
}

// $TEXTREADER_MODULE names the module when the caller names none; the
// library's information describes it.
TEST_F(Api, ModuleFromTheEnvironment) {
  // A path that fails comes first: it shows that the variable is really consulted, which a
  // successful open alone would not.
  setenv("TEXTREADER_MODULE", "/nonexistent/module.so", 1);
  textread_library* library = nullptr;
  EXPECT_EQ(textread_library_open(nullptr, &library), TEXTREAD_E_MODULE);
  setenv("TEXTREADER_MODULE", TEXTREADER_MODULE_PATH, 1);
  ASSERT_EQ(textread_library_open(nullptr, &library), TEXTREAD_OK);
  // The environment belongs to the whole process, so the variable must not stay set for later
  // tests.
  unsetenv("TEXTREADER_MODULE");
  textread_module_info info{};
  info.struct_size = sizeof info;
  ASSERT_EQ(textread_library_info(library, &info), TEXTREAD_OK);
  EXPECT_STREQ(info.path, TEXTREADER_MODULE_PATH);
  EXPECT_GT(info.file_type_count, 50u);
  EXPECT_EQ(strlen(info.build_date), 11u);
  EXPECT_EQ(strlen(info.build_time), 8u);
  textread_library_close(library);
}

TEST_F(Api, BookmarksOfAnotherDocumentOrDecisionAreStale) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  textread_reader* first = OpenMemory(text, Options());
  textread_paragraph p = EmptyParagraph();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(textread_next(first, &p), TEXTREAD_OK);
  textread_bookmark mark;
  // Taken after 100 of the 300 lines, so rest holds the 200 paragraphs from index 100 on.
  ASSERT_EQ(textread_tell(first, &mark), TEXTREAD_OK);
  std::vector<Paragraph> rest = ReadRest(first);
  textread_close(first);

  const std::string longer = text + "x";
  std::string changed = text;
  changed[5] = 'X';
  struct Case {
    const std::string* document;
    const char* charset;
    int status;
  };
  const Case cases[] = {
      {&longer, nullptr, TEXTREAD_E_STALE_BOOKMARK},
      {&changed, nullptr, TEXTREAD_E_STALE_BOOKMARK},
      {&text, "WINDOWS-1252", TEXTREAD_E_STALE_BOOKMARK},
      {&text, "UTF-8", TEXTREAD_OK},  // the same decision as the guess
  };
  for (const Case& c : cases) {
    textread_reader* reader = OpenMemory(*c.document, Options(c.charset));
    ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
    EXPECT_EQ(textread_seek(reader, &mark), c.status) << textread_last_error(reader);
    // A refused bookmark changes nothing.
    if (c.status != TEXTREAD_OK) {
      // One paragraph was read before the seek, so index 1 is next if the refused bookmark left
      // the position alone.
      EXPECT_EQ(ReadRest(reader).front().index, 1u);
    } else {
      EXPECT_EQ(ReadRest(reader), rest);
    }
    textread_close(reader);
  }

  textread_reader* reader = OpenMemory(text, Options());
  textread_bookmark damaged = mark;
  damaged.bytes[0] ^= 1;
  EXPECT_EQ(textread_seek(reader, &damaged), TEXTREAD_E_BAD_BOOKMARK);
  damaged = mark;
  damaged.bytes[TEXTREAD_BOOKMARK_SIZE - 1] = 1;
  EXPECT_EQ(textread_seek(reader, &damaged), TEXTREAD_E_BAD_BOOKMARK);
  damaged = mark;
  damaged.bytes[48] ^= 4;  // the offset, no longer the saved position
  EXPECT_EQ(textread_seek(reader, &damaged), TEXTREAD_E_BAD_BOOKMARK);
  // Nothing was read from this reader before the three refusals, so all 300 paragraphs must still
  // come.
  EXPECT_EQ(ReadRest(reader).size(), 300u);
  textread_close(reader);
}

TEST_F(Api, StatusesHaveNames) {
  // Relies on the statuses being consecutive numbers going down to TEXTREAD_E_FAILED; one defined
  // below that would not be checked here.
  for (int status = TEXTREAD_END; status >= TEXTREAD_E_FAILED; --status) {
    EXPECT_STRNE(textread_strerror(status), "unknown status") << status;
  }
  EXPECT_STREQ(textread_strerror(-100), "unknown status");
}

}  // namespace
}  // namespace textread_test
