// A HostFile over bytes in memory that stay the caller's: reads copy from
// them, 32- and 64-bit seek and tell, no base file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "seekable_file.h"

namespace textread {

class MemoryFile : public SeekableFile {
 public:
  MemoryFile(const void* data, size_t size);

 private:
  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got);

  const unsigned char* data_;
};

}  // namespace textread
