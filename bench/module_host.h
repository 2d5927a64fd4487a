// A minimal host for the benchmark: it loads the built module the way a
// document-processing host does (dlopen and VwGetRtns), serves the document
// from memory, and registers output routines that do nothing but touch every
// code they are handed, so the compiler cannot drop the work.
#pragma once

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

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

// Reads every code once and folds them together with XOR, the cheapest way
// to make each one count; the host routines and the rivals' output both go
// through it, so every converter pays the same for touching its output.
// Thirty-two codes a step into four independent accumulators, so the XORs
// do not wait on each other; the accumulators are combined only when the
// value is asked for. The last partial step is taken from the last codes
// of the run with the ones already folded masked off, so a run of any
// length costs no loop of single codes (text runs are often a line long).
class CodeFold {
 public:
  void Touch(const uint16_t* codes, size_t count) {
    if (count < 8) {
      for (size_t i = 0; i < count; ++i) single_ ^= codes[i];
      return;
    }
    if (count < 32) {
      TouchEights(codes, count);
      return;
    }
    __m128i a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
      a = _mm_xor_si128(a, Load(codes + i));
      b = _mm_xor_si128(b, Load(codes + i + 8));
      c = _mm_xor_si128(c, Load(codes + i + 16));
      d = _mm_xor_si128(d, Load(codes + i + 24));
    }
    // The last 32 codes, with the first 32 - rest of them (folded above)
    // masked off.
    const uint16_t* last = codes + count - 32;
    const uint16_t* mask = KEEP_LAST + (count - i);
    a = _mm_xor_si128(a, _mm_and_si128(Load(last), Load(mask)));
    b = _mm_xor_si128(b, _mm_and_si128(Load(last + 8), Load(mask + 8)));
    c = _mm_xor_si128(c, _mm_and_si128(Load(last + 16), Load(mask + 16)));
    d = _mm_xor_si128(d, _mm_and_si128(Load(last + 24), Load(mask + 24)));
    lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
  }

  // Every code touched so far, folded into one value.
  uint64_t Value() const {
    __m128i folded = _mm_xor_si128(_mm_xor_si128(lanes_[0], lanes_[1]),
                                   _mm_xor_si128(lanes_[2], lanes_[3]));
    folded = _mm_xor_si128(folded, _mm_srli_si128(folded, 8));
    folded = _mm_xor_si128(folded, _mm_srli_si128(folded, 4));
    folded = _mm_xor_si128(folded, _mm_srli_si128(folded, 2));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(folded) ^ single_);
  }

 private:
  static __m128i Load(const uint16_t* codes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
  }

  // 8 to 31 codes, eight a step into one accumulator.
  void TouchEights(const uint16_t* codes, size_t count) {
    __m128i folded = lanes_[0];
    size_t i = 0;
    for (; i + 8 <= count; i += 8) folded = _mm_xor_si128(folded, Load(codes + i));
    const uint16_t* mask = KEEP_LAST + 24 + (count - i);
    lanes_[0] = _mm_xor_si128(folded, _mm_and_si128(Load(codes + count - 8), Load(mask)));
  }

  // Lane j of the 32 codes loaded from KEEP_LAST + rest is kept when
  // j >= 32 - rest: the last rest codes of a step.
  static constexpr uint16_t KEEP_LAST[64] = {
      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0xFFFF,
      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

  __m128i lanes_[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                       _mm_setzero_si128()};
  uint16_t single_ = 0;
};

// What one document's delivery handed the host.
struct DeliveryTally {
  CodeFold codeSum;  // every code of every text run, folded
  uint64_t codes = 0;
  uint64_t specials = 0;
  uint64_t breaks = 0;
  uint64_t paragraphs = 0;  // the breaks of type BREAK_PARAGRAPH
  uint64_t readCalls = 0;
  bool ended = false;
};

// The host's side of a delivery: hostData1 of every output call.
struct TallyHost {
  DeliveryTally* tally;
  HostPacing pacing;
};

// The output routines the benchmark's host registers with the module. The
// peers' line delivery and the protocol floor call the same routines
// through these pointers, with a TallyHost as hostData1, so every way of
// delivering the text pays the host the same.
struct TallyRoutines {
  TextRunRoutine textRun;
  SpecialCharRoutine special;
  BreakRoutine breakRoutine;
};
const TallyRoutines& TheTallyRoutines();

// Every output call of one delivery, kept so that it can be made again
// without the module: the units of all text runs one after the other, and
// the calls in order.
struct RecordedCall {
  enum Kind : uint16_t { TextRun, Special, Break };
  uint32_t offset;  // a text run's first unit in units
  uint16_t value;   // a text run's count, a special's code, a break's type
  Kind kind;
};
struct Recording {
  std::vector<uint16_t> units;
  std::vector<RecordedCall> calls;
  uint32_t charset = 0;  // of the last text run
};

// How the in-memory host file serves a read: a copy of the bytes asked for,
// or that copy and a prefetch of the block after it, as a host whose files
// read ahead would serve it.
enum class HostReading { Plain, ReadAhead };

// Opens data as a document tagged charset (the host's sourceCharset), with
// a read buffer of bufferKiB (0: the module's default), reads it to the end
// at the given pacing and closes it. False when the module refused it.
bool DeliverDocument(const LoadedModule& module, const uint8_t* data, size_t size,
                     uint32_t charset, uint32_t bufferKiB, HostPacing pacing,
                     DeliveryTally* tally, HostReading reading = HostReading::Plain);

// Delivers the document as DeliverDocument does, with the host stopping
// only at the end, and keeps every call in recording. False when the module
// refused it.
bool RecordDocument(const LoadedModule& module, const uint8_t* data, size_t size,
                    uint32_t charset, uint32_t bufferKiB, Recording* recording);

// Makes the recorded calls again, through TheTallyRoutines(), into tally.
void ReplayRecording(const Recording& recording, DeliveryTally* tally);

}  // namespace bench
