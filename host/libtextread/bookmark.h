// The bytes of a bookmark: a fixed layout that travels between processes
// and machines (all fields little-endian, as the module's SaveArea on
// x86-64).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "textreader/textread.h"
#include "textreader/textreader.h"

namespace textread {

// Which document a bookmark belongs to.
struct Fingerprint {
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds; 0: not known (memory, a stream)
  uint64_t hash = 0;     // of the first GUESS_SAMPLE_BYTES
};

Fingerprint FingerprintOf(uint64_t size, int64_t modified, std::string_view firstBytes);
// Size and hash equal, and the times when both are known.
bool SameDocument(const Fingerprint& a, const Fingerprint& b);

// The encoding decision a bookmark's saved state was made under.
struct DecisionStamp {
  uint32_t charset = 0;         // the module's document charset
  uint32_t textCharset = 0;     // the charset that tags the text runs
  uint32_t sourceCharset = 0;   // what the host passed
  uint16_t modeFlags = 0;
  uint16_t fileType = 0;

  bool operator==(const DecisionStamp&) const = default;
};

struct Bookmark {
  unsigned char area[SAVE_AREA_SIZE] = {};  // the byte reader's pointer cleared
  uint64_t offset = 0;
  uint64_t index = 0;
  Fingerprint document;
  DecisionStamp decision;
};

void EncodeBookmark(const Bookmark& bookmark, textread_bookmark* out);
// False when the bytes are no bookmark of this format version.
bool DecodeBookmark(const textread_bookmark& bytes, Bookmark* out);

// Where the SaveArea keeps the byte reader's pointer, which means nothing
// outside the block it came from.
constexpr size_t SAVE_AREA_POINTER = offsetof(StreamState, lineReader);

}  // namespace textread
