// A HostFile over bytes in memory that stay the caller's: reads copy from
// them, 32- and 64-bit seek and tell, no base file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textreader/textreader.h"

namespace textread {

class MemoryFile {
 public:
  MemoryFile(const void* data, size_t size);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  HostFile* host() { return &ops_; }

 private:
  static MemoryFile* Self(HostFile* file);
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
  const unsigned char* data_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace textread
