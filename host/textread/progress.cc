/*
 * Draws a self-overwriting status line from a background thread while other threads add to the
 * byte counter. One mutex guards the stop flag, the shown flag and the writes to standard error,
 * so a message first erases the line and the next redraw brings it back.
 */
#include "progress.h"

#include <stdio.h>

namespace textread {
namespace {
// A run shorter than this shows no progress at all.
constexpr auto FIRST_DRAW = std::chrono::seconds(1);
constexpr auto REDRAW = std::chrono::milliseconds(250);
constexpr double MIB = 1024.0 * 1024.0;
}  // namespace

Progress::Progress(bool enabled, uint64_t totalBytes) : totalBytes_(totalBytes) {
  if (enabled) thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the thread cannot check the flag and then miss the notification. The
    // lock is released before the join, since Run needs it to return.
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
}

void Progress::Report(const std::string& messages) {
  if (messages.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
  fputs(messages.c_str(), stderr);
  fflush(stderr);
}

void Progress::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_.wait_for(lock, FIRST_DRAW, [this] { return stop_; })) return;
  do {
    Draw();
  } while (!stopped_.wait_for(lock, REDRAW, [this] { return stop_; }));
}

// Runs with the mutex held, as does Clear. 3 MiB after 2 seconds show as 1.5 MiB/s; the closing
// escape sequence wipes leftovers of a longer line.
void Progress::Draw() {
  double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // Bytes read again (samples, returns to a position) count again: cap.
  uint64_t bytes = bytesRead_.load();
  if (totalBytes_ > 0 && bytes > totalBytes_) bytes = totalBytes_;
  double done = static_cast<double>(bytes) / MIB;
  double rate = seconds > 0 ? done / seconds : 0;
  if (totalBytes_ > 0) {
    fprintf(stderr, "\rtextread: %.1f of %.1f MiB read, %.1f MiB/s\033[K", done,
            static_cast<double>(totalBytes_) / MIB, rate);
  } else {
    fprintf(stderr, "\rtextread: %.1f MiB read, %.1f MiB/s\033[K", done, rate);
  }
  fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace textread
