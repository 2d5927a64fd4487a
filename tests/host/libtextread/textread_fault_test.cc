// libtextread with the C library's pread and malloc interposed by this
// program: a document whose reads fail from a chosen offset on, and the
// heap calls made while paragraphs are delivered. Built without
// sanitizers, which interpose both themselves.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "api_support.h"
#include "textreader/textread.h"

extern "C" void* __libc_malloc(size_t size);

namespace {

// pread fails with EIO for the file of this inode from this offset on.
std::atomic<ino_t> failingInode{0};
std::atomic<off_t> failingFrom{0};
std::atomic<bool> countingAllocations{false};
std::atomic<int> allocations{0};

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
  struct stat status;
  if (failingInode != 0 && fstat(fd, &status) == 0 && status.st_ino == failingInode &&
      offset + static_cast<off_t>(count) > failingFrom) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

extern "C" void* malloc(size_t size) {
  if (countingAllocations) ++allocations;
  return __libc_malloc(size);
}

namespace textread_test {
namespace {

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library_), TEXTREAD_OK);
  }
  void TearDown() override {
    failingInode = 0;
    textread_library_close(library_);
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  }
  textread_library* library_ = nullptr;
};

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "Zeile " + std::to_string(i) + ": Grüße aus Köln\n";
  return text;
}

TEST_F(Faults, ReadFailureAtTheStartFailsTheOpen) {
  TemporaryFile file(Lines(10));
  failingInode = InodeOf(file.path());
  failingFrom = 0;
  textread_reader* reader = nullptr;
  EXPECT_EQ(textread_open_path(library_, file.path().c_str(), nullptr, &reader), TEXTREAD_E_READ);
  EXPECT_EQ(std::string(textread_last_error(nullptr)), file.path() + ": read error: " + strerror(EIO));
}

// Reads fail from the middle of the document on: what was delivered is the
// straight read's, no paragraph after the failure is reported, and the
// error names the file.
TEST_F(Faults, ReadFailureMidDocumentEndsTheText) {
  const std::string text = Lines(20000);
  TemporaryFile file(text);
  textread_reader* reader = nullptr;
  ASSERT_EQ(textread_open_path(library_, file.path().c_str(), nullptr, &reader), TEXTREAD_OK);
  const std::vector<Paragraph> straight = ReadRest(reader);
  textread_close(reader);

  for (off_t from : {off_t{70000}, off_t{300000}, static_cast<off_t>(text.size() - 10)}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(textread_open_path(library_, file.path().c_str(), nullptr, &reader), TEXTREAD_OK);
    failingInode = InodeOf(file.path());
    failingFrom = from;
    int status;
    const std::vector<Paragraph> delivered = ReadRest(reader, &status);
    failingInode = 0;
    EXPECT_EQ(status, TEXTREAD_E_READ);
    EXPECT_EQ(std::string(textread_last_error(reader)),
              file.path() + ": read error: " + strerror(EIO));
    ASSERT_LT(delivered.size(), straight.size());
    EXPECT_EQ(delivered, std::vector<Paragraph>(straight.begin(), straight.begin() + delivered.size()));
    for (const Paragraph& p : delivered) EXPECT_LE(p.endOffset, static_cast<uint64_t>(from));
    textread_paragraph p = EmptyParagraph();
    EXPECT_EQ(textread_next(reader, &p), TEXTREAD_E_FAILED);
    textread_close(reader);
  }
}

// Once the buffers have grown to the longest paragraph, delivering more
// paragraphs allocates nothing, whatever the decoder and converter.
TEST_F(Faults, SteadyStateAllocatesNothing) {
  struct Case {
    std::string document;
    const char* charset;
  };
  std::string japanese;
  for (int i = 0; i < 3000; ++i) japanese += "日本語の" + std::to_string(i) + "行目、ｶﾀｶﾅ\n";
  const Case cases[] = {
      {Lines(3000), nullptr},
      {"\xFF\xFE" + Encode(Lines(3000), "UTF-16LE"), nullptr},
      {Encode(japanese, "SHIFT_JIS"), "SHIFT_JIS"},
      {Encode(Lines(3000), "WINDOWS-1252"), "WINDOWS-1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset ? c.charset : "guessed");
    const textread_options options = Options(c.charset);
    textread_reader* reader = nullptr;
    allocations = 0;
    countingAllocations = true;
    ASSERT_EQ(textread_open_memory(library_, c.document.data(), c.document.size(), &options,
                                   &reader),
              TEXTREAD_OK);
    countingAllocations = false;
    EXPECT_GT(allocations.load(), 0) << "the count sees the library's allocations";
    textread_paragraph p = EmptyParagraph();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(textread_next(reader, &p), TEXTREAD_OK);
    allocations = 0;
    countingAllocations = true;
    int read = 0;
    while (textread_next(reader, &p) == TEXTREAD_OK) ++read;
    countingAllocations = false;
    EXPECT_GT(read, 2000);
    EXPECT_EQ(allocations.load(), 0);
    textread_close(reader);
  }
}

}  // namespace
}  // namespace textread_test
