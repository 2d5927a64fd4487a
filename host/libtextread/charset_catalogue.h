// The host's charset catalogue: every charset identifier that text runs can
// carry, with a human name, the name glibc iconv knows it by and how its
// codes are turned into Unicode; and the charset each file type stands for.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <string_view>

namespace textread {

enum class CharsetKind { Unicode, SevenBit, SingleByte, RightToLeft, DoubleByte, Jis, Ebcdic };

// How the codes of a text run tagged with the charset become Unicode.
enum class Conversion {
  Utf16Units,    // the codes are UTF-16 code units
  Iconv,         // the codes are bytes (lead * 256 + trail for pairs) for iconv
  Jis,           // JIS: ASCII bytes, JIS X 0208 pairs, 8-bit half-width katakana
  JisKana,       // JIS X 0201 half-width katakana (0x21-0x5F)
  Hebrew7Bit,    // 7-bit Hebrew: 0x60-0x7A are the letters alef to tav
};

struct Charset {
  uint32_t id;
  std::string_view name;         // iconv-style name that --charset accepts
  std::string_view description;  // human name
  std::string_view iconvName;    // empty: the host has no iconv converter for it
  CharsetKind kind;
  Conversion conversion;
  std::string_view aliases;      // further accepted names, separated by spaces
};

std::span<const Charset> AllCharsets();
const Charset* FindCharset(uint32_t id);
// Matches name and aliases ignoring case, '-', '_' and spaces.
const Charset* FindCharsetByName(std::string_view name);
std::string_view KindName(CharsetKind kind);

// The charset a file type of the module stands for, as the host maps it.
struct FileTypeCharset {
  uint16_t fileType;
  uint32_t charset;  // 0: the host knows no charset for the type
};
std::span<const FileTypeCharset> FileTypeCharsets();
uint32_t CharsetOfFileType(uint16_t fileType);

// Installs the file type map into the host services, so that
// UTCharSetFromFileID answers with it.
void InstallFileTypeCharsets();

}  // namespace textread
