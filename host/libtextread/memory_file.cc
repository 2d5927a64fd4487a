/*
 * Serves reads by copying from a caller's buffer, which must outlive the object, and moving the
 * position on past the bytes copied.
 */
#include "memory_file.h"

#include <string.h>

namespace textread {

MemoryFile::MemoryFile(const void* data, size_t size)
    : SeekableFile(static_cast<int64_t>(size), Read),
      data_(static_cast<const unsigned char*>(data)) {}

int32_t MemoryFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  MemoryFile* self = Self<MemoryFile>(file);
  // At or past the end this is 0, and the read succeeds with a count of 0.
  const int64_t left = self->position_ < self->size_ ? self->size_ - self->position_ : 0;
  const uint32_t count = left < wanted ? static_cast<uint32_t>(left) : wanted;
  if (count > 0) memcpy(destination, self->data_ + self->position_, count);
  self->position_ += count;
  *got = count;
  return 0;
}

}  // namespace textread
