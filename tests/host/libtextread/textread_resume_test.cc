// The bookmark sweep: for documents of every decoder family, a bookmark
// taken before every paragraph of a straight read is returned to by a fresh
// reader (over memory, or over the file in a child process), and the rest
// of the text must be exactly the straight read's: text, offsets, indexes
// and flags. The documents put JIS shift state, EUC-JP single shifts,
// UTF-16 surrogate pairs, CR LF pairs and the module's chunk limits where
// the cuts fall.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "api_support.h"
#include "library_test.h"
#include "textreader/textread.h"

namespace textread_test {
namespace {

// The charset and the limit go to the straight reader, the fresh one and the child's alike, so a
// resumed read differs by its bookmark alone.
struct SweepDocument {
  std::string name;
  std::string bytes;
  const char* charset;     // null: guessed
  uint64_t paragraphLimit; // 0: the default
};

// Lines of random length from an alphabet, many past the module's chunk
// limit of 2048 codes, with the line ends given.
std::string RandomLines(std::mt19937& random, const std::vector<std::string>& alphabet,
                        const std::vector<std::string>& lineEnds, int lines) {
  // Lengths count alphabet entries, not bytes, and crowd around 1024 and 2048. A line of 2047
  // codes that begins a chunk and ends in CR LF has its CR as code 2048 and its LF past the limit.
  const int lengths[] = {0, 1, 7, 80, 1023, 1024, 2046, 2047, 2048, 2049, 3000, 6000};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const int length = lengths[random() % std::size(lengths)];
    for (int c = 0; c < length; ++c) text += alphabet[random() % alphabet.size()];
    text += lineEnds[random() % lineEnds.size()];
  }
  return text;
}

// JIS X 0208 text that stays shifted in across line ends and chunk ends: one
// ESC $ B, then pairs and line feeds, and back to ASCII only near the end.
std::string ShiftedJis(std::mt19937& random) {
  std::string bytes = "plain start\n\x1B$B";
  for (int line = 0; line < 60; ++line) {
    const int pairs = static_cast<int>(random() % 1500);
    for (int i = 0; i < pairs; ++i) {
      // Lead bytes run from 0x30 to 0x4F and trail bytes from 0x21 to 0x7E, so no half of a pair
      // can be mistaken for a line feed or an ESC.
      bytes += static_cast<char>(0x30 + random() % 0x20);
      bytes += static_cast<char>(0x21 + random() % 0x5E);
    }
    bytes += line % 7 == 3 ? "\r\n" : "\n";
  }
  return bytes + "\x1B(Bascii again\n";
}

// One generator with a fixed seed feeds the documents in turn, and mt19937 with a plain remainder
// gives the same numbers on every run. Adding or moving a document changes the random bytes of
// those after it.
std::vector<SweepDocument> Documents() {
  std::mt19937 random(20261225);
  const std::vector<std::string> latin = {"a", "b", " ", "é", "ß", "€", "\t"};
  const std::vector<std::string> japanese = {"日", "本", "語", "ｶ", "ﾀ", "ﾅ", "。", "a", " "};
  // Widths differ within a line: in EUC-JP "a" takes one byte, "ｶ" two (8E B6) and "丂" three (8F
  // B0 A1).
  const std::vector<std::string> eucJp = {"日", "ｶ", "ﾅ", "丂", "丄", "a", " "};  // SS2, SS3
  const std::vector<std::string> astral = {"😀", "𝄞", "a", "é", "日", " "};
  const std::vector<std::string> hebrew = {"ש", "ל", "ו", "ם", " ", "a", "1"};
  const std::vector<std::string> lf = {"\n"}, crlf = {"\r\n"};
  const std::vector<std::string> mixedEnds = {"\n", "\r\n", "\r", "\f\n", "\n\n"};
  std::vector<SweepDocument> documents;
  documents.push_back({"utf8_crlf", RandomLines(random, latin, crlf, 80), nullptr, 0});
  documents.push_back({"utf8_mixed_ends", RandomLines(random, latin, mixedEnds, 80), nullptr, 0});
  documents.push_back({"utf8_mark_astral",
                       "\xEF\xBB\xBF" + RandomLines(random, astral, mixedEnds, 60), nullptr, 0});
  // The mark goes in front as raw bytes and no charset is given, so the encoding has to be found
  // from the document itself. 😀 becomes the two units D83D DE00.
  documents.push_back(
      {"utf16le_mark_surrogates",
       "\xFF\xFE" + Encode(RandomLines(random, astral, mixedEnds, 60), "UTF-16LE"), nullptr, 0});
  documents.push_back({"utf16be_zero_pattern_crlf",
                       Encode(RandomLines(random, latin, crlf, 60), "UTF-16BE"), nullptr, 0});
  // 本 is 96 7B, whose second byte is also an ASCII code, and ｶ is the single byte B6; decoding
  // from the middle of a pair would give other text.
  documents.push_back({"shift_jis_kana",
                       Encode(RandomLines(random, japanese, mixedEnds, 60), "SHIFT_JIS"),
                       "SHIFT_JIS", 0});
  documents.push_back({"euc_jp_single_shifts",
                       Encode(RandomLines(random, eucJp, mixedEnds, 60), "EUC-JP"), "EUC-JP", 0});
  documents.push_back({"jis_shift_state", ShiftedJis(random), "ISO-2022-JP", 0});
  documents.push_back({"ebcdic_nl_and_crlf",
                       Encode(RandomLines(random, {"a", "Z", " ", "1", "\t"}, {"\u0085", "\r\n"}, 60),
                              "IBM037"),
                       "IBM037", 0});
  documents.push_back({"windows_1255_rtl",
                       Encode(RandomLines(random, hebrew, mixedEnds, 60), "WINDOWS-1255"),
                       "WINDOWS-1255", 0});
  std::string rightAndLeft;
  for (int i = 0; i < 40; ++i) {
    rightAndLeft += RandomLines(random, i % 3 == 0 ? latin : hebrew, lf, 2);
  }
  documents.push_back({"utf8_rtl_per_read", rightAndLeft, nullptr, 0});
  documents.push_back({"ascii_seven_bit", RandomLines(random, {"a", "b", " ", "\t"}, mixedEnds, 60),
                       "ASCII", 0});
  // Lines of 3000 and 6000 characters exceed the limit of 2500 and come in pieces, so bookmarks
  // also fall inside a line.
  documents.push_back({"utf8_pieces", RandomLines(random, latin, mixedEnds, 50), nullptr, 2500});
  documents.push_back({"utf16_pieces",
                       "\xFF\xFE" + Encode(RandomLines(random, astral, crlf, 40), "UTF-16LE"),
                       nullptr, 1500});
  return documents;
}

// A paragraph as bytes for the pipe from a child: the fields, then the text.
void Serialize(const Paragraph& p, std::string& out) {
  // Widening the fields to 64 bits makes a fixed header of 48 bytes, so a paragraph "abc" takes
  // 51. Deserialize relies on this order and on the text size coming last.
  const uint64_t fields[] = {p.offset, p.endOffset, p.index, p.flags, p.replaced, p.text.size()};
  out.append(reinterpret_cast<const char*>(fields), sizeof fields);
  out += p.text;
}

std::vector<Paragraph> Deserialize(const std::string& in) {
  std::vector<Paragraph> paragraphs;
  size_t at = 0;
  // Stops when less than a whole header is left, so empty input gives no paragraphs. If the text
  // itself is cut short, substr returns what there is.
  while (at + 6 * sizeof(uint64_t) <= in.size()) {
    uint64_t fields[6];
    memcpy(fields, in.data() + at, sizeof fields);
    at += sizeof fields;
    paragraphs.push_back({in.substr(at, fields[5]), fields[0], fields[1], fields[2],
                          static_cast<uint32_t>(fields[3]), static_cast<uint32_t>(fields[4])});
    at += fields[5];
  }
  return paragraphs;
}

// A pipe may take fewer bytes than offered, so each round goes on from what was written. Nothing
// to write counts as success.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// On a pipe the end comes only once every copy of the write end is closed, in both processes;
// RestInChild closes its ends for this.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
  return bytes;
}

