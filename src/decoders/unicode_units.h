// Code units and chunk limits shared by the UTF-8 and UTF-16 decoders, which
// follow the same chunk rules.
#pragma once

#include <stdint.h>

namespace textreader {

constexpr uint16_t UNIT_TAB = 0x0009;
constexpr uint16_t UNIT_LF = 0x000A;
constexpr uint16_t UNIT_CR = 0x000D;
constexpr uint16_t UNIT_LINE_SEPARATOR = 0x2028;       // a line break
constexpr uint16_t UNIT_PARAGRAPH_SEPARATOR = 0x2029;  // a paragraph end
constexpr uint16_t UNIT_BYTE_ORDER_MARK = 0xFEFF;      // dropped
constexpr uint16_t UNIT_REPLACEMENT = 0xFFFD;

// A chunk ends with BREAK_CHUNK once its tab count exceeds UNICODE_MAX_TABS
// or its character count exceeds UNICODE_MAX_CHARS (the 11th tab, the 2048th
// counted character). Since every unit in the buffer is counted, the buffer
// of MAX_RUN_CODES units can never overflow.
constexpr uint16_t UNICODE_MAX_TABS = 10;
constexpr uint16_t UNICODE_MAX_CHARS = 2047;

}  // namespace textreader
