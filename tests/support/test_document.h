// A block with a reader over an in-memory file, set up as an open leaves it,
// so that decoder and reader tests can drive the module's internals directly.
#pragma once

#include <memory>
#include <vector>

#include "input/byte_reader.h"
#include "support/memory_file.h"
#include "support/recording_host.h"
#include "textreader/textreader.h"

namespace testhost {

class TestDocument {
 public:
  explicit TestDocument(std::vector<uint8_t> bytes, uint32_t bufferSize = 2048);
  ~TestDocument();
  TestDocument(const TestDocument&) = delete;
  TestDocument& operator=(const TestDocument&) = delete;

  StreamState& state() { return block->state; }

  MemoryFile file;
  ProcBlock* block = nullptr;
  ByteReader* reader = nullptr;
  std::unique_ptr<RecordingHost> host;
};

}  // namespace testhost
