/*
 * Checks the table of entry points that VwGetRtns fills in, where the host's version decides which
 * entries are written. The first test marks each entry, makes the call and compares the entries
 * one by one with a string of letters. The second test calls functions through a filled table.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "textreader/textreader.h"

namespace {

// Brings functions of different types to one pointer type, so that they fit in one array and can
// be compared with the table's entries.
template <typename Function>
void* Entry(Function function) {
  return reinterpret_cast<void*>(function);
}

// Entries 0 to 18 in table order.
void* const MODULE_ENTRIES[] = {
    Entry(VwStreamOpen), Entry(VwStreamSection), Entry(VwStreamRead),
    Entry(VwStreamTell), Entry(VwStreamSeek),    Entry(VwGetInfo),
    Entry(VwGetData),    Entry(VwSetData),       Entry(VwLocalUp),
    Entry(VwLocalDown),  Entry(VwAllocProc),     Entry(VwFreeProc),
    Entry(VwSetUser),    Entry(VwSetSoRtn),      Entry(VwStreamClose),
    nullptr,             nullptr,                Entry(VwStreamReadRecord),
    Entry(VwDoSpecial),
};

// One letter per entry: F the module's entry point, 0 null, h left as the
// host passed it.
struct VersionCase {
  uint16_t hostVersion;
  const char* entries;
};

// The versions lie on both sides of each change: entry 18 is written from 19 on, entries 19 to 22
// become null from 23 on, and 23 to 33 from 30 on. Entries 34 and 35 become null even for version
// 0.
const VersionCase VERSION_CASES[] = {
    //        0         1         2         3
    //        012345678901234567890123456789012345
    {0,     "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh00"},
    {1,     "FFFFFFFFFFFFFFF00Fhhhhhhhhhhhhhhhh00"},
    {18,    "FFFFFFFFFFFFFFF00Fhhhhhhhhhhhhhhhh00"},
    {19,    "FFFFFFFFFFFFFFF00FFhhhhhhhhhhhhhhh00"},
    {22,    "FFFFFFFFFFFFFFF00FFhhhhhhhhhhhhhhh00"},
    {23,    "FFFFFFFFFFFFFFF00FF0000hhhhhhhhhhh00"},
    {29,    "FFFFFFFFFFFFFFF00FF0000hhhhhhhhhhh00"},
    {30,    "FFFFFFFFFFFFFFF00FF00000000000000000"},
    {65535, "FFFFFFFFFFFFFFF00FF00000000000000000"},
};

TEST(RoutineTable, EntriesWrittenByHostVersion) {
  static_assert(sizeof(MODULE_ENTRIES) / sizeof(void*) == 19);
  // The address of a local variable is neither null nor an entry point, so an untouched entry can
  // be told from a written one.
  int hostsOwn;
  void* const hostValue = &hostsOwn;
  for (const VersionCase& c : VERSION_CASES) {
    ASSERT_EQ(strlen(c.entries), size_t{MODULE_ROUTINE_ENTRIES});
    void* entries[MODULE_ROUTINE_ENTRIES];
    for (void*& entry : entries) entry = hostValue;
    ModuleRoutineTable table;
    memcpy(&table, entries, sizeof table);

    VwGetRtns(&table, c.hostVersion);

    memcpy(entries, &table, sizeof table);
    for (int i = 0; i < MODULE_ROUTINE_ENTRIES; ++i) {
      // F stands at index 18 or lower in each string, which keeps the lookup within the 19
      // elements of MODULE_ENTRIES.
      void* expected = c.entries[i] == 'h' ? hostValue
                       : c.entries[i] == 'F' ? MODULE_ENTRIES[i]
                                             : nullptr;
      EXPECT_EQ(entries[i], expected) << "version " << c.hostVersion << ", entry " << i;
    }
  }
}

TEST(RoutineTable, EntriesCallTheModule) {
  ModuleRoutineTable table{};
  VwGetRtns(&table, 30);
  ProcBlock* block = table.allocProc();
  ASSERT_NE(block, nullptr);
  uint16_t saveAreaSize = 0;
  EXPECT_EQ(table.getInfo(&saveAreaSize, 1), 1);
  EXPECT_EQ(saveAreaSize, SAVE_AREA_SIZE);
  EXPECT_EQ(table.doSpecial(nullptr, block), 0);
  table.freeProc(block);
}

}  // namespace
