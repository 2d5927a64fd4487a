// The per-document procedure block: slot places of the output routines and
// the block functions the host calls.
#pragma once

#include <stdint.h>

#include "textreader/textreader.h"

namespace textreader {

constexpr uint32_t PROC_BLOCK_SIZE = sizeof(ProcBlock);
constexpr uint16_t MAX_ROUTINE_ID = 148;
constexpr uint32_t FIRST_SLOT_OFFSET = offsetof(ProcBlock, routines);

// Slot index in ProcBlock::routines for each routine identifier, -1 for the
// identifiers that have no slot (0, 119, 120). Each row of the host's table
// is a run of identifiers placed at consecutive slots.
struct SlotRow {
  uint16_t firstId;
  uint16_t lastId;
  uint16_t firstOffset;  // byte offset in the ProcBlock
};

constexpr SlotRow SLOT_ROWS[] = {
    {1, 1, 56},       {138, 139, 64},   {129, 129, 80},   {146, 146, 88},
    {131, 132, 96},   {2, 26, 112},     {135, 136, 312},  {27, 30, 328},
    {113, 113, 360},  {109, 112, 368},  {31, 35, 400},    {104, 104, 440},
    {36, 69, 448},    {122, 122, 720},  {70, 75, 728},    {114, 114, 776},
    {76, 103, 784},   {105, 108, 1008}, {115, 118, 1040}, {121, 121, 1088},
    {123, 128, 1096}, {130, 130, 1144}, {133, 134, 1152}, {137, 137, 1168},
    {140, 140, 1176}, {143, 143, 1184}, {141, 142, 1192}, {144, 145, 1208},
    {147, 148, 1224},
};

struct SlotTable {
  int16_t index[MAX_ROUTINE_ID + 1];
};

constexpr SlotTable MakeSlotTable() {
  SlotTable table{};
  for (int16_t& slot : table.index) slot = -1;
  for (const SlotRow& row : SLOT_ROWS) {
    for (uint16_t id = row.firstId; id <= row.lastId; ++id) {
      table.index[id] = static_cast<int16_t>(
          (row.firstOffset - FIRST_SLOT_OFFSET) / 8 + (id - row.firstId));
    }
  }
  return table;
}

inline constexpr SlotTable SLOT_TABLE = MakeSlotTable();

// The slot index of a routine identifier, -1 when it has none.
constexpr int SlotIndexForRoutine(uint32_t routineId) {
  return routineId <= MAX_ROUTINE_ID ? SLOT_TABLE.index[routineId] : -1;
}

// Slot indexes that no identifier owns (byte offsets 1072 and 1080).
constexpr int UNOWNED_SLOT_A = (1072 - FIRST_SLOT_OFFSET) / 8;
constexpr int UNOWNED_SLOT_B = (1080 - FIRST_SLOT_OFFSET) / 8;

static_assert(SlotIndexForRoutine(1) == 0);
static_assert(SlotIndexForRoutine(5) * 8 + FIRST_SLOT_OFFSET == 136);
static_assert(SlotIndexForRoutine(31) * 8 + FIRST_SLOT_OFFSET == 400);
static_assert(SlotIndexForRoutine(104) * 8 + FIRST_SLOT_OFFSET == 440);
static_assert(SlotIndexForRoutine(148) * 8 + FIRST_SLOT_OFFSET == 1232);
static_assert(SlotIndexForRoutine(0) == -1 && SlotIndexForRoutine(119) == -1 &&
              SlotIndexForRoutine(120) == -1 && SlotIndexForRoutine(149) == -1);

}  // namespace textreader
