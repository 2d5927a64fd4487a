/*
 * Serves a document of a given size whose bytes a subclass computes in Fill. Callers pass back the
 * HostFile pointer from host(), and Owner recovers the object from it. Reads and seeks in both
 * widths share one position.
 */
#include "support/virtual_file.h"

namespace testhost {

VirtualFile::VirtualFile(uint64_t size) : size_(size) {
  handle_.ops = HostFile{};
  handle_.ops.read = Read;
  handle_.ops.seek = Seek;
  handle_.ops.tell = Tell;
  handle_.ops.getInfo = GetInfo;
  // Owner casts a HostFile pointer to a Handle, so ops must stay the first member.
  handle_.owner = this;
}

HostFile* VirtualFile::host() {
  // Chosen anew at each call, so a change of no64Bit reaches these pointers only through another
  // host() call, while GetInfo follows it at once.
  handle_.ops.seek64 = no64Bit ? nullptr : Seek64;
  handle_.ops.tell64 = no64Bit ? nullptr : Tell64;
  return &handle_.ops;
}

int32_t VirtualFile::Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
  VirtualFile* self = Owner(file);
  self->readsAt.push_back(self->position);
  // A seek may land past the end; the test keeps the unsigned subtraction from wrapping. With size
  // 10, position 8 and wanted 4, count becomes 2.
  const uint64_t left = self->position < self->size_ ? self->size_ - self->position : 0;
  const uint32_t count = static_cast<uint32_t>(left < wanted ? left : wanted);
  self->Fill(self->position, static_cast<uint8_t*>(destination), count);
  self->position += count;
  if (self->position > self->furthestRead) self->furthestRead = self->position;
  *got = count;
  return 0;
}

int64_t VirtualFile::Target(int32_t origin, int64_t offset) const {
  // Any origin but 2 counts from the start, never from the current position. Size 100, origin 2
  // and offset -10 give 90.
  const int64_t target = origin == 2 ? static_cast<int64_t>(size_) + offset : offset;
  return target < 0 ? -1 : target;
}

// 32-bit offsets from the start are unsigned positions.
int32_t VirtualFile::Seek(HostFile* file, int32_t origin, int32_t offset) {
  VirtualFile* self = Owner(file);
  // From the start, offset -1 becomes 4294967295; from the end it stays -1.
  const int64_t target =
      self->Target(origin, origin == 2 ? offset : static_cast<int64_t>(static_cast<uint32_t>(offset)));
  if (target < 0) return 1;
  self->position = static_cast<uint64_t>(target);
  return 0;
}

// A position that does not fit 32 bits cannot be told in 32 bits.
int32_t VirtualFile::Tell(HostFile* file, uint32_t* position) {
  VirtualFile* self = Owner(file);
  if (self->position > 0xFFFFFFFFu) return 1;
  *position = static_cast<uint32_t>(self->position);
  return 0;
}

int32_t VirtualFile::GetInfo(HostFile* file, int32_t query, void*) {
  return query == FILE_QUERY_64BIT && !Owner(file)->no64Bit ? 0 : 1;
}

int32_t VirtualFile::Seek64(HostFile* file, int32_t origin, int64_t offset) {
  VirtualFile* self = Owner(file);
  // Counted before the check, so refused seeks count too.
  ++self->seek64Calls;
  const int64_t target = self->Target(origin, offset);
  if (target < 0) return 1;
  self->position = static_cast<uint64_t>(target);
  return 0;
}

int32_t VirtualFile::Tell64(HostFile* file, int64_t* position) {
  *position = static_cast<int64_t>(Owner(file)->position);
  return 0;
}

}  // namespace testhost