class ResumeSweep : public LibraryTest {
 protected:
  // In a child process: a reader over the file, the bookmark's bytes from
  // the parent through a pipe, the rest of the text back through another.
  static std::vector<Paragraph> RestInChild(const std::string& path,
                                            const textread_options& options,
                                            const textread_bookmark& mark, int* childStatus) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      // Without this the child would itself hold a write end of the pipe it reads, and ReadAll
      // would wait for ever.
      close(toChild[1]);
      close(fromChild[0]);
      textread_bookmark received;
      std::string bytes = ReadAll(toChild[0]);
      // The exit code names the stage that failed: 3 when the bookmark did not arrive whole or the
      // file did not open, 4 for the seek, 5 for reading the rest or sending it back. The parent
      // reports 100 for a child that did not exit normally.
      int code = 3;
      textread_reader* reader = nullptr;
      if (bytes.size() == sizeof received.bytes &&
          textread_open_path(library_, path.c_str(), &options, &reader) == TEXTREAD_OK) {
        memcpy(received.bytes, bytes.data(), sizeof received.bytes);
        code = 4;
        if (textread_seek(reader, &received) != TEXTREAD_OK) {
          fprintf(stderr, "child: %s\n", textread_last_error(reader));
        } else {
          int status;
          std::string out;
          for (const Paragraph& p : ReadRest(reader, &status)) Serialize(p, out);
          // An empty rest, as after the last bookmark, writes nothing and still gives 0, so the
          // parent can tell it from a failure.
          code = status == TEXTREAD_END && WriteAll(fromChild[1], out) ? 0 : 5;
        }
        textread_close(reader);
      }
      // _exit skips the exit handlers and static destructors that the child has copied from the
      // test process.
      _exit(code);
    }
    close(toChild[0]);
    close(fromChild[1]);
    WriteAll(toChild[1], std::string(reinterpret_cast<const char*>(mark.bytes), sizeof mark.bytes));
    // Closing tells the child that the bookmark is complete. It sends nothing before that, so the
    // read below would hang.
    close(toChild[1]);
    // This has to come before waitpid: a rest larger than the pipe's buffer would block the child
    // in write while the parent waited for it.
    std::string out = ReadAll(fromChild[0]);
    close(fromChild[0]);
    int status = 0;
    waitpid(child, &status, 0);
    *childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    return Deserialize(out);
  }

};

