// What a host would use instead of the module, run on the same bytes:
// glibc iconv(3) and ICU converting to UTF-16, and the memory-widen
// baseline, the practical limit of any byte-to-16-bit delivery.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bench {

// Each returns a sum over the output (so nothing can be optimised away), or
// aborts with a message when the converter is unavailable or fails.

// iconv from the named charset to UTF-16LE, in output blocks of 64 KiB.
uint64_t ConvertWithIconv(const char* from, const uint8_t* data, size_t size);

// ICU ucnv_toUnicode from the named converter, in output blocks of 4 KiB.
uint64_t ConvertWithIcu(const char* from, const uint8_t* data, size_t size);

// Reads each byte once, widens it to 16 bits into a 4 KiB buffer, and
// counts the line ends of each block with memchr.
uint64_t WidenBaseline(const uint8_t* data, size_t size);

}  // namespace bench
