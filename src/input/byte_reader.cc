#include "input/byte_reader.h"

#include <cpuid.h>
#include <stdlib.h>

namespace textreader {

namespace {

constexpr int64_t MAX_32BIT_POSITION = 0xFFFFFFFF;

// Puts the read position at target, inside the buffer when it lies there.
int32_t MoveTo(ByteReader* reader, int64_t target);

// Empties the buffer after a failure; the position stays at the end of the
// bytes already consumed, and the input ends there until an absolute seek.
int RefillFailed(ByteReader* reader) {
  if (reader->failedAt == NO_FAILURE || reader->bufferStart < reader->failedAt) {
    reader->failedAt = reader->bufferStart;
  }
  reader->filled = 0;
  reader->left = 0;
  reader->cursor = reader->buffer + 1;
  return END_OF_INPUT;
}

// Puts the host file at bufferStart unless it says it is there already. The
// host's position is never assumed: it may have moved without the reader,
// and after a failed tell it is unknown, so the reader repositions then, at
// offset 0 too (reading on from wherever a failed seek left the host would
// deliver the wrong bytes). Without the 64-bit operations an offset beyond
// 4 GiB can be neither told nor sought, so it cannot be reached safely and
// counts as a failure.
bool PositionHostAtBufferStart(ByteReader* reader, bool use64) {
  HostFile* file = reader->file;
  const int64_t target = reader->bufferStart;
  if (use64) {
    int64_t position = 0;
    const bool told = file->tell64(file, &position) == 0;
    return (told && position == target) || file->seek64(file, SEEK_FROM_START, target) == 0;
  }
  if (target > MAX_32BIT_POSITION) return false;
  uint32_t position = 0;
  const bool told = file->tell(file, &position) == 0;
  return (told && position == target) ||
         file->seek(file, SEEK_FROM_START, static_cast<int32_t>(static_cast<uint32_t>(target))) ==
             0;
}

// Puts the host file at target after the buffer was emptied.
bool SeekHost(ByteReader* reader, int64_t target) {
  HostFile* file = reader->file;
  if (target <= MAX_32BIT_POSITION) {
    return file->seek(file, SEEK_FROM_START,
                      static_cast<int32_t>(static_cast<uint32_t>(target))) == 0;
  }
  return HostFileHas64Bit(file) && file->seek64(file, SEEK_FROM_START, target) == 0;
}

// The file position after seeking relative to the end, or -1. The end may
// lie beyond 4 GiB, so it is told in 64 bits when the host offers them.
int64_t SeekHostFromEnd(ByteReader* reader, int32_t offset) {
  HostFile* file = reader->file;
  if (file->seek(file, SEEK_FROM_END, offset) != 0) return -1;
  if (HostFileHas64Bit(file)) {
    int64_t position = 0;
    return file->tell64(file, &position) == 0 && position >= 0 ? position : -1;
  }
  uint32_t position = 0;
  // Widened before the choice: with -1 beside a uint32 the failure would
  // read as position 0xFFFFFFFF.
  return file->tell(file, &position) == 0 ? int64_t{position} : -1;
}

}  // namespace

// The system saves the AVX registers when XCR0 has bits 1 and 2, the SSE
// and AVX state.
bool ProcessorHasAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX2) != 0;
}

ByteReader* ReaderCreate(HostFile* file, uint32_t requestedSize) {
  const uint32_t bufferSize = ReaderBufferSize(requestedSize);
  ByteReader* reader = static_cast<ByteReader*>(malloc(sizeof(ByteReader)));
  if (reader == nullptr) return nullptr;
  reader->buffer = static_cast<uint8_t*>(malloc(bufferSize));
  if (reader->buffer == nullptr) {
    free(reader);
    return nullptr;
  }
  reader->left = 0;
  reader->filled = 0;
  reader->bufferStart = 0;
  reader->cursor = reader->buffer;
  reader->file = file;
  reader->bufferSize = bufferSize;
  reader->failedAt = NO_FAILURE;
  reader->avx2 = ProcessorHasAvx2();
  return reader;
}

HostFile* ReaderFree(ByteReader* reader) {
  HostFile* file = reader->file;
  free(reader->buffer);
  free(reader);
  return file;
}

int ReaderRefill(ByteReader* reader) {
  reader->bufferStart += reader->filled;
  uint32_t wanted = reader->bufferSize;
  if (reader->failedAt != NO_FAILURE) {
    if (reader->bufferStart >= reader->failedAt) return RefillFailed(reader);
    if (reader->failedAt - reader->bufferStart < wanted) {
      wanted = static_cast<uint32_t>(reader->failedAt - reader->bufferStart);
    }
  }
  const bool use64 = HostFileHas64Bit(reader->file);
  if (!PositionHostAtBufferStart(reader, use64)) return RefillFailed(reader);

  uint32_t got = 0;
  HostFile* file = reader->file;
  // A count above what was asked for would point past the buffer: a host
  // fault, treated like a failed read.
  if (file->read(file, reader->buffer, wanted, &got) != 0 || got > wanted) {
    return RefillFailed(reader);
  }
  reader->filled = got;
  reader->cursor = reader->buffer + 1;
  if (got == 0) {
    reader->left = 0;
    return END_OF_INPUT;
  }
  reader->left = static_cast<int32_t>(got - 1);
  return reader->buffer[0];
}

int32_t ReaderSeek(ByteReader* reader, int32_t offset, uint16_t origin) {
  int64_t target;
  if (origin == SEEK_RELATIVE) {
    target = ReaderPosition(reader) + offset;
    if (target < 0) return -1;
  } else if (origin == SEEK_FROM_END) {
    target = SeekHostFromEnd(reader, offset);
    if (target < 0) return -1;
  } else {
    target = static_cast<uint32_t>(offset);
  }
  return origin == SEEK_RELATIVE ? MoveTo(reader, target) : ReaderSeekTo(reader, target);
}

int32_t ReaderSeekTo(ByteReader* reader, int64_t target) {
  if (target < 0) return -1;
  reader->failedAt = NO_FAILURE;
  return MoveTo(reader, target);
}

namespace {

int32_t MoveTo(ByteReader* reader, int64_t target) {
  if (target >= reader->bufferStart && target < reader->bufferStart + reader->filled) {
    const int64_t skip = target - reader->bufferStart;
    reader->left = static_cast<int32_t>(reader->filled - skip);
    reader->cursor = reader->buffer + skip;
    return 0;
  }
  reader->filled = 0;
  reader->left = 0;
  reader->bufferStart = target;
  return SeekHost(reader, target) ? 0 : -1;
}

}  // namespace

}  // namespace textreader
