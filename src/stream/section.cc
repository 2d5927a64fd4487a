// The document's one section, the recorded position and the close.
//
// VwStreamTell and VwStreamSeek are the input half of a bookmark: at any
// break the StreamState's SaveArea plus the reader position say where the
// next chunk begins, so recording the position, and later seeking back to
// it after the SaveArea was restored, repeats the delivery from that chunk.
#include <stdint.h>
#include <string.h>

#include "boundary/output_calls.h"
#include "input/byte_reader.h"
#include "textreader/textreader.h"

using namespace textreader;

extern "C" {

int32_t VwStreamSection(void* /*unused*/, ProcBlock* block) {
  EmitSectionBegin(block);
  EmitSectionFlags(block);
  return 0;
}

// The recorded position is 32 bits wide. A reader position of 4 GiB or more
// keeps its high half in the last four bytes of the SaveArea, which nothing
// else uses, so that a bookmark copied out with VwGetData and back with
// VwSetData returns to exactly its place; below 4 GiB those bytes are 0 and
// position alone is the offset, as hosts expect.
int32_t VwStreamTell(void* /*unused*/, ProcBlock* block) {
  ByteReader* reader = block->state.reader;
  if (reader != nullptr) {
    const uint64_t place = static_cast<uint64_t>(ReaderPosition(reader));
    const uint32_t high = static_cast<uint32_t>(place >> 32);
    block->state.position = static_cast<int32_t>(static_cast<uint32_t>(place));
    memcpy(block->state.pad36, &high, sizeof high);
  }
  return 0;
}

int32_t VwStreamSeek(void* /*unused*/, ProcBlock* block) {
  ByteReader* reader = block->state.reader;
  if (reader == nullptr) return -1;
  uint32_t high;
  memcpy(&high, block->state.pad36, sizeof high);
  if (high == 0) return ReaderSeek(reader, block->state.position, SEEK_FROM_START);
  const uint64_t place =
      static_cast<uint64_t>(high) << 32 | static_cast<uint32_t>(block->state.position);
  return ReaderSeekTo(reader, static_cast<int64_t>(place));
}

// Returns the file object the reader read (the base file when the host named
// one). The reader fields are cleared, so a second close frees nothing twice.
HostFile* VwStreamClose(void* /*unused*/, ProcBlock* block) {
  ByteReader* reader = block->state.reader;
  if (reader == nullptr) return nullptr;
  block->state.reader = nullptr;
  block->state.lineReader = nullptr;
  return ReaderFree(reader);
}

}  // extern "C"
