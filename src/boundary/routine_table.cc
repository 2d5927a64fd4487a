// VwGetRtns: fills the host's table of entry points, as far as the host's
// interface version reaches. Entries beyond it keep what the host put there.
#include <stdint.h>

#include "textreader/textreader.h"

namespace {

// The host versions from which each group of entries is written.
constexpr uint16_t FIRST_VERSION_WITH_DO_SPECIAL = 19;
constexpr uint16_t FIRST_VERSION_WITH_ENTRIES_19_TO_22 = 23;
constexpr uint16_t FIRST_VERSION_WITH_ENTRIES_23_TO_33 = 30;

template <size_t N>
void ClearEntries(void* (&entries)[N]) {
  for (void*& entry : entries) entry = nullptr;
}

}  // namespace

extern "C" void VwGetRtns(ModuleRoutineTable* table, uint16_t hostVersion) {
  ClearEntries(table->reserved34);
  if (hostVersion == 0) return;

  table->streamOpen = VwStreamOpen;
  table->streamSection = VwStreamSection;
  table->streamRead = VwStreamRead;
  table->streamTell = VwStreamTell;
  table->streamSeek = VwStreamSeek;
  table->getInfo = VwGetInfo;
  table->getData = VwGetData;
  table->setData = VwSetData;
  table->localUp = VwLocalUp;
  table->localDown = VwLocalDown;
  table->allocProc = VwAllocProc;
  table->freeProc = VwFreeProc;
  table->setUser = VwSetUser;
  table->setSoRtn = VwSetSoRtn;
  table->streamClose = VwStreamClose;
  ClearEntries(table->reserved15);
  table->streamReadRecord = VwStreamReadRecord;
  if (hostVersion < FIRST_VERSION_WITH_DO_SPECIAL) return;

  table->doSpecial = VwDoSpecial;
  if (hostVersion < FIRST_VERSION_WITH_ENTRIES_19_TO_22) return;

  ClearEntries(table->reserved19);
  if (hostVersion < FIRST_VERSION_WITH_ENTRIES_23_TO_33) return;

  ClearEntries(table->reserved23);
}
