// The host's charset catalogue: every charset the host can read, with the
// identifier the module is told (the one whose decoding rules fit the
// charset's bytes), a human name, and the engine that turns its bytes into
// Unicode. A fixed table holds the module's own charsets and the ones its
// file types stand for; any other charset that glibc iconv or ICU can
// decode joins the catalogue when it is first named.
#pragma once

#include <stdint.h>

#include <functional>
#include <span>
#include <string_view>

namespace textread {

// The structure of a charset's bytes, which decides the module's rules.
enum class CharsetKind {
  Unicode,      // UTF-8 and UTF-16: decoded by the module
  SevenBit,     // ASCII and 7-bit Hebrew: the module's 7-bit decoder
  SingleByte,   // one byte a character
  RightToLeft,  // one byte a character, a Hebrew or Arabic script
  DoubleByte,   // lead and trail bytes (and longer sequences built of them)
  Stateful,     // shift sequences or shift bytes change the meaning of later bytes
  StatefulEbcdic,  // EBCDIC with shift-out and shift-in bytes around double-byte text
  Jis,          // the module's JIS escape sequences
  Ebcdic,       // EBCDIC single-byte pages
};

// Who turns the bytes (or codes) into Unicode.
enum class Engine {
  Utf16Units,  // the codes are UTF-16 code units
  Iconv,       // glibc iconv, under converterName
  Icu,         // ICU, under converterName
  Jis,         // the host's map: ASCII, JIS X 0208 pairs, 8-bit half-width katakana
  JisKana,     // the host's map: JIS X 0201 half-width katakana (0x21-0x5F)
  Hebrew7Bit,  // the host's map: 0x60-0x7A are the letters alef to tav
  MacArabic,   // the host's table: neither library has Mac Arabic
  None,        // nothing here converts it: only its ASCII part shows
};

struct Charset {
  uint32_t id;                   // the host's identifier, unique in the catalogue
  uint32_t moduleId;             // what the module is told and tags the runs with
  std::string_view name;         // the name --charset accepts and lists show
  std::string_view description;  // human name
  std::string_view converterName;  // the engine's name for it
  CharsetKind kind;
  Engine engine;
  std::string_view aliases;      // further accepted names, separated by spaces
};

// Identifiers the module is told for charsets the fixed table lacks: its
// rules for "any other value" (one code a byte), one of its right-to-left
// identifiers, and one of its EBCDIC ones.
constexpr uint32_t HOST_SINGLE_BYTE = 0x70000100;
constexpr uint32_t HOST_RIGHT_TO_LEFT = 0x00080108;
constexpr uint32_t HOST_EBCDIC = 0x40250100;

// The fixed table.
std::span<const Charset> AllCharsets();
// By the host's identifier: the fixed table, then charsets named so far.
const Charset* FindCharset(uint32_t id);
// Matches name and aliases ignoring case, '-', '_' and spaces; then asks
// glibc iconv and ICU, in that order, for a charset the table lacks. Null
// when nobody knows the name, or its bytes do not fit the module's rules
// (UTF-32, UCS-4 and the like: see RefusalFor).
const Charset* FindCharsetByName(std::string_view name);
// Why a name that glibc or ICU knows cannot be read; empty otherwise.
std::string_view RefusalFor(std::string_view name);
std::string_view KindName(CharsetKind kind);
std::string_view EngineName(Engine engine);

// Whether the charset's bytes are EBCDIC, so that tab, form feed and line
// feed have their EBCDIC values.
bool IsEbcdicBased(const Charset& charset);

// Every name glibc iconv and ICU accept, charset by charset: the engine,
// its name and its aliases (separated by spaces), without those the fixed
// table already lists. glibc first, then ICU's converters that glibc lacks.
struct EngineCharset {
  Engine engine;
  std::string_view name;
  std::string_view aliases;
};
void ForEachEngineCharset(const std::function<void(const EngineCharset&)>& visit);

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
