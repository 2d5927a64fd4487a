// libtextread through its C interface: documents of every decoder family,
// the detection, errors, and bookmarks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "textreader/textread.h"

namespace {

struct Paragraph {
  std::string text;
  uint64_t offset;
  uint64_t endOffset;
  uint64_t index;
  uint32_t flags;
  uint32_t replaced;
  bool operator==(const Paragraph&) const = default;
};

class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library_), TEXTREAD_OK)
        << textread_last_error(nullptr);
  }
  static void TearDownTestSuite() { textread_library_close(library_); }

  static textread_reader* OpenMemory(const std::string& bytes, const char* charset = nullptr) {
    textread_options options;
    textread_options_init(&options);
    options.charset = charset;
    textread_reader* reader = nullptr;
    EXPECT_EQ(textread_open_memory(library_, bytes.data(), bytes.size(), &options, &reader),
              TEXTREAD_OK)
        << textread_last_error(nullptr);
    return reader;
  }

  static std::vector<Paragraph> ReadAll(textread_reader* reader) {
    std::vector<Paragraph> paragraphs;
    textread_paragraph p{};
    p.struct_size = sizeof p;
    int status;
    while ((status = textread_next(reader, &p)) == TEXTREAD_OK) {
      paragraphs.push_back({std::string(p.text, p.size), p.offset, p.end_offset, p.index, p.flags,
                            p.replaced});
    }
    EXPECT_EQ(status, TEXTREAD_END) << textread_last_error(reader);
    return paragraphs;
  }

  static textread_library* library_;
};

textread_library* Library::library_ = nullptr;

TEST_F(Library, ReadsParagraphsWithOffsets) {
  const std::string document = "caf\xC3\xA9\tau lait\r\n\r\nlast";
  textread_reader* reader = OpenMemory(document);
  ASSERT_NE(reader, nullptr);
  struct textread_detection detection{};
  detection.struct_size = sizeof detection;
  ASSERT_EQ(textread_detection(reader, &detection), TEXTREAD_OK);
  EXPECT_STREQ(detection.encoding, "UTF-8");
  EXPECT_EQ(detection.decided_by, TEXTREAD_BY_CONTENT);
  const std::vector<Paragraph> expected = {
      {"caf\xC3\xA9\tau lait", 0, 14, 0, 0, 0},
      {"", 14, 16, 1, 0, 0},
      {"last", 16, 21, 2, TEXTREAD_UNTERMINATED, 0},
  };
  EXPECT_EQ(ReadAll(reader), expected);
  textread_close(reader);
}

TEST_F(Library, EmptyDocumentEndsAtOnce) {
  const std::string nothing;
  textread_reader* reader = OpenMemory(nothing);
  ASSERT_NE(reader, nullptr);
  struct textread_detection detection{};
  detection.struct_size = sizeof detection;
  ASSERT_EQ(textread_detection(reader, &detection), TEXTREAD_OK);
  EXPECT_EQ(detection.decided_by, TEXTREAD_BY_EMPTY);
  textread_paragraph p{};
  p.struct_size = sizeof p;
  EXPECT_EQ(textread_next(reader, &p), TEXTREAD_END);
  textread_close(reader);
}

TEST_F(Library, BookmarkResumesInAnotherReader) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + "\r\n";
  textread_reader* straight = OpenMemory(text);
  std::vector<Paragraph> all = ReadAll(straight);
  textread_close(straight);
  ASSERT_EQ(all.size(), 500u);

  textread_reader* first = OpenMemory(text);
  textread_paragraph p{};
  p.struct_size = sizeof p;
  for (int i = 0; i < 123; ++i) ASSERT_EQ(textread_next(first, &p), TEXTREAD_OK);
  textread_bookmark mark;
  ASSERT_EQ(textread_tell(first, &mark), TEXTREAD_OK);
  textread_close(first);

  textread_reader* second = OpenMemory(text);
  ASSERT_EQ(textread_seek(second, &mark), TEXTREAD_OK) << textread_last_error(second);
  std::vector<Paragraph> rest = ReadAll(second);
  EXPECT_EQ(rest, std::vector<Paragraph>(all.begin() + 123, all.end()));
  textread_close(second);

  const std::string longer = text + "x";
  textread_reader* other = OpenMemory(longer);
  EXPECT_EQ(textread_seek(other, &mark), TEXTREAD_E_STALE_BOOKMARK);
  textread_close(other);
}

TEST_F(Library, OpenFailuresNameTheFile) {
  textread_reader* reader = nullptr;
  EXPECT_EQ(textread_open_path(library_, "/nonexistent/file.txt", nullptr, &reader),
            TEXTREAD_E_NOT_FOUND);
  EXPECT_EQ(reader, nullptr);
  EXPECT_STREQ(textread_last_error(nullptr), "/nonexistent/file.txt: no such file");
  EXPECT_EQ(textread_open_path(library_, "/", nullptr, &reader), TEXTREAD_E_IS_DIRECTORY);
  textread_options options;
  textread_options_init(&options);
  options.charset = "no-such-charset";
  EXPECT_EQ(textread_open_memory(library_, "a", 1, &options, &reader),
            TEXTREAD_E_UNKNOWN_CHARSET);
  EXPECT_STREQ(textread_last_error(nullptr), "memory: unknown charset 'no-such-charset'");
}

}  // namespace
