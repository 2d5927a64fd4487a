// A progress line on standard error for long runs (bytes read, of how many
// when the total is known, and the rate). Every message of a run goes
// through Report, so that messages and the progress line do not mix.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace textread {

class Progress {
 public:
  // totalBytes 0: not known (standard input, pipes).
  Progress(bool enabled, uint64_t totalBytes);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  std::atomic<uint64_t>* counter() { return &bytesRead_; }
  void Report(const std::string& messages);

 private:
  void Run();
  void Draw();
  void Clear();

  using Clock = std::chrono::steady_clock;
  std::atomic<uint64_t> bytesRead_{0};
  uint64_t totalBytes_;
  Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool shown_ = false;
  std::thread thread_;
};

}  // namespace textread