// Every fifth cut goes to a child process, reading the file where the
// bookmark was made over memory.
constexpr size_t CHILD_EVERY = 5;

TEST_F(ResumeSweep, EveryCutResumesToTheStraightRead) {
  size_t documents = 0, cuts = 0, childCuts = 0, bytes = 0, resumedBytes = 0;
  for (const SweepDocument& document : Documents()) {
    SCOPED_TRACE(document.name);
    const textread_options options = Options(document.charset, document.paragraphLimit);
    TemporaryFile file(document.bytes);
    textread_reader* straight = nullptr;
    ASSERT_EQ(textread_open_memory(library_, document.bytes.data(), document.bytes.size(),
                                   &options, &straight),
              TEXTREAD_OK)
        << textread_last_error(nullptr);
    std::vector<textread_bookmark> marks;
    std::vector<Paragraph> paragraphs;
    textread_paragraph p = EmptyParagraph();
    for (;;) {
      // N paragraphs give N + 1 bookmarks, the last one taken at the end of the text, where the
      // expected rest is empty.
      marks.emplace_back();
      ASSERT_EQ(textread_tell(straight, &marks.back()), TEXTREAD_OK);
      int status = textread_next(straight, &p);
      if (status == TEXTREAD_END) break;
      ASSERT_EQ(status, TEXTREAD_OK) << textread_last_error(straight);
      paragraphs.push_back(
          {std::string(p.text, p.size), p.offset, p.end_offset, p.index, p.flags, p.replaced});
    }
    textread_close(straight);
    // More than 20 paragraphs mean at least 22 cuts, and so at least four in child processes: 2,
    // 7, 12 and 17.
    ASSERT_GT(paragraphs.size(), 20u);

    for (size_t cut = 0; cut < marks.size(); ++cut) {
      SCOPED_TRACE("cut before paragraph " + std::to_string(cut));
      const std::vector<Paragraph> expected(paragraphs.begin() + cut, paragraphs.end());
      std::vector<Paragraph> rest;
      if (cut % CHILD_EVERY == 2) {
        int childStatus = -1;
        rest = RestInChild(file.path(), options, marks[cut], &childStatus);
        ASSERT_EQ(childStatus, 0);
        ++childCuts;
      } else {
        textread_reader* fresh = nullptr;
        ASSERT_EQ(textread_open_memory(library_, document.bytes.data(), document.bytes.size(),
                                       &options, &fresh),
                  TEXTREAD_OK);
        ASSERT_EQ(textread_seek(fresh, &marks[cut]), TEXTREAD_OK) << textread_last_error(fresh);
        int status;
        rest = ReadRest(fresh, &status);
        EXPECT_EQ(status, TEXTREAD_END);
        textread_close(fresh);
      }
      ASSERT_EQ(rest, expected);
      // A paragraph counts again for each cut at or before it, so this total grows far beyond the
      // size of the documents.
      for (const Paragraph& resumed : rest) resumedBytes += resumed.text.size();
      ++cuts;
    }
    ++documents;
    bytes += document.bytes.size();
  }
  printf("resume sweep: %zu documents, %zu bytes, %zu cuts (%zu in child processes), "
         "%zu bytes of text compared after the cuts\n",
         documents, bytes, cuts, childCuts, resumedBytes);
  RecordProperty("documents", static_cast<int>(documents));
  RecordProperty("cuts", static_cast<int>(cuts));
  RecordProperty("bytes", static_cast<int>(bytes));
}

