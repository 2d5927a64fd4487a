// Block allocation, output routine registration and the SaveArea copies.
#include "boundary/proc_block.h"

#include <string.h>

#include "boundary/host_services.h"

using namespace textreader;

extern "C" {

ProcBlock* VwAllocProc(void) {
  SYSNativeHandle handle = SYSNativeAlloc(PROC_BLOCK_SIZE);
  if (handle == 0) return nullptr;
  void* memory = SYSNativeLock(handle);
  if (memory == nullptr) {
    // A handle whose memory cannot be reached is of no use: give it back and
    // report the allocation as failed rather than hand out a null block.
    SYSNativeFree(handle);
    return nullptr;
  }
  memset(memory, 0, PROC_BLOCK_SIZE);
  ProcBlock* block = static_cast<ProcBlock*>(memory);
  block->nativeHandle = handle;
  return block;
}

void VwFreeProc(ProcBlock* block) {
  SYSNativeHandle handle = block->nativeHandle;
  if (handle == 0) return;
  SYSNativeUnlock(handle);
  SYSNativeFree(handle);
}

void VwSetSoRtn(uint16_t routineId, VwRoutine routine, ProcBlock* block) {
  if (routine == nullptr) routine = SODummy;
  int slot = SlotIndexForRoutine(routineId);
  if (slot < 0) return;
  block->routines[slot] = routine;
}

void VwSetUser(void* hostData1, void* hostData2, ProcBlock* block) {
  block->hostData1 = hostData1;
  block->hostData2 = hostData2;
}

void VwLocalUp(uint64_t value, uint64_t* destination, ProcBlock* block) {
  *destination = value;
  for (int slot = 0; slot < OUTPUT_ROUTINE_SLOTS; ++slot) {
    if (slot == UNOWNED_SLOT_A || slot == UNOWNED_SLOT_B) continue;
    block->routines[slot] = SODummy;
  }
}

void VwLocalDown(uint64_t value, uint64_t* destination) { *destination = value; }

void VwGetData(void* buffer, ProcBlock* block) {
  memcpy(buffer, &block->state, SAVE_AREA_SIZE);
}

void VwSetData(void* buffer, ProcBlock* block) {
  memcpy(&block->state, buffer, SAVE_AREA_SIZE);
}

void SODummy(void) {}

}  // extern "C"
