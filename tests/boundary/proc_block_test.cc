/*
 * Checks the functions that allocate, fill, save and free a ProcBlock, partly by reading it as raw
 * bytes at fixed offsets. A block is backed by a host handle, which VwFreeProc gives back. Several
 * tests copy the whole block before a call and compare it afterwards, so that a write outside the
 * intended field shows up. Handle checks compare with the count taken at the start of the test,
 * not with zero.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "boundary/proc_block.h"
#include "texthost.h"
#include "textreader/textreader.h"

namespace {

// RoutineA and RoutineB are registered and compared by address; no test here calls them.
void RoutineA() {}
void RoutineB() {}

// Reads a slot by its byte offset and not through routines[], so the layout itself is tested. The
// slots are 8 bytes wide and start at offset 56.
VwRoutine SlotAtOffset(const ProcBlock* block, size_t offset) {
  VwRoutine routine;
  memcpy(&routine, reinterpret_cast<const uint8_t*>(block) + offset, sizeof routine);
  return routine;
}

// unique_ptr skips the deleter for a null pointer, so a failed allocation is never passed to
// VwFreeProc.
struct BlockDeleter {
  void operator()(ProcBlock* block) const { VwFreeProc(block); }
};
using BlockPtr = std::unique_ptr<ProcBlock, BlockDeleter>;

TEST(ProcBlock, AllocatesZeroFilledBlockFromHostHandle) {
  size_t before = texthost::LiveHandleCount();
  BlockPtr block(VwAllocProc());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(texthost::LiveHandleCount(), before + 1);
  EXPECT_NE(block->nativeHandle, 0u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.get());
  for (size_t i = 0; i < offsetof(ProcBlock, nativeHandle); ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Frees the block now, so that the count can be checked before the pointer goes out of scope.
  block.reset();
  EXPECT_EQ(texthost::LiveHandleCount(), before);
}

TEST(ProcBlock, AllocationFailureOfHandleOrLockGivesNull) {
  size_t before = texthost::LiveHandleCount();
  texthost::FailNextAllocations(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  // Here the handle is allocated and the lock fails, so VwAllocProc has to give the handle back
  // before it returns null. The count below would otherwise be one too high.
  texthost::FailNextLocks(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  EXPECT_EQ(texthost::LiveHandleCount(), before) << "the unlockable handle was not returned";
}

TEST(ProcBlock, FreeWithoutHandleDoesNothing) {
  BlockPtr block(VwAllocProc());
  SYSNativeHandle handle = block->nativeHandle;
  // The handle is set aside and put back at the end of the test, because the deleter of block
  // needs it to free the memory.
  block->nativeHandle = 0;
  size_t before = texthost::LiveHandleCount();
  VwFreeProc(block.get());
  EXPECT_EQ(texthost::LiveHandleCount(), before);
  block->nativeHandle = handle;
}

TEST(ProcBlock, SetSoRtnWritesExactlyTheIdentifiersSlot) {
  struct Case {
    uint16_t id;
    size_t offset;
  };
  // Identifiers do not follow slot order: 1 is at offset 56, which is slot 0, while 2 is at offset
  // 112, which is slot (112 - 56) / 8 = 7.
  const Case cases[] = {{129, 80}, {5, 136},  {31, 400},   {104, 440},  {121, 1088},
                        {148, 1232}, {1, 56}, {2, 112},    {26, 304},   {138, 64},
                        {146, 88},  {113, 360}, {122, 720}, {114, 776}, {143, 1184},
                        {141, 1192}, {142, 1200}, {88, 880}, {90, 896}, {18, 240}};
  for (const Case& c : cases) {
    BlockPtr block(VwAllocProc());
    ProcBlock before = *block;
    VwSetSoRtn(c.id, RoutineA, block.get());
    EXPECT_EQ(SlotAtOffset(block.get(), c.offset), RoutineA) << "id " << c.id;
    // Carries the new slot into the old image, so the comparison succeeds only if nothing outside
    // these 8 bytes changed.
    memcpy(reinterpret_cast<uint8_t*>(&before) + c.offset,
           reinterpret_cast<uint8_t*>(block.get()) + c.offset, 8);
    EXPECT_EQ(memcmp(&before, block.get(), sizeof before), 0) << "id " << c.id
                                                              << " wrote elsewhere";
  }
}

TEST(ProcBlock, EveryIdentifierOwnsADistinctSlot) {
  std::vector<int> owner(OUTPUT_ROUTINE_SLOTS, -1);
  int identifiers = 0;
  for (int id = 0; id <= 148; ++id) {
    int slot = textreader::SlotIndexForRoutine(id);
    if (slot < 0) continue;
    ++identifiers;
    // An assertion, because slot is used as an index into owner on the next line.
    ASSERT_LT(slot, OUTPUT_ROUTINE_SLOTS);
    EXPECT_EQ(owner[slot], -1) << "ids " << owner[slot] << " and " << id << " share a slot";
    owner[slot] = id;
  }
  // 0 to 148 are 149 values; 0, 119 and 120 have no slot, which leaves 146.
  EXPECT_EQ(identifiers, 146);
  // (1072 - 56) / 8 is slot 127 and the next line checks slot 128. No identifier leads to either.
  EXPECT_EQ(owner[(1072 - 56) / 8], -1);
  EXPECT_EQ(owner[(1080 - 56) / 8], -1);
}

TEST(ProcBlock, IdentifiersWithoutSlotChangeNothing) {
  BlockPtr block(VwAllocProc());
  ProcBlock before = *block;
  for (uint16_t id : {0, 119, 120, 149, 65535}) VwSetSoRtn(id, RoutineA, block.get());
  EXPECT_EQ(memcmp(&before, block.get(), sizeof before), 0);
}

TEST(ProcBlock, NullRoutineRegistersDummyAndLaterRegistrationWins) {
  BlockPtr block(VwAllocProc());
  VwSetSoRtn(2, nullptr, block.get());
  EXPECT_EQ(SlotAtOffset(block.get(), 112), SODummy);
  VwSetSoRtn(2, RoutineA, block.get());
  VwSetSoRtn(2, RoutineB, block.get());
  EXPECT_EQ(SlotAtOffset(block.get(), 112), RoutineB);
}

TEST(ProcBlock, LocalUpResetsOwnedSlotsOnly) {
  BlockPtr block(VwAllocProc());
  for (int id = 1; id <= 148; ++id) VwSetSoRtn(id, RoutineA, block.get());
  // These two slots can't be reached through VwSetSoRtn, so they are written directly, with a
  // routine that differs from both RoutineA and SODummy.
  block->routines[(1072 - 56) / 8] = RoutineB;
  block->routines[(1080 - 56) / 8] = RoutineB;
  block->state.charset = 77;
  VwSetUser(&block, nullptr, block.get());
  uint64_t destination = 0;
  // Stores its first argument through the pointer and resets the slots that identifiers own, while
  // the charset, the first host value and the two unowned slots keep their content.
  VwLocalUp(0x1122334455667788, &destination, block.get());
  EXPECT_EQ(destination, 0x1122334455667788u);
  for (int id = 1; id <= 148; ++id) {
    int slot = textreader::SlotIndexForRoutine(id);
    if (slot < 0) continue;
    EXPECT_EQ(block->routines[slot], SODummy) << id;
  }
  EXPECT_EQ(SlotAtOffset(block.get(), 1072), RoutineB);
  EXPECT_EQ(SlotAtOffset(block.get(), 1080), RoutineB);
  EXPECT_EQ(block->state.charset, 77u);
  EXPECT_EQ(block->hostData1, &block);

  uint64_t other = 0;
  VwLocalDown(42, &other);
  EXPECT_EQ(other, 42u);
}

TEST(ProcBlock, SetUserStoresBothHostValues) {
  BlockPtr block(VwAllocProc());
  int a, b;
  VwSetUser(&a, &b, block.get());
  EXPECT_EQ(block->hostData1, &a);
  EXPECT_EQ(block->hostData2, &b);
}

TEST(ProcBlock, SaveAreaCopiesExactlyFortyBytes) {
  BlockPtr block(VwAllocProc());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
  for (size_t i = 0; i < sizeof(StreamState); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  uint8_t saved[48];
  // The buffer is larger than the save area, so the fill byte at index SAVE_AREA_SIZE reveals a
  // copy that runs too far.
  memset(saved, 0xEE, sizeof saved);
  VwGetData(saved, block.get());
  EXPECT_EQ(memcmp(saved, bytes, SAVE_AREA_SIZE), 0);
  EXPECT_EQ(saved[SAVE_AREA_SIZE], 0xEE);

  ProcBlock before = *block;
  VwSetData(saved, block.get());
  EXPECT_EQ(memcmp(&before, block.get(), sizeof before), 0) << "round trip changed the block";

  uint8_t other[SAVE_AREA_SIZE];
  memset(other, 0x5A, sizeof other);
  VwSetData(other, block.get());
  EXPECT_EQ(memcmp(bytes, other, SAVE_AREA_SIZE), 0);
  // before was taken ahead of the 0x5A pattern, so its bytes after the save area show what the
  // block must still hold there.
  EXPECT_EQ(memcmp(bytes + SAVE_AREA_SIZE, reinterpret_cast<uint8_t*>(&before) + SAVE_AREA_SIZE,
                   sizeof before - SAVE_AREA_SIZE),
            0)
      << "VwSetData wrote beyond the SaveArea";
}

}  // namespace