// A bookmark is returned to within the reader that made it as well, any
// number of times and in any order.
TEST_F(ResumeSweep, SeeksBackAndForthWithinOneReader) {
  const std::vector<SweepDocument> documents = Documents();
  // The index depends on the order in which Documents adds its entries; a new one placed before
  // this would select another encoding.
  const SweepDocument& document = documents[3];  // UTF-16 with surrogates
  const textread_options options = Options(document.charset, document.paragraphLimit);
  textread_reader* reader = nullptr;
  ASSERT_EQ(textread_open_memory(library_, document.bytes.data(), document.bytes.size(), &options,
                                 &reader),
            TEXTREAD_OK);
  std::vector<textread_bookmark> marks;
  std::vector<Paragraph> paragraphs;
  textread_paragraph p = EmptyParagraph();
  for (;;) {
    marks.emplace_back();
    textread_tell(reader, &marks.back());
    if (textread_next(reader, &p) != TEXTREAD_OK) break;
    paragraphs.push_back(
        {std::string(p.text, p.size), p.offset, p.end_offset, p.index, p.flags, p.replaced});
  }
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // The last bookmark can be drawn too; no paragraph follows it, and the inner loop then does
    // nothing.
    const size_t cut = random() % marks.size();
    ASSERT_EQ(textread_seek(reader, &marks[cut]), TEXTREAD_OK);
    // Between 0 and 4 paragraphs are read. With 0, two seeks follow each other directly; otherwise
    // the next seek starts from wherever reading stopped, forward or back.
    const size_t count = random() % 5;
    for (size_t i = cut; i < cut + count && i < paragraphs.size(); ++i) {
      ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
      ASSERT_EQ(std::string(p.text, p.size), paragraphs[i].text);
      ASSERT_EQ(p.offset, paragraphs[i].offset);
      ASSERT_EQ(p.index, paragraphs[i].index);
    }
  }
  textread_close(reader);
}

}  // namespace
}  // namespace textread_test
