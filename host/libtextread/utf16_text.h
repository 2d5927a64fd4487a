// Text as UTF-16 in the machine's byte order, the other form a reader can
// deliver: the same characters and replacements as the UTF-8 form, kept in
// a byte string two bytes a unit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace textread {

// Copies UTF-16 units into out, which holds count * 2 bytes: surrogate
// pairs are kept, unpaired surrogates become U+FFFD. Returns the bytes
// written and adds to *replaced those and every U+FFFD the units hold, as
// ConvertUtf16 counts them.
size_t CopyUtf16(const uint16_t* units, size_t count, char* out, size_t* replaced);
// The same, appended; returns the replacements.
size_t AppendUtf16Units(const uint16_t* units, size_t count, std::string& out);

// Well-formed UTF-8 (what the charset decoders give) appended as UTF-16; a
// byte that begins no well-formed sequence becomes U+FFFD.
void AppendUtf8AsUtf16(std::string_view utf8, std::string& out);

// One code point below U+10000 as one unit.
inline void AppendUnit(uint16_t unit, std::string& out) {
  out.append(reinterpret_cast<const char*>(&unit), sizeof unit);
}

}  // namespace textread
