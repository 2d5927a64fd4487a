// A pipe read through libtextread as a stream: the text is the pipe's, and
// a bookmark taken early is returned to after megabytes more were read
// (from the temporary file that keeps what left the window).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "textreader/textread.h"

namespace {

constexpr size_t KEPT_LINE = 5000;

TEST(StreamReader, ReturnsToAnEarlyBookmarkOfAPipe) {
  signal(SIGPIPE, SIG_IGN);
  textread_library* library = nullptr;
  ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library), TEXTREAD_OK)
      << textread_last_error(nullptr);
  std::string document;
  for (int line = 0; document.size() < 4 * 1024 * 1024; ++line) {
    document += "Line " + std::to_string(line) + " of a stream, Grüße.\n";
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&document, writeEnd = ends[1]] {
    for (size_t at = 0; at < document.size();) {
      ssize_t written = write(writeEnd, document.data() + at, document.size() - at);
      if (written <= 0) break;
      at += static_cast<size_t>(written);
    }
    close(writeEnd);
  });
  textread_reader* reader = nullptr;
  ASSERT_EQ(textread_open_fd(library, ends[0], nullptr, &reader), TEXTREAD_OK)
      << textread_last_error(nullptr);
  textread_paragraph paragraph{};
  paragraph.struct_size = sizeof paragraph;
  std::vector<std::string> lines;
  textread_bookmark bookmark;
  int status;
  while ((status = textread_next(reader, &paragraph)) == TEXTREAD_OK) {
    lines.emplace_back(paragraph.text, paragraph.size);
    // Past the start that is always kept, megabytes before the end.
    if (lines.size() == KEPT_LINE) {
      ASSERT_EQ(textread_tell(reader, &bookmark), TEXTREAD_OK);
    }
  }
  ASSERT_EQ(status, TEXTREAD_END) << textread_last_error(reader);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  EXPECT_EQ(text, document);
  ASSERT_EQ(textread_seek(reader, &bookmark), TEXTREAD_OK) << textread_last_error(reader);
  ASSERT_EQ(textread_next(reader, &paragraph), TEXTREAD_OK) << textread_last_error(reader);
  EXPECT_EQ(std::string(paragraph.text, paragraph.size), lines[KEPT_LINE]);
  textread_close(reader);
  close(ends[0]);
  writer.join();
  textread_library_close(library);
}

}  // namespace
