/*
 * Holds the module to the description a host reads from it: the numbered items VwGetInfo copies
 * into the caller's buffer, the file type table VwTextOverlayId, and the version string. The
 * buffer tests fill the destination with one pattern, ask for an item, then check both the bytes
 * written and the pattern around them, so a write of the wrong width fails as surely as a wrong
 * value. The table tests then pin row order, ids and names, since the type list item and the
 * EBCDIC charsets are matched to the table by row.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream/charsets.h"
#include "textreader/textreader.h"

namespace {

// Nonzero on purpose: items 10, 11 and 13 write only zeros, which would not show against a zeroed
// buffer.
constexpr uint8_t UNTOUCHED = 0xCC;

// Items with a fixed value, as the host reads them from memory.
struct FixedItem {
  uint16_t item;
  // Low byte first; the length is also the exact number of bytes the item may write.
  std::vector<uint8_t> bytes;
};

// Items 7, 8 and 9 are absent because the type list and the two build stamps have tests of their
// own below.
const FixedItem FIXED_ITEMS[] = {
    {1, {40, 0}},           // SaveArea size
    {2, {56, 0}},           // StreamState size = first routine slot
    {3, {136, 0}},          // slot of routine 5
    {4, {0x90, 0x01}},      // slot of routine 31: 400
    {5, {0xB8, 0x01}},      // slot of routine 104: 440
    {6, {73, 0}},           // file type count
    {10, {0, 0}},
    {11, {0, 0}},
    {12, {0x78, 0x56, 0x34, 0x12}},
    {13, {0, 0, 0, 0}},
};

TEST(ModuleInfo, FixedItemsWriteTheirBytesAndNothingMore) {
  for (const FixedItem& c : FIXED_ITEMS) {
    uint8_t destination[16];
    memset(destination, UNTOUCHED, sizeof destination);
    EXPECT_EQ(VwGetInfo(destination + 1, c.item), 1) << "item " << c.item;  // unaligned
    std::vector<uint8_t> written(destination + 1, destination + 1 + c.bytes.size());
    EXPECT_EQ(written, c.bytes) << "item " << c.item;
    EXPECT_EQ(destination[0], UNTOUCHED) << "item " << c.item;
    // For a two-byte item this covers bytes 3 to 15, for a four-byte one 5 to 15.
    for (size_t i = 1 + c.bytes.size(); i < sizeof destination; ++i) {
      EXPECT_EQ(destination[i], UNTOUCHED) << "item " << c.item << ", byte " << i;
    }
  }
}

TEST(ModuleInfo, ItemsNotServedWriteNothing) {
  // 14 is the first number past the served ones; 0x8000 and 65535 would turn negative if the item
  // were handled as a signed 16-bit value.
  for (uint16_t item : {0, 14, 15, 100, 0x8000, 65535}) {
    uint8_t destination[160];
    memset(destination, UNTOUCHED, sizeof destination);
    EXPECT_EQ(VwGetInfo(destination, item), 0) << "item " << item;
    for (uint8_t byte : destination) ASSERT_EQ(byte, UNTOUCHED) << "item " << item;
  }
}

TEST(ModuleInfo, FileTypesItemListsTheTableInRowOrder) {
  // One guard byte, 73 ids of two bytes (146), and two bytes left over behind them.
  uint8_t destination[149];
  memset(destination, UNTOUCHED, sizeof destination);
  ASSERT_EQ(VwGetInfo(destination + 1, 7), 1);
  for (int row = 0; row < FILE_TYPE_COUNT; ++row) {
    // Joins the bytes low first: 0xA0 and 0x0F give 160 + 3840 = 4000, the id of row 0.
    const uint16_t id = destination[1 + 2 * row] | destination[2 + 2 * row] << 8;
    EXPECT_EQ(id, VwTextOverlayId[row].fileType) << "row " << row;
  }
  EXPECT_EQ(destination[1] | destination[2] << 8, 4000);
  // Row 72, the last, starts at 1 + 2 * 72 = 145, so byte 147 must still hold the pattern.
  EXPECT_EQ(destination[145] | destination[146] << 8, 1170);
  EXPECT_EQ(destination[0], UNTOUCHED);
  EXPECT_EQ(destination[147], UNTOUCHED);
}

// "Mmm dd yyyy" with the day padded by a space, and "hh:mm:ss", as the C
// compiler's own stamps.
TEST(ModuleInfo, BuildStampsHaveTheCompilerStampForm) {
  // Eleven characters, the terminator and one guard byte.
  char date[13];
  memset(date, UNTOUCHED, sizeof date);
  ASSERT_EQ(VwGetInfo(date, 8), 1);
  ASSERT_EQ(date[11], '\0');
  // Where char is signed, 0xCC reads back as -52 and would not equal UNTOUCHED without the cast.
  EXPECT_EQ(static_cast<uint8_t>(date[12]), UNTOUCHED);
  const std::string text(date);
  const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_TRUE(months.count(text.substr(0, 3))) << text;
  EXPECT_EQ(text[3], ' ') << text;
  EXPECT_TRUE(text[4] == ' ' || (text[4] >= '1' && text[4] <= '3')) << text;
  EXPECT_TRUE(isdigit(text[5])) << text;
  EXPECT_EQ(text[6], ' ') << text;
  // A padded " 7" gives 0 * 10 + 7 and "31" gives 3 * 10 + 1; the range check then rejects " 0"
  // and "32" to "39", which pass the character checks.
  const int day = (text[4] == ' ' ? 0 : text[4] - '0') * 10 + (text[5] - '0');
  EXPECT_TRUE(day >= 1 && day <= 31) << text;
  for (int i = 7; i < 11; ++i) EXPECT_TRUE(isdigit(text[i])) << text;

  char time[10];
  memset(time, UNTOUCHED, sizeof time);
  ASSERT_EQ(VwGetInfo(time, 9), 1);
  ASSERT_EQ(time[8], '\0');
  EXPECT_EQ(static_cast<uint8_t>(time[9]), UNTOUCHED);
  int hours = -1, minutes = -1, seconds = -1;
  ASSERT_EQ(sscanf(time, "%2d:%2d:%2d", &hours, &minutes, &seconds), 3) << time;
  // %2d also accepts a single digit, so the colon positions are what prove two-digit fields.
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_TRUE(hours < 24 && minutes < 60 && seconds < 61) << time;
}

TEST(FileTypeTable, RecordsArePackedAndNamesNulPadded) {
  // 2628 bytes over 73 rows is 36 bytes a row; padding between the fields or rows would change the
  // total.
  static_assert(sizeof VwTextOverlayId == 2628);
  std::set<uint16_t> ids;
  for (int row = 0; row < FILE_TYPE_COUNT; ++row) {
    const FileTypeEntry& entry = VwTextOverlayId[row];
    EXPECT_TRUE(ids.insert(entry.fileType).second) << "row " << row << " repeats an id";
    const size_t length = strnlen(entry.name, sizeof entry.name);
    EXPECT_LE(length, 32u) << "row " << row;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(entry.name).rfind("xText", 0), 0u) << "row " << row;
    for (size_t i = length; i < sizeof entry.name; ++i) {
      EXPECT_EQ(entry.name[i], '\0') << "row " << row << ", byte " << i;
    }
  }
}

TEST(FileTypeTable, RowsTheHostAndTheOpenDependOn) {
  struct Row {
    int row;
    uint16_t id;
    const char* name;
  };
  // A name does not identify a row: KOI8-R stands in rows 14 and 49 and ANSI 1251 in rows 13 and
  // 51, under different ids. Ids do not follow row order either, as rows 56 and 58 show.
  const Row rows[] = {
      {0, 4000, "xText (ASCII 7-bit)"},       {6, 4003, "xText (Unicode)"},
      {13, 1118, "xText - Cyrillic (ANSI 1251)"}, {14, 1119, "xText - Cyrillic (KOI8-R)"},
      {21, 4025, "xText (UTF-8)"},            {22, 1184, "xText - EBCDIC Text"},
      {41, 4064, "xText - Central Europe (DOS 852)"},
      {49, 4072, "xText - Cyrillic (KOI8-R)"}, {51, 4074, "xText - Cyrillic (ANSI 1251)"},
      {56, 4017, "xText - Hebrew (VAX E0)"},  {58, 4016, "xText - Hebrew (IBM PC8)"},
      {60, 4082, "xText - Korean (ANSI 1361 Johab)"}, {72, 1170, "xText - unidentified"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VwTextOverlayId[r.row].fileType, r.id) << "row " << r.row;
    EXPECT_STREQ(VwTextOverlayId[r.row].name, r.name) << "row " << r.row;
  }
}

// Rows 23 to 34 name the twelve EBCDIC code pages the open recognises, in
// the same order; the code page stands in bits 16 to 27 of the charset.
TEST(FileTypeTable, EbcdicRowsMatchTheEbcdicCharsets) {
  for (int i = 0; i < 12; ++i) {
    const FileTypeEntry& entry = VwTextOverlayId[23 + i];
    EXPECT_EQ(entry.fileType, 4026 + i);
    const std::string name = entry.name;
    const size_t at = name.find("EBCDIC ");
    // Must stop the test here: npos + 7 wraps round to 6, and the number would be parsed from the
    // wrong place.
    ASSERT_NE(at, std::string::npos) << name;
    const unsigned codePage = std::stoul(name.substr(at + 7));
    EXPECT_EQ(codePage, (textreader::EBCDIC_CHARSETS[i] >> 16) & 0xFFF) << name;
  }
}

TEST(ModuleInfo, VersionIsEmptyWithTheMarkerBehindIt) {
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version[0], '\0');
  // Reads on past the first terminator, so the marker has to follow it directly in the same array.
  EXPECT_STREQ(version + 1, "ZUM_VER=8.5.4.7.1808200001");
}

TEST(ModuleInfo, EntriesThatDoNothing) {
  ProcBlock block{};
  const ProcBlock before = block;
  VwStreamReadRecord(nullptr, &block);
  VwGetSectionDataFunc(nullptr, &block);
  VwSetSectionDataFunc(nullptr, &block);
  EXPECT_EQ(VwDoSpecial(nullptr, &block), 0);
  SODummy();
  // One comparison after all the calls: a failure says that some entry changed the block, not
  // which one.
  EXPECT_EQ(memcmp(&before, &block, sizeof block), 0);
}

}  // namespace
