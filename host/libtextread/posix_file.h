// A HostFile over an open POSIX file descriptor: positioned reads with
// pread, 32- and 64-bit seek and tell, no base file. The object does not
// own the descriptor.
#pragma once

#include <stdint.h>

#include <atomic>

#include "textreader/textreader.h"

namespace textread {

class PosixFile {
 public:
  // bytesRead, when given, is advanced by every byte read (for progress).
  PosixFile(int fd, int64_t size, std::atomic<uint64_t>* bytesRead = nullptr);
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  HostFile* host() { return &ops_; }
  // The errno of the first failed read, 0 when every read succeeded.
  int readError() const { return readError_; }

 private:
  static PosixFile* Self(HostFile* file);
  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got);
  static int32_t Seek(HostFile* file, int32_t origin, int32_t offset);
  static int32_t Tell(HostFile* file, uint32_t* position);
  static int32_t GetInfo(HostFile* file, int32_t query, void* answer);
  static int32_t Seek64(HostFile* file, int32_t origin, int64_t offset);
  static int32_t Tell64(HostFile* file, int64_t* position);
  int32_t MoveTo(int64_t position);

  // The operation table comes first: the module calls through it with a
  // pointer to this object.
  HostFile ops_;
  int fd_;
  int64_t size_;
  int64_t position_ = 0;
  int readError_ = 0;
  std::atomic<uint64_t>* bytesRead_;
};

}  // namespace textread
