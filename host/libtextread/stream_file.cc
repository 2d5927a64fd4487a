/*
 * Gives positioned reads over a descriptor that is only read forward. A read at or past the end of
 * what has arrived pulls the stream on; one further back is answered from the head, the buffer or
 * the temporary file. Each pull first trims the buffer, and bytes are spooled or lost there, so
 * KeepFrom must mark a place before then. The store's state is shared by its files without a lock.
 */
#include "stream_file.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "input_source.h"

namespace textread {

namespace {
// One read of the stream takes at most this much.
constexpr size_t READ_BYTES = 64 * 1024;

// pwrite may store less than asked, hence the loop; zero written becomes EIO, so that false comes
// with an errno.
bool WriteAllAt(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}
}  // namespace

// DropOldest leaves fewer than 2 * WINDOW_BYTES before a read adds at most READ_BYTES, so the
// buffer never outgrows this.
StreamStore::StreamStore(int fd) : fd_(fd) { buffer_.reserve(2 * WINDOW_BYTES + READ_BYTES); }

StreamStore::~StreamStore() {
  if (spool_ >= 0) close(spool_);
}

// The window holds up to twice its size before the older half goes, so
// that each byte is moved once on average.
bool StreamStore::DropOldest() {
  if (buffer_.size() < 2 * WINDOW_BYTES) return true;
  const size_t drop = buffer_.size() - WINDOW_BYTES;
  const int64_t dropEnd = bufferStart_ + static_cast<int64_t>(drop);
  if (keepFrom_ < dropEnd) {
    // The first spooled byte fixes spoolStart_; later drops begin at bufferStart_, where the file
    // ends, so it has no gap. With 2 MiB buffered from 0 and keepFrom_ at 300, bytes 300 up to 1
    // MiB are written at file offset 0.
    const int64_t from = std::max(keepFrom_, bufferStart_);
    if (spool_ < 0) {
      spool_ = CreateTemporaryFile();
      if (spool_ < 0) return false;
      spoolStart_ = from;
    }
    const size_t skip = static_cast<size_t>(from - bufferStart_);
    if (!WriteAllAt(spool_, buffer_.data() + skip, drop - skip, from - spoolStart_)) return false;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
  bufferStart_ = dropEnd;
  return true;
}

// One read of the stream: what it has, at most READ_BYTES.
bool StreamStore::ReadMore() {
  if (!DropOldest()) return false;
  const size_t had = buffer_.size();
  buffer_.resize(had + READ_BYTES);
  ssize_t count;
  do {
    count = read(fd_, buffer_.data() + had, READ_BYTES);
  } while (count < 0 && errno == EINTR);
  buffer_.resize(had + static_cast<size_t>(count > 0 ? count : 0));
  if (count < 0) return false;
  if (count == 0) ended_ = true;
  if (static_cast<size_t>(bufferStart_) + had < HEAD_BYTES) {
    const size_t into = std::min(static_cast<size_t>(count), HEAD_BYTES - head_.size());
    head_.append(buffer_.data() + had, into);
  }
  return true;
}

bool StreamStore::CopyKept(int64_t position, void* destination, uint32_t wanted,
                           uint32_t* got) {
  // Needs position < total(). A read across the head's end comes back short: at 65000 it gives at
  // most 536 bytes, and the rest takes another call.
  if (position < static_cast<int64_t>(head_.size())) {
    *got = static_cast<uint32_t>(std::min<size_t>(wanted, head_.size() - position));
    memcpy(destination, head_.data() + position, *got);
    return true;
  }
  if (position >= bufferStart_) {
    const size_t at = static_cast<size_t>(position - bufferStart_);
    *got = static_cast<uint32_t>(std::min<size_t>(wanted, buffer_.size() - at));
    memcpy(destination, buffer_.data() + at, *got);
    return true;
  }
  if (spool_ >= 0 && position >= spoolStart_) {
    const size_t available = static_cast<size_t>(bufferStart_ - position);
    ssize_t count;
    do {
      count = pread(spool_, destination, std::min<size_t>(wanted, available), position - spoolStart_);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
      if (count == 0) errno = EIO;
      return false;
    }
    *got = static_cast<uint32_t>(count);
    return true;
  }
  errno = ESPIPE;
  return false;
}

bool StreamStore::ReadAt(int64_t position, void* destination, uint32_t wanted, uint32_t* got) {
  *got = 0;
  if (wanted == 0) return true;
  // Waits only while nothing at position has arrived: with total() at 100, 50 bytes wanted at 80
  // give 20 without reading the stream.
  while (position >= total()) {
    if (ended_) return true;
    if (!ReadMore()) return false;
  }
  return CopyKept(position, destination, wanted, got);
}

bool StreamStore::ReadyNow() const {
  if (ended_) return true;
  pollfd ready{fd_, POLLIN, 0};
  // A hang-up, an error or a failed poll also counts as ready; the read that follows meets it.
  return poll(&ready, 1, 0) != 0;
}

void StreamStore::KeepFrom(int64_t position) {
  // Bytes already dropped cannot be kept any more; the head needs no help.
  const int64_t earliest = spool_ >= 0 ? spoolStart_ : bufferStart_;
  // Moves only towards the start: with the buffer starting at 1000 and no file, KeepFrom(400)
  // gives 1000, and a later KeepFrom(2000) leaves it there.
  keepFrom_ = std::min(keepFrom_, std::max(position, earliest));
}

// A size so far below zero that every seek relative to the end fails.
constexpr int64_t UNKNOWN_END = -(INT64_C(1) << 62);

StreamFile::StreamFile(StreamStore& store, std::atomic<uint64_t>* bytesRead)
    : SeekableFile(UNKNOWN_END, Read), store_(&store), bytesRead_(bytesRead) {}

int32_t StreamFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  StreamFile* self = Self<StreamFile>(file);
  if (!self->store_->ReadAt(self->position_, destination, wanted, got)) {
    // 0 in readError_ means no failure, so a missing errno is stored as EIO.
    if (self->readError_ == 0) self->readError_ = errno != 0 ? errno : EIO;
    *got = 0;
    return -1;
  }
  self->position_ += *got;
  if (self->bytesRead_ != nullptr) *self->bytesRead_ += *got;
  return 0;
}

}  // namespace textread
