#include "seekable_file.h"

namespace textread {

namespace {
constexpr int32_t OK = 0;
constexpr int32_t FAILED = -1;
constexpr int32_t ORIGIN_START = 0;
constexpr int32_t ORIGIN_END = 2;
}  // namespace

SeekableFile::SeekableFile(int64_t size, HostFileReadFn read) : ops_{}, size_(size) {
  ops_.read = read;
  ops_.seek = Seek;
  ops_.tell = Tell;
  ops_.getInfo = GetInfo;
  ops_.seek64 = Seek64;
  ops_.tell64 = Tell64;
}

int32_t SeekableFile::MoveTo(int64_t position) {
  if (position < 0) return FAILED;
  position_ = position;
  return OK;
}

// A 32-bit offset from the start is a position below 4 GiB: the module
// hands such positions over as their low 32 bits.
int32_t SeekableFile::Seek(HostFile* file, int32_t origin, int32_t offset) {
  SeekableFile* self = Self<SeekableFile>(file);
  if (origin == ORIGIN_START) return self->MoveTo(static_cast<uint32_t>(offset));
  if (origin == ORIGIN_END) return self->MoveTo(self->size_ + offset);
  return self->MoveTo(self->position_ + offset);
}

int32_t SeekableFile::Tell(HostFile* file, uint32_t* position) {
  SeekableFile* self = Self<SeekableFile>(file);
  if (self->position_ > UINT32_MAX) return FAILED;
  *position = static_cast<uint32_t>(self->position_);
  return OK;
}

// Only the 64-bit query is answered: these files name no base file.
int32_t SeekableFile::GetInfo(HostFile*, int32_t query, void*) {
  return query == FILE_QUERY_64BIT ? OK : FAILED;
}

int32_t SeekableFile::Seek64(HostFile* file, int32_t origin, int64_t offset) {
  SeekableFile* self = Self<SeekableFile>(file);
  if (origin == ORIGIN_START) return self->MoveTo(offset);
  if (origin == ORIGIN_END) return self->MoveTo(self->size_ + offset);
  return self->MoveTo(self->position_ + offset);
}

int32_t SeekableFile::Tell64(HostFile* file, int64_t* position) {
  *position = Self<SeekableFile>(file)->position_;
  return OK;
}

}  // namespace textread
