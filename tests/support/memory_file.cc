/*
 * Serves a byte vector through the host's table of file operations and turns the fault fields into
 * failures at the moment of a call. Each callback finds its object through Owner, which also
 * refreshes the 64-bit entries, then records the call and applies the faults. Both seek widths end
 * in SeekTo, and reads, seeks and tells share one position.
 */
#include "support/memory_file.h"

#include <string.h>

namespace testhost {

// The handle keeps a pointer to this object, so the object must stay where it was built while a
// host pointer is in use.
MemoryFile::MemoryFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
  handle_.ops = HostFile{};
  handle_.ops.read = Read;
  handle_.ops.seek = Seek;
  handle_.ops.tell = Tell;
  handle_.ops.getInfo = GetInfo;
  handle_.ops.seek64 = Seek64;
  handle_.ops.tell64 = Tell64;
  handle_.owner = this;
}

MemoryFile::MemoryFile(const std::string& text) : MemoryFile(Bytes(text)) {}

void MemoryFile::ResetCounters() {
  readCalls = seekCalls = seek64Calls = tellCalls = tell64Calls = 0;
  infoQueries.clear();
}

// The fault flags are plain fields, so a changed flag reaches the table at the next callback, not
// when it is set.
void MemoryFile::UpdateOps() {
  handle_.ops.seek64 = no64Bit || omitSeek64 ? nullptr : Seek64;
  handle_.ops.tell64 = no64Bit || omitTell64 ? nullptr : Tell64;
}

MemoryFile* MemoryFile::Owner(HostFile* file) {
  // The cast works because ops is the first member of Handle, so both have the same address; ops
  // must stay first.
  MemoryFile* owner = reinterpret_cast<Handle*>(file)->owner;
  owner->UpdateOps();
  return owner;
}

int32_t MemoryFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  MemoryFile* self = Owner(file);
  // The count goes up before any fault is applied, so a failed read uses up its number too.
  if (self->readCalls++ == self->failReadNumber) return 1;
  int64_t size = static_cast<int64_t>(self->data.size());
  int64_t available = self->position < size ? size - self->position : 0;
  int64_t count = available < wanted ? available : wanted;
  if (self->maxReadSize != 0 && count > self->maxReadSize) count = self->maxReadSize;
  // At position 10 with 4 bytes to deliver, failReadAt 10 to 13 fails the read. An empty read
  // counts as one byte long here, so a fault placed exactly at the end of the data can fire as
  // well. The position does not move on failure.
  if (self->failAllReads ||
      (self->failReadAt >= 0 && self->failReadAt >= self->position &&
       self->failReadAt < self->position + (count > 0 ? count : 1))) {
    return 1;
  }
  if (count > 0) memcpy(destination, self->data.data() + self->position, count);
  self->position += count;
  // Only the report is wrong: nothing is written past what was asked for.
  *got = static_cast<uint32_t>(self->reportTooMany ? wanted + 1 : count);
  return 0;
}

int32_t MemoryFile::SeekTo(int32_t origin, int64_t offset) {
  // The caller has already counted this seek, so the sum less one is its number from zero, over
  // both widths.
  int number = seekCalls + seek64Calls - 1;
  if (failAllSeeks || number == failSeekNumber) return 1;
  int64_t target = origin == 2 ? static_cast<int64_t>(data.size()) + offset : offset;
  // A target past the end is accepted; the next read there delivers 0 bytes.
  if (target < 0) return 1;
  position = target;
  return 0;
}

// An offset of -1 becomes 4294967295 from the start, but stays one byte back when origin is 2.
int32_t MemoryFile::Seek(HostFile* file, int32_t origin, int32_t offset) {
  MemoryFile* self = Owner(file);
  ++self->seekCalls;
  // A 32-bit offset from the start is an unsigned position.
  int64_t wide = origin == 2 ? offset : static_cast<int64_t>(static_cast<uint32_t>(offset));
  return self->SeekTo(origin, wide);
}

int32_t MemoryFile::Seek64(HostFile* file, int32_t origin, int64_t offset) {
  MemoryFile* self = Owner(file);
  ++self->seek64Calls;
  return self->SeekTo(origin, offset);
}

int32_t MemoryFile::Tell(HostFile* file, uint32_t* position) {
  MemoryFile* self = Owner(file);
  ++self->tellCalls;
  if (self->failTell) return 1;
  *position = static_cast<uint32_t>(self->position);
  return 0;
}

int32_t MemoryFile::Tell64(HostFile* file, int64_t* position) {
  MemoryFile* self = Owner(file);
  ++self->tell64Calls;
  if (self->failTell) return 1;
  *position = self->position;
  return 0;
}

int32_t MemoryFile::GetInfo(HostFile* file, int32_t query, void* answer) {
  MemoryFile* self = Owner(file);
  self->infoQueries.push_back(query);
  switch (query) {
    case FILE_QUERY_64BIT:
      return self->no64Bit || self->deny64BitQuery ? 1 : 0;
    case FILE_QUERY_PROBE:
      return self->failProbe ? 1 : 0;
    case FILE_QUERY_BASE_FILE:
      // Tested first, so it wins over a baseFile that is also set.
      if (self->nullBaseFile && answer != nullptr) {
        *static_cast<HostFile**>(answer) = nullptr;
        return 0;
      }
      if (self->baseFile == nullptr || answer == nullptr) return 1;
      *static_cast<HostFile**>(answer) = self->baseFile->host();
      return 0;
    default:
      return 1;
  }
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

}  // namespace testhost
