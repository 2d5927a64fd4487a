/*
 * Answers which charset an identifier, a name or a file type stands for, and which converter and
 * reading rules go with it. A fixed table comes first; a name it lacks is tried with glibc and
 * then with ICU, and a charset found there is probed for its byte layout and kept as a learnt
 * entry with an identifier of its own. Learnt entries sit behind one mutex and are not removed, so
 * the pointers handed out stay good after the lock is released. The file type table refers to
 * charsets by identifier and is passed on to texthost by InstallFileTypeCharsets.
 */
#include "charset_catalogue.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "charset_engines.h"

#include "textreader/textreader.h"
#include "texthost.h"

namespace textread {
namespace {

// Identifier scheme for the charsets the host adds to the ones the module
// names itself:
//   0x1CCC0100  Windows, DOS and IBM PC code page CCC (bits 16-27), as the
//               module's right-to-left code pages 708, 720, 862, 1255, 1256;
//   0x4CCC0100  EBCDIC code page CCC (the module's twelve);
//   0x000801NN  ISO 8859-NN, as the module's right-to-left 0x00080106 and
//               0x00080108;
//   0x80SS0100  Macintosh script SS, as the module's right-to-left 0x800A0100
//               (Arabic); Mac Japanese is the module's double-byte 0x800B0000;
//   0x000901NN  KOI8 variants;
//   0x000C01NN  Hebrew variants, as the module's 7-bit Hebrew 0x000C0101 and
//               the right-to-left 0x000C0102 and 0x000C0103.
constexpr uint32_t CodePage(uint32_t number) { return 0x10000100u | (number << 16); }
// Code page 37 is 0x25, which gives 0x40250100. A number has to stay below 4096 here and in
// CodePage, or it would run into the top digit that tells the families apart.
constexpr uint32_t Ebcdic(uint32_t number) { return 0x40000100u | (number << 16); }
// Part 6 gives 0x00080106 and part 16 gives 0x00080110; the part is the plain number, not its
// decimal digits read as hexadecimal.
constexpr uint32_t Iso8859(uint32_t part) { return 0x00080100u | part; }
constexpr uint32_t Mac(uint32_t script) { return 0x80000100u | (script << 16); }
// Charsets the module has no identifier of its own for (0x700001NN is
// HOST_SINGLE_BYTE; the catalogue gives 0x71NNNN00 to charsets it learns).
constexpr uint32_t HostId(uint32_t number) { return 0x70000000u | (number << 8); }

// An entry whose identifier is the one the module is told.
constexpr Charset Own(uint32_t id, std::string_view name, std::string_view description,
                      std::string_view converterName, CharsetKind kind, Engine engine,
                      std::string_view aliases) {
  // The identifier fills both id and moduleId, so a lookup by id and what the module is told
  // agree.
  return {id, id, name, description, converterName, kind, engine, aliases};
}
// An entry whose bytes the module reads by the rules of another identifier.
constexpr Charset As(uint32_t id, uint32_t moduleId, std::string_view name,
                     std::string_view description, std::string_view converterName,
                     CharsetKind kind, Engine engine, std::string_view aliases) {
  // SHIFT_JIS, for one, has the id 0x70001400 (HostId(20)) but the moduleId CHARSET_SHIFT_JIS: the
  // module splits its bytes as it does those of CP932, while the id of its own still leads to the
  // other converter.
  return {id, moduleId, name, description, converterName, kind, engine, aliases};
}

constexpr uint32_t KOI8_R = 0x00090101;
constexpr uint32_t KOI8_U = 0x00090102;
constexpr uint32_t HEBREW_VAX = 0x000C0102;
constexpr uint32_t HEBREW_PC8 = 0x000C0103;
constexpr uint32_t MAC_ROMAN = Mac(0x00);
constexpr uint32_t MAC_CENTRAL_EUROPE = Mac(0x01);
constexpr uint32_t MAC_CYRILLIC = Mac(0x02);
constexpr uint32_t MAC_GREEK = Mac(0x03);
constexpr uint32_t MAC_TURKISH = Mac(0x04);
constexpr uint32_t MAC_ARABIC = Mac(0x0A);

using K = CharsetKind;
using E = Engine;

// Searches run from the top and stop at the first match, so a name or alias given to two entries
// would hide the later one. Aliases are separated by single spaces and need no variants in case,
// hyphens or underscores, which the comparison ignores. The converter name is the spelling the
// engine is given and may differ from the name: HEBREW-VAX is converted as ISO-8859-8. It is empty
// just where the engine is neither Iconv nor Icu.
constexpr Charset CHARSETS[] = {
    Own(CHARSET_UTF8, "UTF-8", "Unicode UTF-8", "", K::Unicode, E::Utf16Units, "UTF8"),
    Own(CHARSET_UTF16, "UTF-16", "Unicode UTF-16 (big-endian without a mark)", "", K::Unicode, E::Utf16Units, "UCS-2 CP1200"),
    Own(CHARSET_UTF16_BE, "UTF-16BE", "Unicode UTF-16 big-endian", "", K::Unicode, E::Utf16Units, "UCS-2BE"),
    Own(CHARSET_UTF16_LE, "UTF-16LE", "Unicode UTF-16 little-endian", "", K::Unicode, E::Utf16Units, "UCS-2LE"),

    Own(CHARSET_7BIT, "ASCII", "ASCII 7-bit", "ASCII", K::SevenBit, E::Iconv, "US-ASCII ANSI_X3.4-1968 7BIT"),
    Own(CHARSET_RTL_7BIT, "HEBREW-7BIT", "Hebrew 7-bit (SI 960)", "", K::SevenBit, E::Hebrew7Bit, "SI-960 SI960"),

    Own(CodePage(437), "CP437", "DOS United States (code page 437)", "CP437", K::SingleByte, E::Iconv, "IBM437 437"),
    Own(CodePage(850), "CP850", "DOS Western Europe (code page 850)", "CP850", K::SingleByte, E::Iconv, "IBM850 850"),
    Own(CodePage(852), "CP852", "DOS Central Europe (code page 852)", "CP852", K::SingleByte, E::Iconv, "IBM852 852"),
    Own(CodePage(855), "CP855", "DOS Cyrillic (code page 855)", "CP855", K::SingleByte, E::Iconv, "IBM855 855"),
    Own(CodePage(857), "CP857", "DOS Turkish (code page 857)", "CP857", K::SingleByte, E::Iconv, "IBM857 857"),
    Own(CodePage(866), "CP866", "DOS Russian (code page 866)", "CP866", K::SingleByte, E::Iconv, "IBM866 866"),
    Own(CodePage(874), "CP874", "Thai (Windows code page 874)", "CP874", K::SingleByte, E::Iconv, "WINDOWS-874"),
    Own(CodePage(1250), "WINDOWS-1250", "Central Europe (Windows 1250)", "CP1250", K::SingleByte, E::Iconv, "CP1250"),
    Own(CodePage(1251), "WINDOWS-1251", "Cyrillic (Windows 1251)", "CP1251", K::SingleByte, E::Iconv, "CP1251"),
    Own(CodePage(1252), "WINDOWS-1252", "Western Europe (Windows 1252)", "CP1252", K::SingleByte, E::Iconv, "CP1252 ANSI"),
    Own(CodePage(1253), "WINDOWS-1253", "Greek (Windows 1253)", "CP1253", K::SingleByte, E::Iconv, "CP1253"),
    Own(CodePage(1254), "WINDOWS-1254", "Turkish (Windows 1254)", "CP1254", K::SingleByte, E::Iconv, "CP1254"),
    Own(CodePage(1255), "WINDOWS-1255", "Hebrew (Windows 1255)", "CP1255", K::RightToLeft, E::Iconv, "CP1255"),
    Own(CodePage(1256), "WINDOWS-1256", "Arabic (Windows 1256)", "CP1256", K::RightToLeft, E::Iconv, "CP1256"),
    Own(CodePage(1257), "WINDOWS-1257", "Baltic (Windows 1257)", "CP1257", K::SingleByte, E::Iconv, "CP1257"),
    Own(CodePage(1258), "WINDOWS-1258", "Vietnamese (Windows 1258)", "CP1258", K::SingleByte, E::Iconv, "CP1258"),

    Own(Iso8859(1), "ISO-8859-1", "Western Europe (ISO 8859-1)", "ISO-8859-1", K::SingleByte, E::Iconv, "LATIN1 L1"),
    Own(Iso8859(2), "ISO-8859-2", "Central Europe (ISO 8859-2)", "ISO-8859-2", K::SingleByte, E::Iconv, "LATIN2 L2"),
    Own(Iso8859(3), "ISO-8859-3", "South Europe (ISO 8859-3)", "ISO-8859-3", K::SingleByte, E::Iconv, "LATIN3"),
    Own(Iso8859(4), "ISO-8859-4", "Baltic (ISO 8859-4)", "ISO-8859-4", K::SingleByte, E::Iconv, "LATIN4"),
    Own(Iso8859(5), "ISO-8859-5", "Cyrillic (ISO 8859-5)", "ISO-8859-5", K::SingleByte, E::Iconv, "CYRILLIC"),
    Own(Iso8859(6), "ISO-8859-6", "Arabic (ISO 8859-6)", "ISO-8859-6", K::RightToLeft, E::Iconv, "ARABIC"),
    Own(Iso8859(7), "ISO-8859-7", "Greek (ISO 8859-7)", "ISO-8859-7", K::SingleByte, E::Iconv, "GREEK"),
    Own(Iso8859(8), "ISO-8859-8", "Hebrew (ISO 8859-8)", "ISO-8859-8", K::RightToLeft, E::Iconv, "HEBREW ISO-8859-8-I"),
    Own(Iso8859(9), "ISO-8859-9", "Turkish (ISO 8859-9)", "ISO-8859-9", K::SingleByte, E::Iconv, "LATIN5"),
    Own(Iso8859(10), "ISO-8859-10", "Nordic (ISO 8859-10)", "ISO-8859-10", K::SingleByte, E::Iconv, "LATIN6"),
    Own(Iso8859(13), "ISO-8859-13", "Baltic Rim (ISO 8859-13)", "ISO-8859-13", K::SingleByte, E::Iconv, "LATIN7"),
    Own(Iso8859(15), "ISO-8859-15", "Western Europe with euro (ISO 8859-15)", "ISO-8859-15", K::SingleByte, E::Iconv, "LATIN9"),
    Own(Iso8859(16), "ISO-8859-16", "South-East Europe (ISO 8859-16)", "ISO-8859-16", K::SingleByte, E::Iconv, "LATIN10"),
    Own(Iso8859(14), "ISO-8859-14", "Celtic (ISO 8859-14)", "ISO-8859-14", K::SingleByte, E::Iconv, "LATIN8 ISO-CELTIC L8"),
    Own(HostId(40), "VISCII", "Vietnamese (VISCII)", "VISCII", K::SingleByte, E::Iconv, "CSVISCII"),
    Own(CodePage(1125), "CP1125", "Ukrainian (DOS 1125)", "CP1125", K::SingleByte, E::Iconv, "RUSCII"),
    Own(KOI8_R, "KOI8-R", "Russian (KOI8-R)", "KOI8-R", K::SingleByte, E::Iconv, ""),
    Own(KOI8_U, "KOI8-U", "Ukrainian (KOI8-U)", "KOI8-U", K::SingleByte, E::Iconv, ""),
    Own(MAC_ROMAN, "MACINTOSH", "Western (Mac)", "MACINTOSH", K::SingleByte, E::Iconv, "MAC MACROMAN X-MAC-ROMAN"),
    Own(MAC_CENTRAL_EUROPE, "MAC-CENTRALEUROPE", "Central Europe (Mac)", "MAC-CENTRALEUROPE", K::SingleByte, E::Iconv, "X-MAC-CE MACCE"),
    Own(MAC_CYRILLIC, "MAC-CYRILLIC", "Cyrillic (Mac)", "MAC-CYRILLIC", K::SingleByte, E::Iconv, "X-MAC-CYRILLIC MACCYRILLIC"),
    Own(MAC_GREEK, "MAC-GREEK", "Greek (Mac)", "x-mac-greek", K::SingleByte, E::Icu, "X-MAC-GREEK MACGREEK"),
    Own(MAC_TURKISH, "MAC-TURKISH", "Turkish (Mac)", "x-mac-turkish", K::SingleByte, E::Icu, "X-MAC-TURKISH MACTURKISH"),

    Own(CodePage(708), "ASMO-708", "Arabic (ASMO 708)", "ASMO-708", K::RightToLeft, E::Iconv, "CP708"),
    Own(CodePage(710), "CP710", "Arabic (code page 710)", "", K::RightToLeft, E::None, ""),
    Own(CodePage(720), "CP720", "Arabic (DOS 720)", "ibm-720", K::RightToLeft, E::Icu, "IBM720 DOS-720 WINDOWS-720"),
    Own(CodePage(862), "CP862", "Hebrew (DOS 862)", "CP862", K::RightToLeft, E::Iconv, "IBM862 862"),
    Own(HEBREW_VAX, "HEBREW-VAX", "Hebrew (VAX, letters at E0)", "ISO-8859-8", K::RightToLeft, E::Iconv, ""),
    Own(HEBREW_PC8, "HEBREW-PC8", "Hebrew (IBM PC-8)", "CP862", K::RightToLeft, E::Iconv, ""),
    Own(MAC_ARABIC, "MAC-ARABIC", "Arabic (Mac)", "", K::RightToLeft, E::MacArabic, "X-MAC-ARABIC MACARABIC"),

    Own(CHARSET_SHIFT_JIS, "CP932", "Japanese (Windows Shift JIS, code page 932)", "CP932", K::DoubleByte, E::Iconv, "WINDOWS-31J MS932"),
    As(HostId(20), CHARSET_SHIFT_JIS, "SHIFT_JIS", "Japanese (Shift JIS)", "SJIS", K::DoubleByte, E::Iconv, "SJIS MS_KANJI CSSHIFTJIS"),
    Own(CHARSET_EUC_JP, "EUC-JP", "Japanese (EUC)", "EUC-JP", K::DoubleByte, E::Iconv, "EUCJP"),
    Own(CHARSET_GB, "GBK", "Chinese Simplified (GBK, code page 936)", "GBK", K::DoubleByte, E::Iconv, "CP936"),
    As(HostId(21), CHARSET_GB, "GB18030", "Chinese (GB 18030)", "GB18030", K::DoubleByte, E::Iconv, ""),
    As(HostId(22), CHARSET_GB, "GB2312", "Chinese Simplified (GB 2312, EUC-CN)", "EUC-CN", K::DoubleByte, E::Iconv, "EUC-CN EUCCN CSGB2312"),
    Own(CHARSET_KOREAN, "CP949", "Korean (Unified Hangul, code page 949)", "CP949", K::DoubleByte, E::Iconv, "UHC"),
    As(HostId(23), CHARSET_KOREAN, "EUC-KR", "Korean (EUC-KR)", "EUC-KR", K::DoubleByte, E::Iconv, "EUCKR CSEUCKR"),
    Own(CHARSET_BIG5, "CP950", "Chinese Traditional (Big5, code page 950)", "CP950", K::DoubleByte, E::Iconv, ""),
    As(HostId(24), CHARSET_BIG5, "BIG5", "Chinese Traditional (Big5)", "BIG5", K::DoubleByte, E::Iconv, "BIG-5 CSBIG5"),
    As(HostId(25), CHARSET_GB, "BIG5-HKSCS", "Chinese Traditional (Big5 with HKSCS)", "BIG5-HKSCS", K::DoubleByte, E::Iconv, "BIG5HKSCS"),
    As(HostId(26), CHARSET_GB, "EUC-TW", "Chinese Traditional (EUC-TW, CNS 11643)", "EUC-TW", K::DoubleByte, E::Iconv, "EUCTW CSEUCTW"),
    Own(CHARSET_DBCS_800B, "MAC-JAPANESE", "Japanese (Mac; converted as code page 932, the nearest here)", "CP932", K::DoubleByte, E::Iconv, "X-MAC-JAPANESE"),
    Own(CodePage(1361), "JOHAB", "Korean (Johab, code page 1361)", "JOHAB", K::DoubleByte, E::Iconv, "CP1361"),

    Own(HostId(30), "ISO-2022-KR", "Korean (ISO-2022-KR)", "ISO-2022-KR", K::Stateful, E::Iconv, "CSISO2022KR"),
    Own(HostId(31), "ISO-2022-CN", "Chinese (ISO-2022-CN)", "ISO-2022-CN", K::Stateful, E::Iconv, "CSISO2022CN"),
    Own(HostId(32), "ISO-2022-CN-EXT", "Chinese (ISO-2022-CN-EXT)", "ISO-2022-CN-EXT", K::Stateful, E::Iconv, ""),
    Own(HostId(33), "HZ", "Chinese Simplified (HZ)", "HZ", K::Stateful, E::Icu, "HZ-GB-2312"),
    Own(HostId(34), "UTF-7", "Unicode UTF-7", "UTF-7", K::Stateful, E::Iconv, "UTF7 UNICODE-1-1-UTF-7 CSUNICODE11UTF7"),

    Own(CHARSET_JIS, "ISO-2022-JP", "Japanese (JIS)", "EUC-JP", K::Jis, E::Jis, "JIS CSISO2022JP"),
    Own(CHARSET_JIS_KANA, "JIS-KANA", "Japanese (JIS half-width katakana)", "", K::Jis, E::JisKana, "JIS_X0201"),

    As(Ebcdic(1047), HOST_EBCDIC, "IBM1047", "EBCDIC 1047 (Latin 1, open systems)", "IBM1047", K::Ebcdic, E::Iconv, "CP1047 IBM-1047"),
    Own(Ebcdic(37), "IBM037", "EBCDIC 37 (US, Canada)", "IBM037", K::Ebcdic, E::Iconv, "CP037 EBCDIC-US EBCDIC"),
    Own(Ebcdic(273), "IBM273", "EBCDIC 273 (Germany, Austria)", "IBM273", K::Ebcdic, E::Iconv, "CP273"),
    Own(Ebcdic(277), "IBM277", "EBCDIC 277 (Denmark, Norway)", "IBM277", K::Ebcdic, E::Iconv, "CP277"),
    Own(Ebcdic(278), "IBM278", "EBCDIC 278 (Finland, Sweden)", "IBM278", K::Ebcdic, E::Iconv, "CP278"),
    Own(Ebcdic(280), "IBM280", "EBCDIC 280 (Italy)", "IBM280", K::Ebcdic, E::Iconv, "CP280"),
    Own(Ebcdic(284), "IBM284", "EBCDIC 284 (Spain)", "IBM284", K::Ebcdic, E::Iconv, "CP284"),
    Own(Ebcdic(285), "IBM285", "EBCDIC 285 (United Kingdom)", "IBM285", K::Ebcdic, E::Iconv, "CP285"),
    Own(Ebcdic(297), "IBM297", "EBCDIC 297 (France)", "IBM297", K::Ebcdic, E::Iconv, "CP297"),
    Own(Ebcdic(500), "IBM500", "EBCDIC 500 (International)", "IBM500", K::Ebcdic, E::Iconv, "CP500"),
    Own(Ebcdic(870), "IBM870", "EBCDIC 870 (Central Europe)", "IBM870", K::Ebcdic, E::Iconv, "CP870"),
    Own(Ebcdic(871), "IBM871", "EBCDIC 871 (Iceland)", "IBM871", K::Ebcdic, E::Iconv, "CP871"),
    Own(Ebcdic(1026), "IBM1026", "EBCDIC 1026 (Turkey)", "IBM1026", K::Ebcdic, E::Iconv, "CP1026"),
};

// In the module's order of file types. Mac Japanese goes to the double-byte
// charset whose lead bytes the module leaves to the host, so its bytes reach
// the host in order and iconv pairs them.
constexpr FileTypeCharset FILE_TYPE_CHARSETS[] = {
    {4000, CHARSET_7BIT},        {4004, CodePage(437)},       {4002, CHARSET_7BIT},
    {4005, CodePage(1252)},      {4007, CHARSET_7BIT},        {4008, MAC_ROMAN},
    {4003, CHARSET_UTF16},       {4013, Iso8859(2)},          {4009, CHARSET_SHIFT_JIS},
    {4014, CHARSET_EUC_JP},      {4010, CHARSET_GB},          {4011, CHARSET_KOREAN},
    {4012, CHARSET_BIG5},        {1118, CodePage(1251)},      {1119, KOI8_R},
    {4022, CHARSET_7BIT},        {4023, CHARSET_JIS},         {4024, CodePage(1250)},
    {4015, CHARSET_RTL_7BIT},    {4018, CodePage(1255)},      {4021, CodePage(1256)},
    {4025, CHARSET_UTF8},        {1184, Ebcdic(37)},          {4026, Ebcdic(37)},
    {4027, Ebcdic(273)},         {4028, Ebcdic(277)},         {4029, Ebcdic(278)},
    {4030, Ebcdic(280)},         {4031, Ebcdic(284)},         {4032, Ebcdic(285)},
    {4033, Ebcdic(297)},         {4034, Ebcdic(500)},         {4035, Ebcdic(870)},
    {4036, Ebcdic(871)},         {4037, Ebcdic(1026)},        {4058, CodePage(708)},
    {4059, CodePage(720)},       {4060, Iso8859(6)},          {4061, MAC_ARABIC},
    {4062, Iso8859(4)},          {4063, CodePage(1257)},      {4064, CodePage(852)},
    {4065, Iso8859(2)},          {4066, MAC_CENTRAL_EUROPE},  {4067, CodePage(1250)},
    {4068, CHARSET_GB},          {4069, CHARSET_BIG5},        {4070, CodePage(855)},
    {4071, Iso8859(5)},          {4072, KOI8_R},              {4073, MAC_CYRILLIC},
    {4074, CodePage(1251)},      {4075, Iso8859(7)},          {4076, MAC_GREEK},
    {4077, CodePage(1253)},      {4078, CodePage(862)},       {4017, HEBREW_VAX},
    {4079, Iso8859(8)},          {4016, HEBREW_PC8},          {4080, CHARSET_DBCS_800B},
    {4082, CodePage(1361)},      {4083, CHARSET_KOREAN},      {4084, CodePage(866)},
    {4085, CodePage(874)},       {4086, CodePage(857)},       {4087, Iso8859(9)},
    {4088, MAC_TURKISH},         {4089, CodePage(1254)},      {4090, CodePage(1258)},
    {4091, Iso8859(1)},          {4092, MAC_ROMAN},           {4093, CodePage(1252)},
    {1170, 0},
};

// Folds spellings together by dropping hyphens, underscores and spaces and raising the case:
// "iso_8859-1" and "ISO 8859-1" both become "ISO88591". Other punctuation stays, so the dot in
// "ANSI_X3.4-1968" still counts. A name made up of separators alone comes out empty.
std::string NormalizedName(std::string_view name) {
  std::string normalized;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    // A char above 0x7F may be negative, and toupper is undefined for negative values other than
    // EOF, hence the cast.
    normalized += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return normalized;
}

// The wanted name must already be normalized, as just the table's side is normalized here. For
// "ANSI" against "CP1252 ANSI", the first piece ends at 6 and does not match, 7 characters are
// dropped, and the remaining "ANSI" does.
bool NameMatches(std::string_view name, std::string_view aliases, const std::string& wanted) {
  if (NormalizedName(name) == wanted) return true;
  while (!aliases.empty()) {
    size_t end = aliases.find(' ');
    if (NormalizedName(aliases.substr(0, end)) == wanted) return true;
    // The last alias has no space after it. Going on would add 1 to npos, which wraps to 0, so
    // nothing would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    aliases.remove_prefix(end + 1);
  }
  return false;
}

// Needs no lock, since the table is constant. Close relatives are kept apart by their aliases:
// "sjis" finds SHIFT_JIS, while "ms932" finds CP932.
const Charset* FindFixedByName(const std::string& wanted) {
  for (const Charset& charset : CHARSETS) {
    if (NameMatches(charset.name, charset.aliases, wanted)) return &charset;
  }
  return nullptr;
}

// Charsets learnt from glibc and ICU, kept for the life of the process so
// that every lookup of a name gives the same entry. Guarded by a mutex:
// documents are read on several threads.
struct LearntCharset {
  std::string name;
  std::string description;
  std::string converterName;
  // Its string views point into the three strings above. Copying or moving the whole entry would
  // leave the new views on the old object's characters, so an entry is built in place and stays
  // there.
  Charset charset;
};

struct LearntCharsets {
  std::mutex mutex;
  // A deque, because adding at its end leaves the existing elements where they are. A vector would
  // move them when it grows, and break both the pointers already handed out and the views inside
  // the entries.
  std::deque<LearntCharset> entries;
  std::map<std::string, const Charset*> byName;  // normalized name: entry, or null
};

// A local static is built on the first call, and the language makes that safe when several threads
// arrive at once.
LearntCharsets& Learnt() {
  static LearntCharsets learnt;
  return learnt;
}

// Unicode encodings in other spellings, which the module reads itself.
const Charset* FixedForCanonical(const std::string& canonical) {
  std::string normalized = NormalizedName(canonical);
  return FindFixedByName(normalized);
}

// The caller must hold the mutex, because this adds to the shared entries. Null means that the
// probe found no layout the module could read.
const Charset* Learn(LearntCharsets& learnt, Engine engine, const std::string& displayName,
                     const std::string& converterName) {
  // Probing comes before anything is stored, so a refused charset leaves no half-filled entry and
  // uses up no identifier.
  std::optional<ByteLayout> layout = ProbeLayout(engine, converterName);
  if (!layout) return nullptr;
  LearntCharset& entry = learnt.entries.emplace_back();
  entry.name = displayName;
  entry.description = std::string(engine == Engine::Icu ? "ICU converter " : "glibc converter ") +
                      converterName;
  entry.converterName = converterName;
  // The new entry is already counted, so the first one learnt gets 0x71000100 and the second
  // 0x71000200. The number follows the order in which names were asked for, so it identifies a
  // charset within this process only.
  const uint32_t id = 0x71000000u + (static_cast<uint32_t>(learnt.entries.size()) << 8);
  // Set after the strings, as the views must be taken from their final contents. The layout
  // decides by which identifier the module reads the bytes and of what kind the charset is. The
  // aliases stay empty, since byName keeps the spellings that lead here.
  entry.charset = {id, layout->moduleId, entry.name, entry.description, entry.converterName,
                   layout->kind, engine, ""};
  return &entry.charset;
}

// For display: unlike NormalizedName it keeps the separators, so "iso-ir-100" is shown as
// "ISO-IR-100".
std::string Uppercase(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

// Covers the fixed table alone. Learnt charsets are left out, so the span never changes and can be
// read without the lock.
std::span<const Charset> AllCharsets() { return CHARSETS; }

// Compares id, not moduleId, so CHARSET_SHIFT_JIS gives CP932 and not the SHIFT_JIS entry that
// shares its reading rules. The lock is taken only once the table has no match.
const Charset* FindCharset(uint32_t id) {
  for (const Charset& charset : CHARSETS) {
    if (charset.id == id) return &charset;
  }
  LearntCharsets& learnt = Learnt();
  std::lock_guard<std::mutex> lock(learnt.mutex);
  for (const LearntCharset& entry : learnt.entries) {
    if (entry.charset.id == id) return &entry.charset;
  }
  return nullptr;
}

// Tries the fixed table, then the names asked for before, then glibc, then ICU, and returns null
// when none has a charset the module can read. The first request for a new name does the probing;
// later ones, in any spelling that normalizes alike, get the stored answer.
const Charset* FindCharsetByName(std::string_view name) {
  std::string wanted = NormalizedName(name);
  // A name such as "-" has nothing left to look for, and stops here before it reaches either
  // library.
  if (wanted.empty()) return nullptr;
  if (const Charset* fixed = FindFixedByName(wanted)) return fixed;
  LearntCharsets& learnt = Learnt();
  // Held through the probing as well, so two threads that ask for the same new name cannot both
  // learn it and end up with two identifiers. The price is that other lookups of learnt charsets
  // wait meanwhile.
  std::lock_guard<std::mutex> lock(learnt.mutex);
  auto known = learnt.byName.find(wanted);
  // The stored answer may be null: a name refused once is refused again without another probe.
  if (known != learnt.byName.end()) return known->second;
  const Charset* found = nullptr;
  // The libraries get the name as the caller wrote it, because the normalized form has lost its
  // separators.
  std::string spelled(name);
  // A name that glibc accepts is settled here: if the probe then refuses it, ICU is not asked.
  // ForEachEngineCharset follows the same order of precedence.
  if (IconvAccepts(spelled)) {
    found = Learn(learnt, Engine::Iconv, Uppercase(spelled), spelled);
  } else if (std::string canonical = IcuCanonicalName(spelled); !canonical.empty()) {
    // ICU may know the name as another spelling of a charset in the table. The table's entry is
    // then used, so the charset keeps its fixed identifier and no learnt double is made.
    found = FixedForCanonical(canonical);
    if (found == nullptr) found = Learn(learnt, Engine::Icu, canonical, canonical);
  }
  // Stored under the spelling asked for, not the canonical name, and stored even when nothing was
  // found.
  learnt.byName.emplace(wanted, found);
  return found;
}

// Tells a charset that exists but cannot be read from a name nobody knows. The text comes back
// only if glibc or ICU accepts the name and the lookup still failed; both a usable name and an
// unknown one give an empty result, so emptiness alone does not mean the charset can be used.
std::string_view RefusalFor(std::string_view name) {
  // This is a full lookup and may learn the charset as a side effect. It also takes the mutex,
  // which is not recursive, so RefusalFor must not be called with that mutex held.
  if (FindCharsetByName(name) != nullptr) return "";
  std::string spelled(name);
  if (!IconvAccepts(spelled) && IcuCanonicalName(spelled).empty()) return "";
  return "its characters hold zero bytes or line-end bytes (UTF-32, UCS-4 and the like), "
         "which cannot be read as a byte stream; convert it to UTF-8 or UTF-16 first";
}

// The switch has no default, so that a compiler can warn when a new kind is left out; the return
// after it serves values outside the enumeration.
std::string_view KindName(CharsetKind kind) {
  switch (kind) {
    case CharsetKind::Unicode: return "Unicode";
    case CharsetKind::SevenBit: return "7-bit";
    case CharsetKind::SingleByte: return "single-byte";
    case CharsetKind::RightToLeft: return "right-to-left";
    case CharsetKind::DoubleByte: return "double-byte";
    case CharsetKind::Stateful: return "stateful";
    case CharsetKind::StatefulEbcdic: return "EBCDIC-stateful";
    case CharsetKind::Jis: return "JIS";
    case CharsetKind::Ebcdic: return "EBCDIC";
  }
  return "";
}

// Several engines share the label "built-in", so the result is for display and cannot be turned
// back into an engine.
std::string_view EngineName(Engine engine) {
  switch (engine) {
    case Engine::Utf16Units: return "module";
    case Engine::Iconv: return "glibc";
    case Engine::Icu: return "ICU";
    case Engine::Jis:
    case Engine::JisKana:
    case Engine::Hebrew7Bit:
    case Engine::MacArabic: return "built-in";
    case Engine::None: return "none";
  }
  return "";
}

// No entry of the fixed table has the kind StatefulEbcdic; it can come only from the layout probed
// for a learnt charset, so testing for Ebcdic alone would miss those.
bool IsEbcdicBased(const Charset& charset) {
  return charset.kind == CharsetKind::Ebcdic || charset.kind == CharsetKind::StatefulEbcdic;
}

// Visits the charsets that glibc and ICU add to the table, each under a name that leads to that
// engine. It probes without learning: no entry is stored, no identifier is given out and the mutex
// is not taken, so the visitor itself may look names up.
void ForEachEngineCharset(const std::function<void(const EngineCharset&)>& visit) {
  auto listed = [](const std::string& name) {
    return FindFixedByName(NormalizedName(name)) != nullptr;
  };
  auto join = [](const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
  };
  for (const NamedCharset& charset : IconvCharsets()) {
    if (listed(charset.name)) continue;
    // One alias in the table is enough to drop the whole glibc charset, as it is then taken for
    // one already listed there.
    if (std::any_of(charset.aliases.begin(), charset.aliases.end(), listed)) continue;
    // The same test that Learn applies, so charsets the module could not read are not offered. It
    // comes after the name checks, which spare most of the work for charsets already listed.
    if (!ProbeLayout(Engine::Iconv, charset.name)) continue;
    visit({Engine::Iconv, charset.name, join(charset.aliases)});
  }
  // An ICU name reaches ICU only when glibc does not take it.
  for (const NamedCharset& charset : IcuCharsets()) {
    std::vector<std::string> names;
    for (const std::string& name : charset.aliases) {
      // Keeps just the aliases that would get past both the table and glibc in FindCharsetByName.
      if (!listed(name) && !IconvAccepts(name)) names.push_back(name);
    }
    const bool nameReachesIcu = !listed(charset.name) && !IconvAccepts(charset.name);
    if (!nameReachesIcu && names.empty()) continue;
    if (!ProbeLayout(Engine::Icu, charset.name)) continue;
    // If the main name is taken but an alias is free, the alias stands in for it: with the free
    // aliases A and B, the charset is visited as A with B as its only alias. The check above
    // ensures that there is a first alias to take.
    std::string name = nameReachesIcu ? charset.name : names.front();
    if (!nameReachesIcu) names.erase(names.begin());
    visit({Engine::Icu, name, join(names)});
  }
}

std::span<const FileTypeCharset> FileTypeCharsets() { return FILE_TYPE_CHARSETS; }

// Returns the catalogue's id, to be resolved with FindCharset. A result of 0 covers both a file
// type that is not listed and 1170, which is listed with no charset.
uint32_t CharsetOfFileType(uint16_t fileType) {
  for (const FileTypeCharset& entry : FILE_TYPE_CHARSETS) {
    if (entry.fileType == fileType) return entry.charset;
  }
  return 0;
}

void InstallFileTypeCharsets() {
  for (const FileTypeCharset& entry : FILE_TYPE_CHARSETS) {
    const Charset* charset = FindCharset(entry.charset);
    // The module is told moduleId, the identifier whose reading rules it has. The charsets named
    // in the file type table are all Own entries, where the two are equal, but an As entry put
    // there would depend on this step. A charset without a catalogue entry is passed on as 0.
    texthost::SetFileTypeCharset(entry.fileType, charset != nullptr ? charset->moduleId : 0);
  }
}

}  // namespace textread
