#include "posix_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace textread {

namespace {
constexpr int32_t OK = 0;
constexpr int32_t FAILED = -1;
constexpr int32_t ORIGIN_START = 0;
constexpr int32_t ORIGIN_END = 2;
}  // namespace

PosixFile::PosixFile(int fd, int64_t size, std::atomic<uint64_t>* bytesRead)
    : ops_{}, fd_(fd), size_(size), bytesRead_(bytesRead) {
  static_assert(offsetof(PosixFile, ops_) == 0, "the table starts the object");
  ops_.read = Read;
  ops_.seek = Seek;
  ops_.tell = Tell;
  ops_.getInfo = GetInfo;
  ops_.seek64 = Seek64;
  ops_.tell64 = Tell64;
}

PosixFile* PosixFile::Self(HostFile* file) { return reinterpret_cast<PosixFile*>(file); }

int32_t PosixFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  PosixFile* self = Self(file);
  ssize_t count;
  do {
    count = pread(self->fd_, destination, wanted, self->position_);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    if (self->readError_ == 0) self->readError_ = errno;
    *got = 0;
    return FAILED;
  }
  self->position_ += count;
  if (self->bytesRead_ != nullptr) *self->bytesRead_ += static_cast<uint64_t>(count);
  *got = static_cast<uint32_t>(count);
  return OK;
}

int32_t PosixFile::MoveTo(int64_t position) {
  if (position < 0) return FAILED;
  position_ = position;
  return OK;
}

// A 32-bit offset from the start is a position below 4 GiB: the module
// hands such positions over as their low 32 bits.
int32_t PosixFile::Seek(HostFile* file, int32_t origin, int32_t offset) {
  PosixFile* self = Self(file);
  if (origin == ORIGIN_START) return self->MoveTo(static_cast<uint32_t>(offset));
  if (origin == ORIGIN_END) return self->MoveTo(self->size_ + offset);
  return self->MoveTo(self->position_ + offset);
}

int32_t PosixFile::Tell(HostFile* file, uint32_t* position) {
  PosixFile* self = Self(file);
  if (self->position_ > UINT32_MAX) return FAILED;
  *position = static_cast<uint32_t>(self->position_);
  return OK;
}

// Only the 64-bit query is answered: this file names no base file.
int32_t PosixFile::GetInfo(HostFile*, int32_t query, void*) {
  return query == FILE_QUERY_64BIT ? OK : FAILED;
}

int32_t PosixFile::Seek64(HostFile* file, int32_t origin, int64_t offset) {
  PosixFile* self = Self(file);
  if (origin == ORIGIN_START) return self->MoveTo(offset);
  if (origin == ORIGIN_END) return self->MoveTo(self->size_ + offset);
  return self->MoveTo(self->position_ + offset);
}

int32_t PosixFile::Tell64(HostFile* file, int64_t* position) {
  *position = Self(file)->position_;
  return OK;
}

}  // namespace textread
