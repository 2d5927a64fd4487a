// Charset identifiers the module knows, in the host's numbering. They are
// always compared as whole 32-bit values. The named ones live in the public
// header; the groups the open and the read entry test for are here.
#pragma once

#include <stdint.h>

#include "textreader/textreader.h"

namespace textreader {

// The twelve EBCDIC code pages (37, 273, 277, 278, 280, 284, 285, 297, 500,
// 870, 871, 1026): the code page number stands in bits 16 to 27.
constexpr uint32_t EBCDIC_CHARSETS[] = {
    0x40250100, 0x41110100, 0x41150100, 0x41160100, 0x41180100, 0x411C0100,
    0x411D0100, 0x41290100, 0x41F40100, 0x43660100, 0x43670100, 0x44020100,
};

// Charsets whose documents are written right to left.
constexpr uint32_t RIGHT_TO_LEFT_CHARSETS[] = {
    0x00080106, 0x00080108, CHARSET_RTL_7BIT, 0x000C0102,
    0x000C0103, 0x12C40100,  // Arabic, code page 708
    0x12C60100,              // code page 710
    0x12D00100,              // Arabic, code page 720
    0x135E0100,              // Hebrew, code page 862
    0x14E70100,              // Hebrew, code page 1255
    0x14E80100,              // Arabic, code page 1256
    0x800A0100,
};

// Double-byte charsets whose lead bytes the code-page decoder applies.
constexpr uint32_t DOUBLE_BYTE_CHARSETS[] = {
    CHARSET_EUC_JP, CHARSET_SHIFT_JIS, CHARSET_GB, CHARSET_KOREAN, CHARSET_BIG5,
    CHARSET_DBCS_800B,
};

template <size_t N>
constexpr bool CharsetIn(uint32_t charset, const uint32_t (&group)[N]) {
  for (uint32_t member : group) {
    if (member == charset) return true;
  }
  return false;
}

constexpr bool IsEbcdicCharset(uint32_t charset) { return CharsetIn(charset, EBCDIC_CHARSETS); }
constexpr bool IsRightToLeftCharset(uint32_t charset) {
  return CharsetIn(charset, RIGHT_TO_LEFT_CHARSETS);
}
constexpr bool IsDoubleByteCharset(uint32_t charset) {
  return CharsetIn(charset, DOUBLE_BYTE_CHARSETS);
}

}  // namespace textreader
