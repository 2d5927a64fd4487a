// A stream read once with bounded memory: what the module may go back to
// is there, what lies behind the window is refused, and a kept place comes
// back from the temporary file.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "stream_file.h"

namespace textread {
namespace {

constexpr size_t STREAM_BYTES = 8 * 1024 * 1024;

// The byte at a position: no period shorter than the stream, so a byte from
// the wrong place shows.
char ByteAt(int64_t position) {
  return static_cast<char>((position * 2654435761u >> 13) ^ (position >> 20));
}

// A pipe that a thread fills with STREAM_BYTES bytes.
class StreamFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The writer sees a closed pipe as a failed write.
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    readEnd_ = ends[0];
    writer_ = std::thread([writeEnd = ends[1]] {
      std::string block(64 * 1024, '\0');
      for (size_t at = 0; at < STREAM_BYTES; at += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = ByteAt(static_cast<int64_t>(at + i));
        // A reader that stops early closes the pipe: the writer stops too.
        if (write(writeEnd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
      }
      close(writeEnd);
    });
  }
  void TearDown() override {
    close(readEnd_);
    writer_.join();
  }

  // Reads count bytes at position through file; false when a read failed.
  static bool ReadAt(HostFile* host, int64_t position, size_t count, std::string& out) {
    if (host->seek64(host, 0, position) != 0) return false;
    out.clear();
    char buffer[4096];
    while (out.size() < count) {
      uint32_t got = 0;
      uint32_t wanted = static_cast<uint32_t>(std::min(sizeof buffer, count - out.size()));
      if (host->read(host, buffer, wanted, &got) != 0) return false;
      if (got == 0) break;
      out.append(buffer, got);
    }
    return true;
  }

  static bool Matches(const std::string& bytes, int64_t position) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != ByteAt(position + static_cast<int64_t>(i))) return false;
    }
    return true;
  }

  int readEnd_ = -1;
  std::thread writer_;
};

TEST_F(StreamFixture, GoesBackWithinTheWindowAndToTheStart) {
  StreamStore store(readEnd_);
  StreamFile file(store);
  HostFile* host = file.host();
  std::string bytes;
  // Straight through in steps, going back a little after each, as the
  // decoders give bytes back.
  for (int64_t position = 0; position + 70000 < static_cast<int64_t>(STREAM_BYTES);
       position += 65536) {
    ASSERT_TRUE(ReadAt(host, position, 70000, bytes));
    ASSERT_EQ(bytes.size(), 70000u);
    ASSERT_TRUE(Matches(bytes, position)) << position;
  }
  ASSERT_TRUE(ReadAt(host, 0, StreamStore::HEAD_BYTES, bytes));
  EXPECT_TRUE(Matches(bytes, 0)) << "the start stays";
  // A second file object over the same stream has a position of its own.
  StreamFile second(store);
  ASSERT_TRUE(ReadAt(second.host(), 100, 1000, bytes));
  EXPECT_TRUE(Matches(bytes, 100));
  ASSERT_TRUE(ReadAt(host, static_cast<int64_t>(STREAM_BYTES) - 10, 100, bytes));
  EXPECT_EQ(bytes.size(), 10u) << "the end of the stream";
  EXPECT_TRUE(store.ended());
  EXPECT_EQ(store.total(), static_cast<int64_t>(STREAM_BYTES));
  EXPECT_FALSE(store.spooled()) << "nothing was kept, nothing spooled";
  EXPECT_EQ(file.readError(), 0);
}

TEST_F(StreamFixture, RefusesWhatLiesBehindTheWindow) {
  StreamStore store(readEnd_);
  StreamFile file(store);
  HostFile* host = file.host();
  std::string bytes;
  ASSERT_TRUE(ReadAt(host, 4 * 1024 * 1024, 16, bytes));
  EXPECT_FALSE(ReadAt(host, 1024 * 1024, 16, bytes));
  EXPECT_EQ(file.readError(), ESPIPE);
  EXPECT_EQ(host->seek(host, 2, 0), -1) << "the end is not known yet";
}

TEST_F(StreamFixture, KeptPlaceComesBackFromATemporaryFile) {
  char directory[] = "/tmp/stream-test-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  setenv("TMPDIR", directory, 1);
  StreamStore store(readEnd_);
  StreamFile file(store);
  HostFile* host = file.host();
  std::string bytes;
  ASSERT_TRUE(ReadAt(host, 300000, 16, bytes));
  store.KeepFrom(200000);
  ASSERT_TRUE(ReadAt(host, 6 * 1024 * 1024, 16, bytes));
  EXPECT_TRUE(store.spooled());
  ASSERT_TRUE(ReadAt(host, 200000, 3 * 1024 * 1024, bytes));
  EXPECT_EQ(bytes.size(), 3u * 1024 * 1024);
  EXPECT_TRUE(Matches(bytes, 200000)) << "from the temporary file into the window";
  EXPECT_FALSE(ReadAt(host, 150000, 16, bytes)) << "before the kept place";
  unsetenv("TMPDIR");
  rmdir(directory);
}

}  // namespace
}  // namespace textread
