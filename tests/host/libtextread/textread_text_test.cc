// textread_next_text: blocks of whole paragraphs whose text, one block
// after the other, is the text that textread_next's paragraphs make as
// textread writes them, over memory, files and streams, and mixed with
// textread_next, bookmarks and strict reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "library_test.h"
#include "textreader/textread.h"

namespace textread_test {
namespace {

constexpr size_t TEXT_BLOCK_MIB = 1;  // what a block gathers at least

class TextBlocks : public LibraryTest {};

// Every block from where the reader stands; the status that ended them.
std::vector<Paragraph> ReadBlocks(textread_reader* reader, int* status = nullptr) {
  return ReadRest(reader, status, textread_next_text);
}

std::string Joined(const std::vector<Paragraph>& blocks) {
  std::string text;
  for (const Paragraph& block : blocks) text += block.text;
  return text;
}

std::string Lines(size_t count, size_t width, const std::string& word) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + ' ';
    while (line.size() < width - 1 - i % 7) line += word;
    text += line + '\n';
  }
  return text;
}

// A block begins where a paragraph begins, or inside one where the block
// before ended inside it; it ends where a paragraph ends, with that
// paragraph's flags, or inside one, continued. Its index is the paragraph's
// it begins in, and the blocks' replacements are the paragraphs'.
void ExpectBlocksFitParagraphs(const std::vector<Paragraph>& blocks,
                               const std::vector<Paragraph>& paragraphs) {
  uint64_t offset = paragraphs.empty() ? 0 : paragraphs.front().offset;
  uint64_t blocksReplaced = 0, paragraphsReplaced = 0;
  for (const Paragraph& p : paragraphs) paragraphsReplaced += p.replaced;
  for (const Paragraph& block : blocks) {
    SCOPED_TRACE("block at " + std::to_string(block.offset));
    EXPECT_EQ(block.offset, offset);
    offset = block.endOffset;
    blocksReplaced += block.replaced;
    const Paragraph* first = nullptr;
    const Paragraph* last = nullptr;
    for (const Paragraph& p : paragraphs) {
      if (p.offset <= block.offset && block.offset < p.endOffset) first = &p;
      if (p.offset < block.endOffset && block.endOffset <= p.endOffset) last = &p;
    }
    // The last block takes the read of the end, which may hold the LF of
    // a final CR LF pair.
    if (last == nullptr && &block == &blocks.back() && !paragraphs.empty() &&
        block.endOffset > paragraphs.back().endOffset) {
      last = &paragraphs.back();
      EXPECT_NE(last->flags & TEXTREAD_UNTERMINATED, TEXTREAD_UNTERMINATED);
      EXPECT_EQ(block.flags, 0u);
      continue;
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(block.index, first->index);
    if (block.endOffset == last->endOffset) {
      EXPECT_EQ(block.flags, last->flags & (TEXTREAD_CONTINUED | TEXTREAD_UNTERMINATED));
    } else {
      EXPECT_EQ(block.flags, TEXTREAD_CONTINUED);
    }
  }
  if (!paragraphs.empty()) {
    EXPECT_GE(offset, paragraphs.back().endOffset);
  }
  EXPECT_EQ(blocksReplaced, paragraphsReplaced);
}

struct Document {
  const char* what;
  std::string bytes;
  const char* charset;
};

std::vector<Document> Documents() {
  const std::string longLine(3 * 1024 * 1024 + 17, 'x');
  return {
      {"empty", "", nullptr},
      {"one_line_unterminated", "last", nullptr},
      {"final_line_end", "a\n", nullptr},
      {"empty_paragraphs", "\n\n", nullptr},
      {"crlf_and_last_line", "caf\xC3\xA9\tau lait\r\n\r\nlast", nullptr},
      {"page_break_unterminated", "x\fy", nullptr},
      {"line_break_at_the_end", "a\nb\xE2\x80\xA8", "UTF-8"},
      {"utf8_many_blocks", Lines(60000, 80, "w\xC3\xB6rd "), "UTF-8"},
      {"utf8_crlf_many_blocks", [] {
         std::string text;
         for (char c : Lines(40000, 70, "word ")) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return text;
       }(), "UTF-8"},
      {"japanese_many_blocks", Lines(30000, 90, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), "UTF-8"},
      {"utf16le_many_blocks", Encode(Lines(30000, 60, "text "), "UTF-16LE"), "UTF-16LE"},
      {"shift_jis_many_blocks", Encode(Lines(30000, 60, "\xE6\x97\xA5\xE6\x9C\xAC"), "SHIFT_JIS"),
       "SHIFT_JIS"},
      {"replacements", "good\nbad \xFF byte\n" + Lines(20000, 80, "more ") + "\xC3\n", "UTF-8"},
      {"long_paragraph_between_blocks", Lines(10000, 80, "a ") + longLine + "\n" +
                                            Lines(10000, 80, "b "), "UTF-8"},
      {"long_paragraph_unterminated", Lines(100, 80, "a ") + longLine, "UTF-8"},
  };
}

// The blocks joined are the paragraphs' text as textread writes it; their
// offsets, indexes, flags and replacements are those of the paragraphs they
// hold; over memory and over a file alike.
TEST_F(TextBlocks, JoinedTheyAreTheTextAsWritten) {
  for (const Document& d : Documents()) {
    SCOPED_TRACE(d.what);
    const textread_options options = Options(d.charset);
    textread_reader* reader = OpenMemory(d.bytes, options);
    const std::vector<Paragraph> paragraphs = ReadRest(reader);
    textread_close(reader);
    const std::string expected = AsText(paragraphs);
    TemporaryFile file(d.bytes);
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "file" : "memory");
      reader = fromFile ? OpenFile(file, options) : OpenMemory(d.bytes, options);
      int status = 0;
      const std::vector<Paragraph> blocks = ReadBlocks(reader, &status);
      EXPECT_EQ(status, TEXTREAD_END);
      EXPECT_TRUE(Joined(blocks) == expected) << "joined " << Joined(blocks).size()
                                              << " bytes, expected " << expected.size();
      ExpectBlocksFitParagraphs(blocks, paragraphs);
      if (expected.size() > 2 * TEXT_BLOCK_MIB * 1024 * 1024) {
        EXPECT_GT(blocks.size(), 1u);
      }
      textread_paragraph after = EmptyParagraph();
      EXPECT_EQ(textread_next_text(reader, &after), TEXTREAD_END);
      EXPECT_EQ(textread_next_text(reader, nullptr), TEXTREAD_E_INVALID);
      textread_close(reader);
    }
  }
}

