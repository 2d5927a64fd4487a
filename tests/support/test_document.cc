/*
 * Wires a reader over the in-memory file straight into a block's state, with no VwStreamOpen
 * involved.
 */
#include "support/test_document.h"

#include <stdexcept>

namespace testhost {

TestDocument::TestDocument(std::vector<uint8_t> bytes, uint32_t bufferSize)
    : file(std::move(bytes)) {
  block = VwAllocProc();
  if (block == nullptr) throw std::runtime_error("VwAllocProc failed");
  reader = textreader::ReaderCreate(file.host(), bufferSize);
  if (reader == nullptr) throw std::runtime_error("ReaderCreate failed");
  textreader::ReaderSeek(reader, 0, textreader::SEEK_FROM_START);
  block->state.reader = reader;
  // Both fields hold the same reader, so the destructor frees it only once.
  block->state.lineReader = reader;
  block->state.crlfFolding = 1;
  host = std::make_unique<RecordingHost>(block);
  file.ResetCounters();
}

TestDocument::~TestDocument() {
  // The file member outlives this body, so it still exists while the reader is freed.
  if (reader != nullptr) textreader::ReaderFree(reader);
  if (block != nullptr) VwFreeProc(block);
}

}  // namespace testhost
