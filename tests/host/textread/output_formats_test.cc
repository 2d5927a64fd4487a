// textread's output: the stream writer that gathers the text of a document.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include "output_formats.h"

namespace textread {
namespace {

// Text written in place through Reserve and Commit, among plain writes,
// reaches the stream in order across many 64 KiB blocks; a reservation
// larger than a block is refused.
TEST(StreamWriter, KeepsTextWrittenInPlaceInOrder) {
  FILE* temporary = tmpfile();
  ASSERT_NE(temporary, nullptr);
  std::string expected;
  {
    StreamWriter writer(temporary);
    EXPECT_EQ(writer.Reserve(64 * 1024 + 1), nullptr);
    std::mt19937 random(20261223);
    for (int round = 0; round < 3000; ++round) {
      const size_t length = std::uniform_int_distribution<size_t>(0, 300)(random);
      const std::string text(length, static_cast<char>('a' + round % 26));
      switch (round % 3) {
        case 0: {
          char* space = writer.Reserve(length + 25);
          ASSERT_NE(space, nullptr);
          memcpy(space, text.data(), length);
          writer.Commit(length);
          break;
        }
        case 1: writer.Write(text); break;
        default: writer.Write('\n'); expected += '\n'; continue;
      }
      expected += text;
      if (!expected.empty()) {
        ASSERT_EQ(writer.last(), expected.back());
      }
    }
  }
  ASSERT_GT(expected.size(), 3 * 64 * 1024u);
  std::string written(expected.size() + 1, '\0');
  rewind(temporary);
  written.resize(fread(written.data(), 1, written.size(), temporary));
  EXPECT_EQ(written, expected);
  fclose(temporary);
}

}  // namespace
}  // namespace textread
