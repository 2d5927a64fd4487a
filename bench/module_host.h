// A minimal host for the benchmark: it loads the built module the way a
// document-processing host does (dlopen and VwGetRtns), serves the document
// from memory, and registers output routines that do nothing but touch every
// code they are handed, so the compiler cannot drop the work.
#pragma once

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "textreader/textreader.h"

namespace bench {

struct LoadedModule {
  void* library = nullptr;
  ModuleRoutineTable routines{};
};

// Loads the module at path; false with a message in error when it cannot.
bool LoadModule(const char* path, LoadedModule* module, std::string* error);

enum class HostPacing {
  StopAtEnd,         // one read call delivers the whole document
  StopAtEveryBreak,  // a read call per chunk, as a viewer asking for a paragraph at a time
};

// What one document's delivery handed the host.
struct DeliveryTally {
  uint64_t codeSum = 0;  // every code of every text run, folded (TouchCodes)
  uint64_t codes = 0;
  uint64_t specials = 0;
  uint64_t breaks = 0;
  uint64_t readCalls = 0;
  bool ended = false;
};

// Opens data as a document tagged charset (the host's sourceCharset), with
// a read buffer of bufferKiB (0: the module's default), reads it to the end
// at the given pacing and closes it. False when the module refused it.
bool DeliverDocument(const LoadedModule& module, const uint8_t* data, size_t size,
                     uint32_t charset, uint32_t bufferKiB, HostPacing pacing,
                     DeliveryTally* tally);

// Reads every code once and folds them together with XOR, the cheapest way
// to make each one count; the host routines and the rivals' output both go
// through it, so every converter pays the same for touching its output.
// Eight codes at a time; the last partial group is taken from the last
// eight codes with the ones already folded masked off, so a run of any
// length costs no loop of single codes (text runs are often a line long).
inline uint64_t TouchCodes(const uint16_t* codes, size_t count) {
  if (count < 8) {
    uint16_t folded = 0;
    for (size_t i = 0; i < count; ++i) folded ^= codes[i];
    return folded;
  }
  // Lane j of a load at TAIL_MASKS + rest is kept when j >= 8 - rest.
  alignas(16) static const uint16_t TAIL_MASKS[16] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  __m128i folded = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    folded = _mm_xor_si128(folded, _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i)));
  }
  const size_t rest = count - i;
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + count - 8));
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(TAIL_MASKS + rest));
  folded = _mm_xor_si128(folded, _mm_and_si128(last, mask));
  folded = _mm_xor_si128(folded, _mm_srli_si128(folded, 8));
  folded = _mm_xor_si128(folded, _mm_srli_si128(folded, 4));
  folded = _mm_xor_si128(folded, _mm_srli_si128(folded, 2));
  return static_cast<uint16_t>(_mm_cvtsi128_si32(folded));
}

}  // namespace bench
