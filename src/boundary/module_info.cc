// What the host learns of the module before any document is opened: the
// information items of VwGetInfo, the file type table, the version marker
// and the entries that do nothing.
#include <stdint.h>
#include <string.h>

#include "boundary/proc_block.h"
#include "textreader/textreader.h"

// The build stamp comes from the build system (reproducible under
// SOURCE_DATE_EPOCH); the compiler's own stamp stands in when built without it.
#ifndef TEXTREADER_BUILD_DATE
#define TEXTREADER_BUILD_DATE __DATE__
#endif
#ifndef TEXTREADER_BUILD_TIME
// Whatever the build system passes must be a quoted string literal, since it initialises a char
// array below. With this fallback the bytes change on each compile, so such a build is not
// reproducible.
#define TEXTREADER_BUILD_TIME __TIME__
#endif

namespace {

// The information items.
enum InfoItem : uint16_t {
  // These numbers are what the caller passes as item to VwGetInfo, so renumbering one changes the
  // answer a host gets. The underlying type matches that uint16_t parameter.
  INFO_SAVE_AREA_SIZE = 1,
  INFO_STREAM_STATE_SIZE = 2,
  INFO_BREAK_SLOT_OFFSET = 3,
  INFO_SLOT_31_OFFSET = 4,
  INFO_SLOT_104_OFFSET = 5,
  INFO_FILE_TYPE_COUNT = 6,
  INFO_FILE_TYPES = 7,
  INFO_BUILD_DATE = 8,
  INFO_BUILD_TIME = 9,
  INFO_ZERO_10 = 10,
  INFO_ZERO_11 = 11,
  INFO_SIGNATURE = 12,
  INFO_ZERO_13 = 13,
};

// Needs all 32 bits, so item 12 writes four bytes where the size and offset items write two.
constexpr uint32_t INFO_SIGNATURE_VALUE = 0x12345678;

// Byte offset of a routine's slot in the ProcBlock, as the host sees it.
constexpr uint16_t SlotOffset(uint32_t routineId) {
  // Slots are 8 bytes wide and follow the slot index, not the routine id: routine 31 sits at 400
  // and routine 104 at 440, only five slots later. The cast drops high bits silently, so an offset
  // has to stay below 65536. The assertion below stops the build if a layout change moves one of
  // the three slots reported to the host.
  return static_cast<uint16_t>(textreader::FIRST_SLOT_OFFSET +
                               8 * textreader::SlotIndexForRoutine(routineId));
}
static_assert(SlotOffset(ROUTINE_BREAK) == 136 && SlotOffset(31) == 400 &&
              SlotOffset(104) == 440);

// Kept as an array rather than a pointer so that sizeof gives the full length with the terminating
// NUL: 11 characters plus 1 is 12 here, and 8 plus 1 is 9 for the time. VwGetInfo copies exactly
// that many bytes.
constexpr char BUILD_DATE[] = TEXTREADER_BUILD_DATE;  // "Aug 20 2018"
constexpr char BUILD_TIME[] = TEXTREADER_BUILD_TIME;  // "15:54:37"
static_assert(sizeof BUILD_DATE == 12 && sizeof BUILD_TIME == 9, "build stamp format");

// A NUL, then the marker text: read as a string, version is empty.
constexpr char VERSION_BYTES[] = "\0ZUM_VER=8.5.4.7.1808200001";

// Value sets how many bytes are written, so callers name it explicitly. Put(destination, 0) would
// deduce int and write four bytes on common platforms where a two-byte item has room for two.
template <typename Value>
void Put(void* destination, Value value) {
  // A byte copy works at any address, where a store through a cast pointer would need alignment.
  // The bytes land in the machine's own order.
  memcpy(destination, &value, sizeof value);
}

}  // namespace

