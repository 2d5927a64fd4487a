/*
 * Turns each form feed into exactly one call to a host output routine.
 */
#include "boundary/output_calls.h"

#include "boundary/host_services.h"

namespace textreader {

void EmitFormFeed(ProcBlock* block) {
  uint32_t flags = 0;
  uint32_t size = sizeof flags;
  // A failed query gives the page break, whatever it left in flags.
  if (UTGetGlobalOption(OPTION_FORM_FEED_FLAGS, &flags, &size) == 0 &&
      (flags & FORM_FEED_AS_ZERO) != 0) {
    const uint16_t zero = 0;
    EmitTextRun(block, &zero, 1, block->state.charset);
  } else {
    EmitSpecialChar(block, SPECIAL_PAGE_BREAK);
  }
}

}  // namespace textreader
