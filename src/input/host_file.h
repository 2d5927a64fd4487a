// The host's file object (declared in the public header) and the one rule
// for choosing between its 32-bit and 64-bit operations.
#pragma once

#include "textreader/textreader.h"

namespace textreader {

// The 64-bit operations are used when the host says so and provides both.
inline bool HostFileHas64Bit(HostFile* file) {
  return file->getInfo(file, FILE_QUERY_64BIT, nullptr) == 0 && file->seek64 != nullptr &&
         file->tell64 != nullptr;
}

}  // namespace textreader
