// The calls the module makes into the host's output routines. Every call
// goes through the slot's current content and passes hostData1 and
// hostData2 last; this is the one place that does so.
#pragma once

#include <stdint.h>

#include "boundary/proc_block.h"
#include "textreader/textreader.h"

namespace textreader {

// Longest text run any decoder hands over in one call.
constexpr uint16_t MAX_RUN_CODES = 2048;

template <typename Routine>
inline Routine RoutineInSlot(const ProcBlock* block, uint32_t routineId) {
  return reinterpret_cast<Routine>(block->routines[SlotIndexForRoutine(routineId)]);
}

// count is 1 to MAX_RUN_CODES; the codes belong to the caller.
inline void EmitTextRun(ProcBlock* block, const uint16_t* codes, uint16_t count,
                        uint32_t charset) {
  RoutineInSlot<TextRunRoutine>(block, ROUTINE_TEXT_RUN)(codes, count, charset,
                                                         block->hostData1, block->hostData2);
}

inline void EmitSpecialChar(ProcBlock* block, uint16_t special) {
  RoutineInSlot<SpecialCharRoutine>(block, ROUTINE_SPECIAL_CHAR)(special, block->hostData1,
                                                                 block->hostData2);
}

// Delivers the codes gathered so far as one run, if there are any, and
// empties the gathering: a run never has a count of 0.
inline void FlushTextRun(ProcBlock* block, const uint16_t* codes, uint16_t* count,
                         uint32_t charset) {
  if (*count == 0) return;
  EmitTextRun(block, codes, *count, charset);
  *count = 0;
}

// Ends a chunk. True when the host answered STATUS_STOP (low 16 bits).
inline bool EmitBreak(ProcBlock* block, uint16_t breakType) {
  int32_t answer = RoutineInSlot<BreakRoutine>(block, ROUTINE_BREAK)(
      breakType, 0, block->hostData1, block->hostData2);
  return static_cast<uint16_t>(answer) == STATUS_STOP;
}

inline void EmitSectionBegin(ProcBlock* block) {
  RoutineInSlot<SectionBeginRoutine>(block, ROUTINE_SECTION_BEGIN)(
      0, 0, 0, block->hostData1, block->hostData2);
}

inline void EmitSectionFlags(ProcBlock* block) {
  RoutineInSlot<SectionFlagsRoutine>(block, ROUTINE_SECTION_FLAGS)(
      SECTION_FLAGS_VALUE, block->hostData1, block->hostData2);
}

inline void EmitReadBegin(ProcBlock* block) {
  RoutineInSlot<ReadBeginRoutine>(block, ROUTINE_READ_BEGIN)(1, 0, block->hostData1,
                                                             block->hostData2);
}

inline void EmitCharsetSwitch(ProcBlock* block, uint32_t charset) {
  RoutineInSlot<CharsetSwitchRoutine>(block, ROUTINE_CHARSET_SWITCH)(
      charset, block->hostData1, block->hostData2);
}

inline void EmitRightToLeft(ProcBlock* block) {
  RoutineInSlot<SetPropertyRoutine>(block, ROUTINE_SET_PROPERTY)(
      PROPERTY_RIGHT_TO_LEFT, 1, 0, 0, block->hostData1, block->hostData2);
}

// A form feed byte of the code-page, 7-bit and EBCDIC decoders: a page break,
// or a single code 0 in the document's charset when the host's form-feed
// option asks for it. The option is queried anew for every form feed.
void EmitFormFeed(ProcBlock* block);

}  // namespace textreader