extern "C" {

// Row order is the order of information item 7; it is not sorted.
const FileTypeEntry VwTextOverlayId[FILE_TYPE_COUNT] = {
    {4000, "xText (ASCII 7-bit)"},  // 0
    {4004, "xText (ASCII 8-bit)"},  // 1
    {4002, "xText (ANSI 7-bit)"},  // 2
    {4005, "xText (ANSI 8-bit)"},  // 3
    {4007, "xText (Mac 7-bit)"},  // 4
    {4008, "xText (Mac 8-bit)"},  // 5
    {4003, "xText (Unicode)"},  // 6
    {4013, "xText (Latin2)"},  // 7
    {4009, "xText - Japanese (ShiftJIS)"},  // 8
    {4014, "xText - Japanese (EUC)"},  // 9
    {4010, "xText - Chinese (GB)"},  // 10
    {4011, "xText - Korean Hangul"},  // 11
    {4012, "xText - Chinese (Big5)"},  // 12
    {1118, "xText - Cyrillic (ANSI 1251)"},  // 13
    {1119, "xText - Cyrillic (KOI8-R)"},  // 14
    {4022, "xText - 7-Bit Text"},  // 15
    {4023, "xText - Japanese JIS"},  // 16
    {4024, "xText - Central European"},  // 17
    {4015, "xText - Hebrew (7-bit)"},  // 18
    {4018, "xText - Hebrew (ANSI 1255)"},  // 19
    {4021, "xText - Arabic (ANSI 1256)"},  // 20
    {4025, "xText (UTF-8)"},  // 21
    {1184, "xText - EBCDIC Text"},  // 22
    {4026, "xText - EBCDIC 37"},  // 23
    {4027, "xText - EBCDIC 273"},  // 24
    {4028, "xText - EBCDIC 277"},  // 25
    {4029, "xText - EBCDIC 278"},  // 26
    {4030, "xText - Italian (EBCDIC 280)"},  // 27
    {4031, "xText - Spanish (EBCDIC 284)"},  // 28
    {4032, "xText - EBCDIC 285"},  // 29
    {4033, "xText - French (EBCDIC 297)"},  // 30
    {4034, "xText - EBCDIC 500"},  // 31
    {4035, "xText - EBCDIC 870"},  // 32
    {4036, "xText - Icelandic (EBCDIC 871)"},  // 33
    {4037, "xText - Turkish (EBCDIC 1026)"},  // 34
    {4058, "xText - Arabic (ASMO-708)"},  // 35
    {4059, "xText - Arabic (DOS 720)"},  // 36
    {4060, "xText - Arabic (ISO 8859-6)"},  // 37
    {4061, "xText - Arabic (Mac)"},  // 38
    {4062, "xText - Baltic (ISO 8859-4)"},  // 39
    {4063, "xText - Baltic (ANSI 1257)"},  // 40
    {4064, "xText - Central Europe (DOS 852)"},  // 41
    {4065, "xText - C Europe (ISO 8859-2)"},  // 42
    {4066, "xText - C Europe (Mac)"},  // 43
    {4067, "xText - C Europe (ANSI 1250)"},  // 44
    {4068, "xText - Chinese Simplified"},  // 45
    {4069, "xText - Chinese Traditional"},  // 46
    {4070, "xText - Cyrillic (DOS 855)"},  // 47
    {4071, "xText - Cyrillic (ISO 8859-5)"},  // 48
    {4072, "xText - Cyrillic (KOI8-R)"},  // 49
    {4073, "xText - Cyrillic (Mac)"},  // 50
    {4074, "xText - Cyrillic (ANSI 1251)"},  // 51
    {4075, "xText - Greek (ISO 8859-7)"},  // 52
    {4076, "xText - Greek (Mac)"},  // 53
    {4077, "xText - Greek (ANSI 1253)"},  // 54
    {4078, "xText - Hebrew (DOS OEM 862)"},  // 55
    {4017, "xText - Hebrew (VAX E0)"},  // 56
    {4079, "xText - Hebrew (ISO 8859-8)"},  // 57
    {4016, "xText - Hebrew (IBM PC8)"},  // 58
    {4080, "xText - Japanese (Mac)"},  // 59
    {4082, "xText - Korean (ANSI 1361 Johab)"},  // 60
    {4083, "xText - Korean (ANSI 949)"},  // 61
    {4084, "xText - Russian (DOS OEM 866)"},  // 62
    {4085, "xText - Thai (Windows ANSI 874)"},  // 63
    {4086, "xText - Turkish (DOS OEM 857)"},  // 64
    {4087, "xText - Turkish (ISO 8859-9)"},  // 65
    {4088, "xText - Turkish (Mac)"},  // 66
    {4089, "xText - Turkish (ANSI 1254)"},  // 67
    {4090, "xText - Vietnamese (ANSI 1258)"},  // 68
    {4091, "xText - Western (ISO 8859-1)"},  // 69
    {4092, "xText - Western (Mac)"},  // 70
    {4093, "xText - Western (ANSI 1252)"},  // 71
    {1170, "xText - unidentified"},  // 72
};

// Points at the leading NUL, so strlen gives 0 and the marker starts at version + 1. The marker's
// first character must not be an octal digit, or it would be absorbed into the \0 escape.
const char* const version = VERSION_BYTES;

// The destination is the host's and must hold the item (146 bytes for item
// 7); it may be unaligned.
int32_t VwGetInfo(void* destination, uint16_t item) {
  // A known item returns 1 after writing its value; the width depends on the item, from 2 bytes up
  // to the whole type list. Nothing tells the function how large the destination is.
  switch (item) {
    case INFO_SAVE_AREA_SIZE:
      Put<uint16_t>(destination, SAVE_AREA_SIZE);
      return 1;
    case INFO_STREAM_STATE_SIZE:
      // The offset of the routine table equals the number of bytes that precede it in the block,
      // so a field added ahead of routines raises this answer.
      Put<uint16_t>(destination, offsetof(ProcBlock, routines));
      return 1;
    case INFO_BREAK_SLOT_OFFSET:
      Put<uint16_t>(destination, SlotOffset(ROUTINE_BREAK));
      return 1;
    case INFO_SLOT_31_OFFSET:
      Put<uint16_t>(destination, SlotOffset(31));
      return 1;
    case INFO_SLOT_104_OFFSET:
      Put<uint16_t>(destination, SlotOffset(104));
      return 1;
    case INFO_FILE_TYPE_COUNT:
      Put<uint16_t>(destination, FILE_TYPE_COUNT);
      return 1;
    case INFO_FILE_TYPES:
      for (int row = 0; row < FILE_TYPE_COUNT; ++row) {
        // The list is packed two bytes per row with no names and no terminator: row 1 (4004) goes
        // to offset 2 and row 72 (1170) to offset 144, ending at 146. The host gets the row count
        // from item 6.
        Put<uint16_t>(static_cast<uint8_t*>(destination) + 2 * row,
                      VwTextOverlayId[row].fileType);
      }
      return 1;
    case INFO_BUILD_DATE:
      // The copy includes the NUL, so the host needs 12 bytes for the date and 9 for the time.
      memcpy(destination, BUILD_DATE, sizeof BUILD_DATE);
      return 1;
    case INFO_BUILD_TIME:
      memcpy(destination, BUILD_TIME, sizeof BUILD_TIME);
      return 1;
    case INFO_ZERO_10:
    case INFO_ZERO_11:
      // Two bytes of zero, unlike item 13, which clears four.
      Put<uint16_t>(destination, 0);
      return 1;
    case INFO_SIGNATURE:
      Put<uint32_t>(destination, INFO_SIGNATURE_VALUE);
      return 1;
    case INFO_ZERO_13:
      Put<uint32_t>(destination, 0);
      return 1;
    default:
      // An unknown item leaves the destination untouched, so the caller has to check the result
      // before reading it.
      return 0;
  }
}

// Neither argument is read, so the block comes back unchanged and null is acceptable for both.
void VwStreamReadRecord(void* /*unused*/, ProcBlock* /*block*/) {}

// The result is 0 whatever the block holds.
int32_t VwDoSpecial(void* /*unused*/, ProcBlock* /*block*/) { return 0; }

void VwGetSectionDataFunc(void* /*unused*/, ProcBlock* /*block*/) {}

void VwSetSectionDataFunc(void* /*unused*/, ProcBlock* /*block*/) {}

}  // extern "C"
