// Checks a decoder's delivery of a document at several read paces: reader
// buffers of a few bytes and short host reads put line ends, trail bytes and
// give-backs across buffer refills, and the delivery must not change.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/decoder_driver.h"

namespace testhost {

struct ReadPace {
  uint32_t bufferSize;   // the reader's buffer
  uint32_t maxReadSize;  // the host's longest read, 0 = no limit
};

const std::vector<ReadPace>& ReadPaces();

// At every read pace: one call (the host stopping only at BREAK_END)
// delivers expected, and a host stopping at every break gets the same.
void ExpectDeliveryAtEveryPace(const std::vector<uint8_t>& bytes, const Decoder& decode,
                               const DocumentSetup& setup, const std::vector<Event>& expected);

}  // namespace testhost
