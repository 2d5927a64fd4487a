// A document beyond 4 GiB through libtextread: offsets past 4 GiB come out
// whole in 64 bits, and a bookmark taken there brings a fresh reader back to
// the same paragraphs. The document is a sparse in-memory file (text at its
// start, a line end every MiB of zeros, text again past 4 GiB), so it needs
// neither disk nor 4 GiB of memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api_support.h"
#include "textreader/textread.h"

namespace textread_test {
namespace {

constexpr uint64_t MIB = 1024 * 1024;
constexpr uint64_t FOUR_GIB = 4096 * MIB;

bool WriteAt(int fd, const std::string& bytes, uint64_t offset) {
  return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
}

TEST(Beyond4GiB, OffsetsAndBookmarksPastFourGibibytes) {
  const int fd = memfd_create("beyond-4gib", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string start;
  while (start.size() < 64 * 1024) start += "Grüße aus Köln, line " + std::to_string(start.size()) + "\n";
  ASSERT_TRUE(WriteAt(fd, start, 0));
  for (uint64_t at = MIB; at < FOUR_GIB + 2 * MIB; at += MIB) ASSERT_TRUE(WriteAt(fd, "\n", at));
  const uint64_t beyond = FOUR_GIB + 2 * MIB + 1;  // right after the line end at 4 GiB + 2 MiB
  const std::string tail = "beyond four gibibytes\nand one more line\n";
  ASSERT_TRUE(WriteAt(fd, "\n" + tail, beyond - 1));
  const uint64_t size = beyond + tail.size();

  textread_library* library = nullptr;
  ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library), TEXTREAD_OK);
  textread_reader* reader = nullptr;
  ASSERT_EQ(textread_open_fd(library, fd, nullptr, &reader), TEXTREAD_OK)
      << textread_last_error(nullptr);
  textread_paragraph p = EmptyParagraph();
  textread_bookmark beforeBeyond{};
  bool found = false;
  uint64_t lastEnd = 0;
  for (;;) {
    textread_bookmark mark;
    ASSERT_EQ(textread_tell(reader, &mark), TEXTREAD_OK);
    const int status = textread_next(reader, &p);
    if (status == TEXTREAD_END) break;
    ASSERT_EQ(status, TEXTREAD_OK) << textread_last_error(reader);
    EXPECT_EQ(p.offset, lastEnd);
    lastEnd = p.end_offset;
    if (std::string(p.text, p.size) == "beyond four gibibytes") {
      EXPECT_EQ(p.offset, beyond);
      EXPECT_EQ(p.end_offset, beyond + 22);
      beforeBeyond = mark;
      found = true;
    }
  }
  EXPECT_EQ(lastEnd, size);
  textread_close(reader);
  ASSERT_TRUE(found);

  ASSERT_EQ(textread_open_fd(library, fd, nullptr, &reader), TEXTREAD_OK);
  ASSERT_EQ(textread_seek(reader, &beforeBeyond), TEXTREAD_OK) << textread_last_error(reader);
  const std::vector<Paragraph> rest = ReadRest(reader);
  const std::vector<Paragraph> expected = {
      {"beyond four gibibytes", beyond, beyond + 22, rest.empty() ? 0 : rest[0].index, 0, 0},
      {"and one more line", beyond + 22, size, rest.empty() ? 0 : rest[0].index + 1, 0, 0},
  };
  EXPECT_EQ(rest, expected);
  textread_close(reader);
  textread_library_close(library);
  close(fd);
}

}  // namespace
}  // namespace textread_test
