// The C++ layer of textread.hpp: range-for over paragraphs, text blocks,
// bookmarks as values, failures as textread::Error with the status and the
// detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textreader/textread.hpp"

namespace {

// The expected offsets follow from this document's bytes: "one\n" fills 0 to 3, "two\n" 4 to 7 and
// "three\n" 8 to 13.
TEST(CppLayer, ReadsSeeksAndThrows) {
  textread::Library library(TEXTREADER_MODULE_PATH);
  const std::string document = "one\ntwo\nthree\n";
  textread::Reader reader = library.openMemory(document);
  EXPECT_EQ(reader.detection().encoding, "UTF-8");
  std::vector<std::string> texts;
  // There is one mark more than there are texts: the first is taken before any read and one
  // follows each paragraph, so marks[1] stands before "two".
  std::vector<textread::Bookmark> marks{reader.tell()};
  for (const textread::Paragraph& paragraph : reader) {
    texts.emplace_back(paragraph.text);
    marks.push_back(reader.tell());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));

  textread::Reader moved = std::move(reader);
  const textread::Bookmark copy = textread::Bookmark::FromBytes(std::string(marks[1].bytes()));
  EXPECT_EQ(copy, marks[1]);
  // The loop above has read to the end, so the paragraph that follows can only come from the
  // position in the bookmark.
  moved.seek(copy);
  textread::Paragraph paragraph;
  ASSERT_TRUE(moved.next(paragraph));
  EXPECT_EQ(paragraph.text, "two");
  EXPECT_EQ(paragraph.offset, 4u);
  EXPECT_EQ(paragraph.index, 1u);
  // The rest as one block of text.
  textread::Paragraph block;
  ASSERT_TRUE(moved.nextText(block));
  EXPECT_EQ(block.text, "three\n");
  EXPECT_EQ(block.index, 2u);
  EXPECT_FALSE(moved.nextText(block));

  try {
    library.open("/nonexistent/notes.txt");
    // Reached only when open returns; the failure is not fatal, so the later checks still run.
    ADD_FAILURE() << "no exception";
  } catch (const textread::Error& error) {
    EXPECT_EQ(error.status(), TEXTREAD_E_NOT_FOUND);
    EXPECT_STREQ(error.what(), "/nonexistent/notes.txt: no such file");
  }
  textread::Options options;
  options.charset = "no-such-charset";
  EXPECT_THROW(library.openMemory(document, options), textread::Error);
  EXPECT_THROW(textread::Bookmark::FromBytes("short"), textread::Error);
  const std::string other = "other\n";
  textread::Reader otherReader = library.openMemory(other);
  try {
    // Offset 4 also lies inside the six bytes of "other\n", so the refusal cannot rest on the
    // range alone.
    otherReader.seek(marks[1]);
    ADD_FAILURE() << "no exception";
  } catch (const textread::Error& error) {
    EXPECT_EQ(error.status(), TEXTREAD_E_STALE_BOOKMARK);
  }
}

}  // namespace
