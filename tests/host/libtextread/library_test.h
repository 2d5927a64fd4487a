// The fixture of the tests that drive libtextread through its C interface:
// one library for each suite, and readers opened over memory or a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api_support.h"
#include "textreader/textread.h"

namespace textread_test {

class LibraryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library_), TEXTREAD_OK)
        << textread_last_error(nullptr);
  }
  static void TearDownTestSuite() { textread_library_close(library_); }

  static textread_reader* OpenMemory(const std::string& bytes, const textread_options& options) {
    textread_reader* reader = nullptr;
    EXPECT_EQ(textread_open_memory(library_, bytes.data(), bytes.size(), &options, &reader),
              TEXTREAD_OK)
        << textread_last_error(nullptr);
    return reader;
  }
  static textread_reader* OpenFile(const TemporaryFile& file, const textread_options& options) {
    textread_reader* reader = nullptr;
    EXPECT_EQ(textread_open_path(library_, file.path().c_str(), &options, &reader), TEXTREAD_OK)
        << textread_last_error(nullptr);
    return reader;
  }

  static inline textread_library* library_ = nullptr;
};

}  // namespace textread_test
