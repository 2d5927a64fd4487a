// Buffered reading of a document through the host's file object.
//
// ReaderNextByte is the byte path of every decoder: while the buffer lasts it
// is a decrement, a sign test, a load and a pointer step. Everything that
// talks to the host lives in the out-of-line half (ReaderRefill, ReaderSeek).
#pragma once

#include <stdint.h>

#include "input/host_file.h"

struct ByteReader {
  int32_t left;         // bytes of the buffer not yet consumed
  uint32_t filled;      // valid bytes in the buffer, as the last host read reported
  int64_t bufferStart;  // file offset of buffer byte 0
  const uint8_t* cursor;  // the next byte to consume
  HostFile* file;
  uint8_t* buffer;
  uint32_t bufferSize;
  // Where a host read (or the repositioning before it) failed, or
  // NO_FAILURE. The input ends there until the reader is sent somewhere
  // by an absolute seek: reads stop at that offset, also after give-backs
  // in front of it, so a host that fails once and then works again cannot
  // have the bytes behind the failure taken as if nothing had happened.
  int64_t failedAt;
  // The processor has AVX2, so the decoders' fast paths scan 32 bytes a
  // step; false makes them use SSE2, which every x86-64 processor has.
  bool avx2;
};

namespace textreader {

constexpr int END_OF_INPUT = -1;
constexpr int64_t NO_FAILURE = -1;
constexpr uint16_t SEEK_FROM_START = 0;
constexpr uint16_t SEEK_RELATIVE = 1;
constexpr uint16_t SEEK_FROM_END = 2;

// Largest buffer: left, an int32, must be able to count every byte of it.
constexpr uint32_t MAX_READER_BUFFER = 1u << 30;

// The buffer size a reader uses for a requested size: 1 to MAX_READER_BUFFER.
constexpr uint32_t ReaderBufferSize(uint32_t requested) {
  return requested == 0 ? 1 : requested > MAX_READER_BUFFER ? MAX_READER_BUFFER : requested;
}

// Whether the processor has AVX2 and the system keeps its registers: the
// value a new reader's avx2 starts with.
bool ProcessorHasAvx2();

// A new reader over file with a heap buffer of ReaderBufferSize(bufferSize)
// bytes; null when the record or the buffer cannot be allocated.
ByteReader* ReaderCreate(HostFile* file, uint32_t bufferSize);

// Releases the buffer and the record; returns the host file, which stays open.
HostFile* ReaderFree(ByteReader* reader);

// The slow half of ReaderNextByte: refills the buffer from the host.
int ReaderRefill(ByteReader* reader);

// The next byte 0..255, or END_OF_INPUT at the end or after a host failure.
inline int ReaderNextByte(ByteReader* reader) {
  if (--reader->left < 0) return ReaderRefill(reader);
  return *reader->cursor++;
}

// The bytes of the buffer not yet consumed, for a fast path that scans a
// run of them at once: ReaderBuffered of them start at ReaderCursor, and
// ReaderSkip(count) consumes the first count as count ReaderNextByte calls
// would (count at most ReaderBuffered). No host call is involved.
inline uint32_t ReaderBuffered(const ByteReader* reader) {
  return reader->left > 0 ? static_cast<uint32_t>(reader->left) : 0;
}
inline const uint8_t* ReaderCursor(const ByteReader* reader) { return reader->cursor; }
inline void ReaderSkip(ByteReader* reader, uint32_t count) {
  reader->left -= static_cast<int32_t>(count);
  reader->cursor += count;
}

// File offset of the byte ReaderNextByte returns next.
inline int64_t ReaderPosition(const ByteReader* reader) {
  return reader->bufferStart + reader->filled - reader->left;
}

// Moves the read position: origin SEEK_RELATIVE from ReaderPosition (exact in
// 64 bits, so give-backs work anywhere in the document; a target below 0
// fails and changes nothing), SEEK_FROM_END from the end, any other origin to
// the unsigned 32-bit offset. All but SEEK_RELATIVE are absolute: they end a
// failure's hold (failedAt), and the next read asks the host again. Targets inside the buffer cost no host call;
// targets at or beyond 4 GiB need the host's 64-bit operations and fail
// without them. 0 on success, -1 on failure.
int32_t ReaderSeek(ByteReader* reader, int32_t offset, uint16_t origin);

// Moves the read position to a file offset of any size, absolutely; one
// beyond 4 GiB is reached only through the host's 64-bit operations. Same
// rules and result as ReaderSeek.
int32_t ReaderSeekTo(ByteReader* reader, int64_t target);

}  // namespace textreader
