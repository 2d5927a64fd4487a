/*
 * Runs one decoder over the same bytes at each pace of a fixed table, checking first a single call
 * against the expected events and then the stop-at-every-break delivery.
 */
#include "support/paced_delivery.h"

#include <gtest/gtest.h>

namespace testhost {

const std::vector<ReadPace>& ReadPaces() {
  static const std::vector<ReadPace> paces = {{2048, 0}, {1, 0},    {2, 0},    {3, 0},
                                              {4, 0},    {2048, 1}, {2048, 3}, {5, 2}};
  return paces;
}

void ExpectDeliveryAtEveryPace(const std::vector<uint8_t>& bytes, const Decoder& decode,
                               const DocumentSetup& setup, const std::vector<Event>& expected) {
  for (const ReadPace& pace : ReadPaces()) {
    SCOPED_TRACE(testing::Message()
                 << "buffer " << pace.bufferSize << ", host reads of at most " << pace.maxReadSize);
    // The second check gets bytes and a setup, not this document, so the read limit travels inside
    // the setup. It is set after the caller's own setup and therefore overrides any limit chosen
    // there.
    const DocumentSetup pacedSetup = [&](TestDocument& document) {
      if (setup) setup(document);
      document.file.maxReadSize = pace.maxReadSize;
    };
    TestDocument document(bytes, pace.bufferSize);
    pacedSetup(document);
    decode(document.reader, document.block);
    EXPECT_EQ(document.host->Delivery(), expected);
    ExpectSameDeliveryWhenStoppingAtEveryBreak(bytes, decode, pacedSetup, pace.bufferSize);
  }
}

}  // namespace testhost
