// One library handle, many readers at once in many threads (run under
// ThreadSanitizer in CI): every thread's paragraphs equal the serial read,
// whatever options the other threads' readers use at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "textreader/textread.h"

namespace textread_test {
namespace {

// Reads a set of documents through one library handle, first in turn and then from eight threads
// at once, and expects equal paragraphs. Documents builds the texts in several charsets, and Read
// opens a reader of its own for each call, so the threads share just the handle and the constant
// documents. The second test instead passes one reader from thread to thread, each joined before
// the next starts. Both tests close the library last, after the threads have ended and the readers
// are closed.
struct ThreadDocument {
  std::string bytes;
  const char* charset;
  uint64_t limit;
};

std::vector<ThreadDocument> Documents() {
  std::string latin, japanese, kanji, hebrew, ebcdic;
  for (int i = 0; i < 400; ++i) {
    // No half-width katakana here, unlike in japanese: ISO-2022-JP has no codes for them.
    kanji += "日本語の" + std::to_string(i) + "行目\n";
    ebcdic += "Line " + std::to_string(i) + ": café\u0085";
    // The run of x's grows by 60 a line up to 2160, then starts again at 0. At i = 17 it has 1020,
    // more than the limit of 1000 in the second document.
    latin += "Zeile " + std::to_string(i) + ": Grüße, 5 € \t" + std::string(i % 37 * 60, 'x') +
             (i % 3 ? "\r\n" : "\n");
    japanese += "日本語の" + std::to_string(i) + "行目、ｶﾀｶﾅ\n";
    hebrew += "שורה " + std::to_string(i) + "\n";
  }
  // The order counts: ReaderMovesBetweenThreads takes entry 3 by its index.
  return {
      {latin, nullptr, 0},
      {latin, nullptr, 1000},
      {"\xFF\xFE" + Encode(latin, "UTF-16LE"), nullptr, 0},
      {Encode(japanese, "SHIFT_JIS"), "SHIFT_JIS", 0},
      {Encode(japanese, "EUC-JP"), nullptr, 0},
      {Encode(kanji, "ISO-2022-JP"), "ISO-2022-JP", 0},
      {Encode(hebrew, "WINDOWS-1255"), "WINDOWS-1255", 0},
      {Encode(ebcdic, "IBM037"), "IBM037", 0},
  };
}

std::vector<Paragraph> Read(textread_library* library, const ThreadDocument& document) {
  const textread_options options = Options(document.charset, document.limit);
  textread_reader* reader = nullptr;
  if (textread_open_memory(library, document.bytes.data(), document.bytes.size(), &options,
                           &reader) != TEXTREAD_OK) {
    // A failed open gives an empty list, which the size check after the serial read catches and a
    // thread's comparison counts as a mismatch.
    return {};
  }
  std::vector<Paragraph> paragraphs = ReadRest(reader);
  textread_close(reader);
  return paragraphs;
}

TEST(Threads, ManyReadersOfOneLibraryReadAsOne) {
  textread_library* library = nullptr;
  ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library), TEXTREAD_OK);
  const std::vector<ThreadDocument> documents = Documents();
  std::vector<std::vector<Paragraph>> serial;
  for (const ThreadDocument& document : documents) {
    serial.push_back(Read(library, document));
    ASSERT_GT(serial.back().size(), 100u);
  }
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 3;
  // One counter per thread, so no lock is needed; they are read after the joins.
  std::vector<int> mismatches(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        for (size_t d = 0; d < documents.size(); ++d) {
          // Thread t starts at document t: thread 3 takes 3 to 7, then 0 to 2. Threads at the same
          // pace thus read different documents.
          const size_t which = (d + t) % documents.size();
          if (Read(library, documents[which]) != serial[which]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  textread_library_close(library);
}

// A reader opened in one thread goes on in another, and a bookmark made in
// a third thread's reader takes it back.
TEST(Threads, ReaderMovesBetweenThreads) {
  textread_library* library = nullptr;
  ASSERT_EQ(textread_library_open(TEXTREADER_MODULE_PATH, &library), TEXTREAD_OK);
  const ThreadDocument document = Documents()[3];
  const std::vector<Paragraph> all = Read(library, document);
  const textread_options options = Options(document.charset);
  textread_reader* reader = nullptr;
  std::thread([&] {
    textread_open_memory(library, document.bytes.data(), document.bytes.size(), &options, &reader);
  }).join();
  ASSERT_NE(reader, nullptr);
  std::vector<Paragraph> first;
  std::thread([&] {
    textread_paragraph p = EmptyParagraph();
    for (int i = 0; i < 50 && textread_next(reader, &p) == TEXTREAD_OK; ++i) {
      first.push_back(
          {std::string(p.text, p.size), p.offset, p.end_offset, p.index, p.flags, p.replaced});
    }
  }).join();
  textread_bookmark mark;
  std::thread([&] {
    textread_reader* other = nullptr;
    textread_open_memory(library, document.bytes.data(), document.bytes.size(), &options, &other);
    textread_paragraph p = EmptyParagraph();
    // Ten paragraphs read put the mark in front of index 10, where rest has to begin.
    for (int i = 0; i < 10; ++i) textread_next(other, &p);
    textread_tell(other, &mark);
    textread_close(other);
  }).join();
  std::vector<Paragraph> rest;
  std::thread([&] {
    // A failed seek leaves rest empty, so the comparison below fails.
    if (textread_seek(reader, &mark) == TEXTREAD_OK) rest = ReadRest(reader);
  }).join();
  textread_close(reader);
  EXPECT_EQ(first, std::vector<Paragraph>(all.begin(), all.begin() + 50));
  EXPECT_EQ(rest, std::vector<Paragraph>(all.begin() + 10, all.end()));
  textread_library_close(library);
}

}  // namespace
}  // namespace textread_test
