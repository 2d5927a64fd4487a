/*
 * Serves the module's reads with pread at the position the shared seeks set, so the descriptor's
 * own offset is neither used nor moved.
 */
#include "posix_file.h"

#include <errno.h>
#include <unistd.h>

namespace textread {

PosixFile::PosixFile(int fd, int64_t size, std::atomic<uint64_t>* bytesRead)
    : SeekableFile(size, Read), fd_(fd), bytesRead_(bytesRead) {}

int32_t PosixFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  PosixFile* self = Self<PosixFile>(file);
  ssize_t count;
  do {
    count = pread(self->fd_, destination, wanted, self->position_);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    if (self->readError_ == 0) self->readError_ = errno;
    *got = 0;
    return -1;
  }
  // A short count is a success, as is 0 at the end; the position moves by what came.
  self->position_ += count;
  if (self->bytesRead_ != nullptr) *self->bytesRead_ += static_cast<uint64_t>(count);
  *got = static_cast<uint32_t>(count);
  return 0;
}

}  // namespace textread
