// A stream (a pipe, a FIFO, a terminal, a device) read once, in order, with
// bounded memory, and the module's file objects over it. What the module may
// go back to is kept: the first HEAD_BYTES (the encoding is decided there,
// and a second open starts there), and a window of the last WINDOW_BYTES
// read (the give-backs and samples of the decoders, the start of the chunk
// being read). From a place a caller asked to keep on (a bookmark), bytes
// that leave the window go to a temporary file instead of being dropped.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "seekable_file.h"

namespace textread {

class StreamStore {
 public:
  static constexpr size_t HEAD_BYTES = 64 * 1024;
  static constexpr size_t WINDOW_BYTES = 1024 * 1024;

  explicit StreamStore(int fd);  // fd stays the caller's
  StreamStore(const StreamStore&) = delete;
  StreamStore& operator=(const StreamStore&) = delete;
  ~StreamStore();

  // Up to wanted bytes at position into destination, reading the stream on
  // as far as needed; got 0 at its end. False with errno when the read
  // failed, or ESPIPE when the bytes at position are no longer kept.
  bool ReadAt(int64_t position, void* destination, uint32_t wanted, uint32_t* got);
  // Keeps every byte from position on reachable: once one leaves the
  // window it goes to a temporary file (a failure to write it is a failed
  // read of the stream).
  void KeepFrom(int64_t position);
  bool ended() const { return ended_; }
  // Whether a read at total() would return at once (bytes or the end).
  bool ReadyNow() const;
  // The bytes read from the stream so far (all of them once it ended).
  int64_t total() const { return bufferStart_ + static_cast<int64_t>(buffer_.size()); }
  bool spooled() const { return spool_ >= 0; }

 private:
  bool ReadMore();
  bool DropOldest();
  bool CopyKept(int64_t position, void* destination, uint32_t wanted, uint32_t* got);

  int fd_;
  std::string head_;             // bytes [0, head_.size())
  std::vector<char> buffer_;     // bytes [bufferStart_, total())
  int64_t bufferStart_ = 0;
  int spool_ = -1;               // bytes [spoolStart_, bufferStart_) when kept
  int64_t spoolStart_ = 0;
  int64_t keepFrom_ = INT64_MAX;
  bool ended_ = false;
};

// A HostFile over a stream with its own position; several may read one
// store (one at a time). The end of a stream is not known beforehand, so a
// seek relative to it fails.
class StreamFile : public SeekableFile {
 public:
  explicit StreamFile(StreamStore& store, std::atomic<uint64_t>* bytesRead = nullptr);

  // The errno of the first failed read (ESPIPE: the bytes were no longer
  // kept), 0 when every read succeeded.
  int readError() const { return readError_; }

 private:
  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got);

  StreamStore* store_;
  int readError_ = 0;
  std::atomic<uint64_t>* bytesRead_;
};

}  // namespace textread
