// A HostFile over an open POSIX file descriptor: positioned reads with
// pread, 32- and 64-bit seek and tell, no base file. The object does not
// own the descriptor.
#pragma once

#include <stdint.h>

#include <atomic>

#include "seekable_file.h"

namespace textread {

class PosixFile : public SeekableFile {
 public:
  // bytesRead, when given, is advanced by every byte read (for progress).
  PosixFile(int fd, int64_t size, std::atomic<uint64_t>* bytesRead = nullptr);

  // The errno of the first failed read, 0 when every read succeeded.
  int readError() const { return readError_; }

 private:
  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got);

  int fd_;
  int readError_ = 0;
  std::atomic<uint64_t>* bytesRead_;
};

}  // namespace textread
