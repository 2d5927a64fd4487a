#include "charset_catalogue.h"

#include <cctype>
#include <string>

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
constexpr uint32_t Ebcdic(uint32_t number) { return 0x40000100u | (number << 16); }
constexpr uint32_t Iso8859(uint32_t part) { return 0x00080100u | part; }
constexpr uint32_t Mac(uint32_t script) { return 0x80000100u | (script << 16); }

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
using C = Conversion;

constexpr Charset CHARSETS[] = {
    {CHARSET_UTF8, "UTF-8", "Unicode UTF-8", "", K::Unicode, C::Utf16Units, "UTF8"},
    {CHARSET_UTF16, "UTF-16", "Unicode UTF-16 (big-endian without a mark)", "", K::Unicode,
     C::Utf16Units, "UCS-2 CP1200"},
    {CHARSET_UTF16_BE, "UTF-16BE", "Unicode UTF-16 big-endian", "", K::Unicode, C::Utf16Units,
     "UCS-2BE"},
    {CHARSET_UTF16_LE, "UTF-16LE", "Unicode UTF-16 little-endian", "", K::Unicode,
     C::Utf16Units, "UCS-2LE"},

    {CHARSET_7BIT, "ASCII", "ASCII 7-bit", "ASCII", K::SevenBit, C::Iconv,
     "US-ASCII ANSI_X3.4-1968 7BIT"},
    {CHARSET_RTL_7BIT, "HEBREW-7BIT", "Hebrew 7-bit (SI 960)", "", K::SevenBit,
     C::Hebrew7Bit, "SI-960 SI960"},

    {CodePage(437), "CP437", "DOS United States (code page 437)", "CP437", K::SingleByte,
     C::Iconv, "IBM437 437"},
    {CodePage(850), "CP850", "DOS Western Europe (code page 850)", "CP850", K::SingleByte,
     C::Iconv, "IBM850 850"},
    {CodePage(852), "CP852", "DOS Central Europe (code page 852)", "CP852", K::SingleByte,
     C::Iconv, "IBM852 852"},
    {CodePage(855), "CP855", "DOS Cyrillic (code page 855)", "CP855", K::SingleByte,
     C::Iconv, "IBM855 855"},
    {CodePage(857), "CP857", "DOS Turkish (code page 857)", "CP857", K::SingleByte,
     C::Iconv, "IBM857 857"},
    {CodePage(866), "CP866", "DOS Russian (code page 866)", "CP866", K::SingleByte,
     C::Iconv, "IBM866 866"},
    {CodePage(874), "CP874", "Thai (Windows code page 874)", "CP874", K::SingleByte, C::Iconv,
     "WINDOWS-874 TIS-620 ISO-8859-11"},
    {CodePage(1250), "WINDOWS-1250", "Central Europe (Windows 1250)", "CP1250",
     K::SingleByte, C::Iconv, "CP1250"},
    {CodePage(1251), "WINDOWS-1251", "Cyrillic (Windows 1251)", "CP1251", K::SingleByte,
     C::Iconv, "CP1251"},
    {CodePage(1252), "WINDOWS-1252", "Western Europe (Windows 1252)", "CP1252",
     K::SingleByte, C::Iconv, "CP1252 ANSI"},
    {CodePage(1253), "WINDOWS-1253", "Greek (Windows 1253)", "CP1253", K::SingleByte,
     C::Iconv, "CP1253"},
    {CodePage(1254), "WINDOWS-1254", "Turkish (Windows 1254)", "CP1254", K::SingleByte,
     C::Iconv, "CP1254"},
    {CodePage(1255), "WINDOWS-1255", "Hebrew (Windows 1255)", "CP1255", K::RightToLeft,
     C::Iconv, "CP1255"},
    {CodePage(1256), "WINDOWS-1256", "Arabic (Windows 1256)", "CP1256", K::RightToLeft,
     C::Iconv, "CP1256"},
    {CodePage(1257), "WINDOWS-1257", "Baltic (Windows 1257)", "CP1257", K::SingleByte,
     C::Iconv, "CP1257"},
    {CodePage(1258), "WINDOWS-1258", "Vietnamese (Windows 1258)", "CP1258", K::SingleByte,
     C::Iconv, "CP1258"},

    {Iso8859(1), "ISO-8859-1", "Western Europe (ISO 8859-1)", "ISO-8859-1", K::SingleByte,
     C::Iconv, "LATIN1 L1"},
    {Iso8859(2), "ISO-8859-2", "Central Europe (ISO 8859-2)", "ISO-8859-2", K::SingleByte,
     C::Iconv, "LATIN2 L2"},
    {Iso8859(3), "ISO-8859-3", "South Europe (ISO 8859-3)", "ISO-8859-3", K::SingleByte,
     C::Iconv, "LATIN3"},
    {Iso8859(4), "ISO-8859-4", "Baltic (ISO 8859-4)", "ISO-8859-4", K::SingleByte, C::Iconv,
     "LATIN4"},
    {Iso8859(5), "ISO-8859-5", "Cyrillic (ISO 8859-5)", "ISO-8859-5", K::SingleByte,
     C::Iconv, "CYRILLIC"},
    {Iso8859(6), "ISO-8859-6", "Arabic (ISO 8859-6)", "ISO-8859-6", K::RightToLeft, C::Iconv,
     "ARABIC"},
    {Iso8859(7), "ISO-8859-7", "Greek (ISO 8859-7)", "ISO-8859-7", K::SingleByte, C::Iconv,
     "GREEK"},
    {Iso8859(8), "ISO-8859-8", "Hebrew (ISO 8859-8)", "ISO-8859-8", K::RightToLeft, C::Iconv,
     "HEBREW ISO-8859-8-I"},
    {Iso8859(9), "ISO-8859-9", "Turkish (ISO 8859-9)", "ISO-8859-9", K::SingleByte, C::Iconv,
     "LATIN5"},
    {Iso8859(10), "ISO-8859-10", "Nordic (ISO 8859-10)", "ISO-8859-10", K::SingleByte,
     C::Iconv, "LATIN6"},
    {Iso8859(13), "ISO-8859-13", "Baltic Rim (ISO 8859-13)", "ISO-8859-13", K::SingleByte,
     C::Iconv, "LATIN7"},
    {Iso8859(15), "ISO-8859-15", "Western Europe with euro (ISO 8859-15)", "ISO-8859-15",
     K::SingleByte, C::Iconv, "LATIN9"},
    {Iso8859(16), "ISO-8859-16", "South-East Europe (ISO 8859-16)", "ISO-8859-16",
     K::SingleByte, C::Iconv, "LATIN10"},
    {KOI8_R, "KOI8-R", "Russian (KOI8-R)", "KOI8-R", K::SingleByte, C::Iconv, ""},
    {KOI8_U, "KOI8-U", "Ukrainian (KOI8-U)", "KOI8-U", K::SingleByte, C::Iconv, ""},
    {MAC_ROMAN, "MACINTOSH", "Western (Mac)", "MACINTOSH", K::SingleByte, C::Iconv,
     "MAC MACROMAN X-MAC-ROMAN"},
    {MAC_CENTRAL_EUROPE, "MAC-CENTRALEUROPE", "Central Europe (Mac)", "MAC-CENTRALEUROPE",
     K::SingleByte, C::Iconv, "X-MAC-CE MACCE"},
    {MAC_CYRILLIC, "MAC-CYRILLIC", "Cyrillic (Mac)", "MAC-CYRILLIC", K::SingleByte, C::Iconv,
     "X-MAC-CYRILLIC MACCYRILLIC"},
    {MAC_GREEK, "MAC-GREEK", "Greek (Mac)", "", K::SingleByte, C::Iconv, "X-MAC-GREEK"},
    {MAC_TURKISH, "MAC-TURKISH", "Turkish (Mac)", "", K::SingleByte, C::Iconv,
     "X-MAC-TURKISH"},

    {CodePage(708), "ASMO-708", "Arabic (ASMO 708)", "ASMO-708", K::RightToLeft, C::Iconv,
     "CP708"},
    {CodePage(710), "CP710", "Arabic (code page 710)", "", K::RightToLeft, C::Iconv, ""},
    {CodePage(720), "CP720", "Arabic (DOS 720)", "", K::RightToLeft, C::Iconv, "IBM720"},
    {CodePage(862), "CP862", "Hebrew (DOS 862)", "CP862", K::RightToLeft, C::Iconv,
     "IBM862 862"},
    {HEBREW_VAX, "HEBREW-VAX", "Hebrew (VAX, letters at E0)", "ISO-8859-8", K::RightToLeft,
     C::Iconv, ""},
    {HEBREW_PC8, "HEBREW-PC8", "Hebrew (IBM PC-8)", "CP862", K::RightToLeft, C::Iconv, ""},
    {MAC_ARABIC, "MAC-ARABIC", "Arabic (Mac)", "", K::RightToLeft, C::Iconv, "X-MAC-ARABIC"},

    {CHARSET_SHIFT_JIS, "SHIFT_JIS", "Japanese (Shift JIS, code page 932)", "CP932",
     K::DoubleByte, C::Iconv, "SJIS CP932 WINDOWS-31J MS_KANJI"},
    {CHARSET_EUC_JP, "EUC-JP", "Japanese (EUC)", "EUC-JP", K::DoubleByte, C::Iconv, "EUCJP"},
    {CHARSET_GB, "GBK", "Chinese Simplified (GB, code page 936)", "CP936", K::DoubleByte,
     C::Iconv, "CP936 GB2312 EUC-CN GB18030"},
    {CHARSET_KOREAN, "CP949", "Korean (Hangul, code page 949)", "CP949", K::DoubleByte,
     C::Iconv, "EUC-KR UHC KS_C_5601-1987"},
    {CHARSET_BIG5, "BIG5", "Chinese Traditional (Big5, code page 950)", "CP950",
     K::DoubleByte, C::Iconv, "CP950 BIG-5"},
    {CHARSET_DBCS_800B, "MAC-JAPANESE", "Japanese (Mac)", "CP932", K::DoubleByte, C::Iconv,
     "X-MAC-JAPANESE"},
    {CodePage(1361), "JOHAB", "Korean (Johab, code page 1361)", "JOHAB", K::DoubleByte,
     C::Iconv, "CP1361"},

    {CHARSET_JIS, "ISO-2022-JP", "Japanese (JIS)", "EUC-JP", K::Jis, C::Jis, "JIS CSISO2022JP"},
    {CHARSET_JIS_KANA, "JIS-KANA", "Japanese (JIS half-width katakana)", "", K::Jis,
     C::JisKana, "JIS_X0201"},

    {Ebcdic(37), "IBM037", "EBCDIC 37 (US, Canada)", "IBM037", K::Ebcdic, C::Iconv,
     "CP037 EBCDIC-US EBCDIC"},
    {Ebcdic(273), "IBM273", "EBCDIC 273 (Germany, Austria)", "IBM273", K::Ebcdic, C::Iconv,
     "CP273"},
    {Ebcdic(277), "IBM277", "EBCDIC 277 (Denmark, Norway)", "IBM277", K::Ebcdic, C::Iconv,
     "CP277"},
    {Ebcdic(278), "IBM278", "EBCDIC 278 (Finland, Sweden)", "IBM278", K::Ebcdic, C::Iconv,
     "CP278"},
    {Ebcdic(280), "IBM280", "EBCDIC 280 (Italy)", "IBM280", K::Ebcdic, C::Iconv, "CP280"},
    {Ebcdic(284), "IBM284", "EBCDIC 284 (Spain)", "IBM284", K::Ebcdic, C::Iconv, "CP284"},
    {Ebcdic(285), "IBM285", "EBCDIC 285 (United Kingdom)", "IBM285", K::Ebcdic, C::Iconv,
     "CP285"},
    {Ebcdic(297), "IBM297", "EBCDIC 297 (France)", "IBM297", K::Ebcdic, C::Iconv, "CP297"},
    {Ebcdic(500), "IBM500", "EBCDIC 500 (International)", "IBM500", K::Ebcdic, C::Iconv,
     "CP500"},
    {Ebcdic(870), "IBM870", "EBCDIC 870 (Central Europe)", "IBM870", K::Ebcdic, C::Iconv,
     "CP870"},
    {Ebcdic(871), "IBM871", "EBCDIC 871 (Iceland)", "IBM871", K::Ebcdic, C::Iconv, "CP871"},
    {Ebcdic(1026), "IBM1026", "EBCDIC 1026 (Turkey)", "IBM1026", K::Ebcdic, C::Iconv,
     "CP1026"},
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

std::string NormalizedName(std::string_view name) {
  std::string normalized;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    normalized += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return normalized;
}

bool NameMatches(const Charset& charset, const std::string& wanted) {
  if (NormalizedName(charset.name) == wanted) return true;
  std::string_view aliases = charset.aliases;
  while (!aliases.empty()) {
    size_t end = aliases.find(' ');
    if (NormalizedName(aliases.substr(0, end)) == wanted) return true;
    if (end == std::string_view::npos) break;
    aliases.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::span<const Charset> AllCharsets() { return CHARSETS; }

const Charset* FindCharset(uint32_t id) {
  for (const Charset& charset : CHARSETS) {
    if (charset.id == id) return &charset;
  }
  return nullptr;
}

const Charset* FindCharsetByName(std::string_view name) {
  std::string wanted = NormalizedName(name);
  if (wanted.empty()) return nullptr;
  for (const Charset& charset : CHARSETS) {
    if (NameMatches(charset, wanted)) return &charset;
  }
  return nullptr;
}

std::string_view KindName(CharsetKind kind) {
  switch (kind) {
    case CharsetKind::Unicode: return "Unicode";
    case CharsetKind::SevenBit: return "7-bit";
    case CharsetKind::SingleByte: return "single-byte";
    case CharsetKind::RightToLeft: return "right-to-left";
    case CharsetKind::DoubleByte: return "double-byte";
    case CharsetKind::Jis: return "JIS";
    case CharsetKind::Ebcdic: return "EBCDIC";
  }
  return "";
}

std::span<const FileTypeCharset> FileTypeCharsets() { return FILE_TYPE_CHARSETS; }

uint32_t CharsetOfFileType(uint16_t fileType) {
  for (const FileTypeCharset& entry : FILE_TYPE_CHARSETS) {
    if (entry.fileType == fileType) return entry.charset;
  }
  return 0;
}

void InstallFileTypeCharsets() {
  for (const FileTypeCharset& entry : FILE_TYPE_CHARSETS) {
    texthost::SetFileTypeCharset(entry.fileType, entry.charset);
  }
}

}  // namespace textread
