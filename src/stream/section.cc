// The document's one section, the recorded position and the close.
//
// VwStreamTell and VwStreamSeek are the input half of a bookmark: at any
// break the StreamState's SaveArea plus the reader position say where the
// next chunk begins, so recording the position, and later seeking back to
// it after the SaveArea was restored, repeats the delivery from that chunk.
#include <stdint.h>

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

// The 32-bit recorded position is the low half of the reader's.
int32_t VwStreamTell(void* /*unused*/, ProcBlock* block) {
  ByteReader* reader = block->state.reader;
  if (reader != nullptr) {
    block->state.position = static_cast<int32_t>(static_cast<uint32_t>(ReaderPosition(reader)));
  }
  return 0;
}

int32_t VwStreamSeek(void* /*unused*/, ProcBlock* block) {
  ByteReader* reader = block->state.reader;
  if (reader == nullptr) return -1;
  return ReaderSeek(reader, block->state.position, SEEK_FROM_START);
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