// Blocks, paragraphs and bookmarks in one reader: each goes on where the
// other stopped, and a bookmark after a block resumes a fresh reader there.
// With TEXTREAD_UTF16 the blocks, which gather as many bytes of UTF-16
// and so end elsewhere, are the same text with the same replacements.
TEST_F(TextBlocks, Utf16BlocksAreTheSameText) {
  for (const Document& d : Documents()) {
    SCOPED_TRACE(d.what);
    textread_options options = Options(d.charset);
    textread_reader* reader = OpenMemory(d.bytes, options);
    const std::vector<Paragraph> utf8 = ReadBlocks(reader);
    textread_close(reader);
    options.flags = TEXTREAD_UTF16;
    reader = OpenMemory(d.bytes, options);
    int status;
    const std::vector<Paragraph> utf16 = ReadBlocks(reader, &status);
    textread_close(reader);
    EXPECT_EQ(status, TEXTREAD_END);
    std::string text;
    uint64_t replaced[2] = {0, 0};
    for (const Paragraph& block : utf16) {
      ASSERT_EQ(block.text.size() % 2, 0u);
      text += Recode(block.text, "UTF-16LE", "UTF-8");
      replaced[1] += block.replaced;
    }
    for (const Paragraph& block : utf8) replaced[0] += block.replaced;
    EXPECT_TRUE(text == Joined(utf8));
    EXPECT_EQ(replaced[1], replaced[0]);
    if (!utf16.empty()) {
      EXPECT_EQ(utf16.back().endOffset, utf8.back().endOffset);
    }
  }
}

