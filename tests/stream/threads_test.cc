// Many documents read at once, one block per document and many threads, as
// a host with a pool of workers reads them: each block's delivery must be
// exactly what the same reading gives alone. Run under ThreadSanitizer too,
// where any state the blocks share shows as a race.
#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sample_documents.h"
#include "support/stream_session.h"

namespace {

using testhost::Document;
using testhost::Event;
using testhost::StreamSession;

// One reading: open, read to the end with the host stopping at every
// stopEvery-th break (0: only at the end), return to the start and read a
// second time. The whole event record, read-begin and property calls
// included.
std::vector<Event> Read(const Document& document, int stopEvery) {
  StreamSession session(document.bytes);
  auto breaks = std::make_shared<int>(0);
  session.host->answerBreak = [breaks, stopEvery](uint16_t type) {
    ++*breaks;
    if (type == BREAK_END) return STATUS_STOP;
    return stopEvery != 0 && *breaks % stopEvery == 0 ? STATUS_STOP : 0;
  };
  if (session.Open(document.opening) != 0) return {};
  const testhost::Bookmark start = session.Save();
  session.ReadToEnd();
  session.Return(start);
  session.ReadToEnd();
  return session.host->events;
}

TEST(Threads, ConcurrentReadingsEqualTheirSerialReadings) {
  const std::vector<Document> documents = testhost::SampleDocuments();
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 3;
  struct Job {
    const Document* document;
    int stopEvery;
    std::vector<Event> serial;
  };
  std::vector<Job> jobs;
  for (const Document& document : documents) {
    for (int stopEvery : {0, 1, 7}) jobs.push_back({&document, stopEvery, {}});
  }
  for (Job& job : jobs) {
    job.serial = Read(*job.document, job.stopEvery);
    ASSERT_GT(job.serial.size(), 10u) << job.document->name;
  }

  std::atomic<int> ready{0};
  std::vector<std::vector<std::string>> mismatches(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < THREADS) std::this_thread::yield();
      // Every thread reads every job, each starting elsewhere in the list, so
      // the same documents are open on several threads at once.
      for (int round = 0; round < ROUNDS; ++round) {
        for (size_t i = 0; i < jobs.size(); ++i) {
          const Job& job = jobs[(i + static_cast<size_t>(t) * 3) % jobs.size()];
          if (Read(*job.document, job.stopEvery) != job.serial) {
            mismatches[t].push_back(std::string(job.document->name) + ", stop every " +
                                    std::to_string(job.stopEvery));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_TRUE(mismatches[t].empty())
        << "thread " << t << ": " << mismatches[t].size() << " readings differ, first "
        << mismatches[t].front();
  }
}

}  // namespace
