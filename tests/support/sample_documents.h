// A few documents of every decoder family, each with the host's way of
// opening it, made to exercise the read-ahead, give-back and chunk limits of
// their decoder: line ends of every pairing, tabs beyond a chunk's limit,
// lines beyond the chunk and line limits, multi-byte forms cut and whole.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/stream_session.h"

namespace testhost {

struct Document {
  const char* name;
  OpenRequest opening;
  std::vector<uint8_t> bytes;
};

std::vector<Document> SampleDocuments();

}  // namespace testhost
