// Drives one decoder over a TestDocument the way a host drives a read: in
// one call, or stopping at every break, or returning to a recorded break.
// Also builders for the byte strings and runs of decoder test tables.
#pragma once

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "support/recording_host.h"
#include "support/test_document.h"

namespace testhost {

using Decoder = std::function<uint16_t(ByteReader*, ProcBlock*)>;
// Sets a document's fields before reading (carryChar, modes, charset).
using DocumentSetup = std::function<void(TestDocument&)>;

// Calls decode again and again with the host stopping at every break, until
// a break reports the end of the input; returns the delivery. At most
// maxCalls calls are made, so a decoder that never ends cannot hang a test.
std::vector<Event> DecodeStoppingAtEveryBreak(TestDocument& document, const Decoder& decode,
                                              int maxCalls = 100000);

// The delivery of one call (the host stopping only at BREAK_END) equals the
// delivery of calls that stop at every break.
void ExpectSameDeliveryWhenStoppingAtEveryBreak(const std::vector<uint8_t>& bytes,
                                                const Decoder& decode,
                                                const DocumentSetup& setup = nullptr,
                                                uint32_t bufferSize = 2048);

// At every break of the document, a bookmark (the reader position and the
// SaveArea) taken there and restored after reading on makes the decoder
// deliver again exactly what followed that break.
void ExpectEveryBreakResumable(const std::vector<uint8_t>& bytes, const Decoder& decode,
                               const DocumentSetup& setup = nullptr,
                               uint32_t bufferSize = 2048);

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& unit, size_t times);
// Event lists joined, and one event repeated, for expected tables.
std::vector<Event> Events(std::initializer_list<std::vector<Event>> parts);
std::vector<Event> Times(const Event& event, size_t times);
// A run of count copies of code.
Event RunOf(uint16_t code, size_t count, uint32_t charset);

}  // namespace testhost