TEST_F(TextBlocks, MixWithParagraphsAndBookmarks) {
  const std::string document = Lines(50000, 80, "mixed ") + "tail";
  const std::string expected = AsText([&] {
    textread_reader* reader = OpenMemory(document, Options());
    std::vector<Paragraph> all = ReadRest(reader);
    textread_close(reader);
    return all;
  }());
  textread_reader* reader = OpenMemory(document, Options());
  textread_paragraph p = EmptyParagraph();
  std::string text;
  ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
  text += std::string(p.text, p.size) + "\n";
  ASSERT_EQ(textread_next_text(reader, &p), TEXTREAD_OK);
  EXPECT_EQ(p.index, 1u);
  text.append(p.text, p.size);
  ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
  text += std::string(p.text, p.size) + "\n";
  textread_bookmark mark;
  ASSERT_EQ(textread_tell(reader, &mark), TEXTREAD_OK);
  const std::vector<Paragraph> rest = ReadBlocks(reader);
  textread_close(reader);
  EXPECT_TRUE(text + Joined(rest) == expected);

  reader = OpenMemory(document, Options());
  ASSERT_EQ(textread_seek(reader, &mark), TEXTREAD_OK);
  EXPECT_EQ(ReadBlocks(reader), rest);
  textread_close(reader);
}

// With TEXTREAD_STRICT a block is a paragraph, and the one with a
// replacement fails as textread_next does, after the ones before.
TEST_F(TextBlocks, StrictGivesAParagraphABlock) {
  const std::string document = "good line\nbad \x85\x40 code\nmore\n";
  textread_options options = Options("SHIFT_JIS");
  options.flags = TEXTREAD_STRICT;
  textread_reader* reader = OpenMemory(document, options);
  textread_paragraph p = EmptyParagraph();
  ASSERT_EQ(textread_next_text(reader, &p), TEXTREAD_OK);
  EXPECT_EQ(std::string(p.text, p.size), "good line\n");
  EXPECT_EQ(textread_next_text(reader, &p), TEXTREAD_E_DECODE);
  EXPECT_EQ(p.offset, 10u);
  EXPECT_STREQ(textread_last_error(reader), "memory: byte 14: a code could not be converted");
  EXPECT_EQ(textread_next_text(reader, &p), TEXTREAD_E_FAILED);
  textread_close(reader);
}

// A stream's blocks are its paragraphs, each given as soon as it has come:
// a writer that pauses after a line sees it read before it goes on.
TEST_F(TextBlocks, StreamGivesEachParagraphAsItComes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string line(300, 'p');
  line += '\n';
  ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  textread_reader* reader = nullptr;
  const textread_options options = Options("UTF-8");
  ASSERT_EQ(textread_open_fd(library_, fds[0], &options, &reader), TEXTREAD_OK)
      << textread_last_error(nullptr);
  close(fds[0]);
  textread_paragraph p = EmptyParagraph();
  ASSERT_EQ(textread_next_text(reader, &p), TEXTREAD_OK);
  EXPECT_EQ(std::string(p.text, p.size), line);
  const std::string last = "last line";
  ASSERT_EQ(write(fds[1], last.data(), last.size()), static_cast<ssize_t>(last.size()));
  close(fds[1]);
  ASSERT_EQ(textread_next_text(reader, &p), TEXTREAD_OK);
  EXPECT_EQ(std::string(p.text, p.size), last + "\n");
  EXPECT_EQ(p.flags, TEXTREAD_UNTERMINATED);
  EXPECT_EQ(textread_next_text(reader, &p), TEXTREAD_END);
  textread_close(reader);
}

}  // namespace
}  // namespace textread_test
