#include "rivals.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>

#include "module_host.h"

namespace bench {

namespace {

// Each rival converts into the block size where it runs fastest here:
// iconv's cost per call favours 64 KiB, ICU's output stays in the first-level
// cache at 4 KiB. The baseline widens into 4 KiB, the module's largest run.
constexpr size_t ICONV_OUTPUT_UNITS = 32768;
constexpr size_t ICU_OUTPUT_UNITS = 2048;
constexpr size_t BASELINE_UNITS = 2048;

[[noreturn]] void Fail(const char* what, const char* name, const char* detail) {
  fprintf(stderr, "%s for %s failed: %s\n", what, name, detail);
  exit(2);
}

}  // namespace

uint64_t ConvertWithIconv(const char* from, const uint8_t* data, size_t size) {
  iconv_t converter = iconv_open("UTF-16LE", from);
  if (converter == reinterpret_cast<iconv_t>(-1)) Fail("iconv_open", from, strerror(errno));
  static thread_local uint16_t units[ICONV_OUTPUT_UNITS];
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
  size_t inLeft = size;
  CodeFold fold;
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(units);
    size_t outLeft = sizeof units;
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) Fail("iconv", from, strerror(errno));
    fold.Touch(units, (sizeof units - outLeft) / 2);
  }
  iconv_close(converter);
  return fold.Value();
}

uint64_t ConvertWithIcu(const char* from, const uint8_t* data, size_t size) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(from, &status);
  if (U_FAILURE(status)) Fail("ucnv_open", from, u_errorName(status));
  UChar units[ICU_OUTPUT_UNITS];
  const char* in = reinterpret_cast<const char*>(data);
  const char* end = in + size;
  CodeFold fold;
  for (;;) {
    UChar* out = units;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &out, units + ICU_OUTPUT_UNITS, &in, end, nullptr, true, &status);
    fold.Touch(reinterpret_cast<const uint16_t*>(units), static_cast<size_t>(out - units));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) Fail("ucnv_toUnicode", from, u_errorName(status));
    break;
  }
  ucnv_close(converter);
  return fold.Value();
}

uint64_t WidenBaseline(const uint8_t* data, size_t size) {
  uint16_t units[BASELINE_UNITS];
  uint64_t lineEnds = 0;
  for (size_t offset = 0; offset < size; offset += BASELINE_UNITS) {
    const size_t count = size - offset < BASELINE_UNITS ? size - offset : BASELINE_UNITS;
    const uint8_t* block = data + offset;
    for (size_t i = 0; i < count; ++i) units[i] = block[i];
    for (const uint8_t* cursor = block; (cursor = static_cast<const uint8_t*>(
                                             memchr(cursor, '\n', count - (cursor - block))));
         ++cursor) {
      ++lineEnds;
    }
    // The widened block must exist: make the compiler believe it is read.
    asm volatile("" : : "r"(units) : "memory");
  }
  return lineEnds;
}

}  // namespace bench
