// What a host would build instead of the module to get the same output
// calls, run on the same bytes: glibc iconv(3) or ICU converting to UTF-16
// and a line delivery over the converted units; and the memory-widen
// baseline, the practical limit of any byte-to-16-bit delivery.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "module_host.h"

namespace bench {

enum class Peer { Icu, Iconv };

// What the line delivery makes of the units beside text, CR, LF, tab,
// U+2028 and U+2029, as the module's decoder for the document does.
struct LineRules {
  bool nextLineEndsParagraph;  // U+0085, which EBCDIC's new line converts to
  bool formFeedIsSpecial;      // a page break rather than text
};

// Converts data from the named charset (ICU's or iconv's name for it) to
// UTF-16 in blocks of 64 KiB and delivers the units through the host
// routines (TheTallyRoutines) into tally: a text run per stretch between
// line ends and specials, a paragraph break per line end (CR LF and LF CR
// are one), the specials, and BREAK_END. Aborts with a message when the
// converter is unavailable or fails.
void DeliverWithPeer(Peer peer, const char* from, const uint8_t* data, size_t size,
                     const LineRules& rules, DeliveryTally* tally);

// Reads each byte once, widens it to 16 bits into a 4 KiB buffer, and
// counts the line ends of each block with memchr.
uint64_t WidenBaseline(const uint8_t* data, size_t size);

}  // namespace bench
