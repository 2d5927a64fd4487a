#include "memory_file.h"

#include <string.h>

#include <cstddef>

namespace textread {

namespace {
constexpr int32_t OK = 0;
constexpr int32_t FAILED = -1;
constexpr int32_t ORIGIN_START = 0;
constexpr int32_t ORIGIN_END = 2;
}  // namespace

MemoryFile::MemoryFile(const void* data, size_t size)
    : ops_{}, data_(static_cast<const unsigned char*>(data)), size_(static_cast<int64_t>(size)) {
  static_assert(offsetof(MemoryFile, ops_) == 0, "the table starts the object");
  ops_.read = Read;
  ops_.seek = Seek;
  ops_.tell = Tell;
  ops_.getInfo = GetInfo;
  ops_.seek64 = Seek64;
  ops_.tell64 = Tell64;
}

MemoryFile* MemoryFile::Self(HostFile* file) { return reinterpret_cast<MemoryFile*>(file); }

int32_t MemoryFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  MemoryFile* self = Self(file);
  int64_t left = self->position_ < self->size_ ? self->size_ - self->position_ : 0;
  uint32_t count = left < wanted ? static_cast<uint32_t>(left) : wanted;
  if (count > 0) memcpy(destination, self->data_ + self->position_, count);
  self->position_ += count;
  *got = count;
  return OK;
}

int32_t MemoryFile::MoveTo(int64_t position) {
  if (position < 0) return FAILED;
  position_ = position;
  return OK;
}

// A 32-bit offset from the start is a position below 4 GiB.
int32_t MemoryFile::Seek(HostFile* file, int32_t origin, int32_t offset) {
  MemoryFile* self = Self(file);
  if (origin == ORIGIN_START) return self->MoveTo(static_cast<uint32_t>(offset));
  if (origin == ORIGIN_END) return self->MoveTo(self->size_ + offset);
  return self->MoveTo(self->position_ + offset);
}

int32_t MemoryFile::Tell(HostFile* file, uint32_t* position) {
  MemoryFile* self = Self(file);
  if (self->position_ > UINT32_MAX) return FAILED;
  *position = static_cast<uint32_t>(self->position_);
  return OK;
}

int32_t MemoryFile::GetInfo(HostFile*, int32_t query, void*) {
  return query == FILE_QUERY_64BIT ? OK : FAILED;
}

int32_t MemoryFile::Seek64(HostFile* file, int32_t origin, int64_t offset) {
  MemoryFile* self = Self(file);
  if (origin == ORIGIN_START) return self->MoveTo(offset);
  if (origin == ORIGIN_END) return self->MoveTo(self->size_ + offset);
  return self->MoveTo(self->position_ + offset);
}

int32_t MemoryFile::Tell64(HostFile* file, int64_t* position) {
  *position = Self(file)->position_;
  return OK;
}

}  // namespace textread
