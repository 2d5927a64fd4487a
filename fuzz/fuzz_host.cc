/*
 * Plays the host for a decoder under test and stops the process at the first call that breaks a
 * host rule. The constructor puts a handler or a trap into the output slots of a block; the
 * handlers find the host through currentHost and pass each call to its On method, which checks it
 * against the state of the running call and chunk. Runs, specials, switches and breaks are also
 * recorded as events, so that two decodes can be compared. Expect chooses the rules, and BeginCall
 * and EndCall must bracket each decoder call.
 */
#include "fuzz_host.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <utility>

#include "input/byte_reader.h"

namespace fuzzhost {

namespace {

// The second host value, which every output call must bring back.
int hostDataMarker;
// The host of the block being read; the fuzz targets read one block at a time.
CheckingHost* currentHost = nullptr;

// Must agree with the registrations in the CheckingHost constructor: an identifier listed here but
// not registered there would get neither a handler nor a trap.
constexpr uint16_t ROUTINE_IDS_CALLED[] = {
    ROUTINE_TEXT_RUN,   ROUTINE_SPECIAL_CHAR,   ROUTINE_BREAK,         ROUTINE_SECTION_BEGIN,
    ROUTINE_SECTION_FLAGS, ROUTINE_READ_BEGIN, ROUTINE_CHARSET_SWITCH, ROUTINE_SET_PROPERTY,
};

bool IsCalledRoutine(int id) {
  for (uint16_t called : ROUTINE_IDS_CALLED) {
    if (called == id) return true;
  }
  return false;
}

// One trap per routine identifier, so the message names the slot.
template <int Id>
void Trap() {
  Die("the module called output routine %d, which it has no use for", Id);
}

// Turns a run-time id into one of the compile-time Trap functions: the fold visits the whole pack
// and replaces routine only where Ids equals id. An id outside the pack gives nullptr.
template <int... Ids>
constexpr VwRoutine TrapFor(int id, std::integer_sequence<int, Ids...>) {
  VwRoutine routine = nullptr;
  ((routine = (Ids == id ? &Trap<Ids> : routine)), ...);
  return routine;
}

// The sequence runs from 0 to 148, which covers the constructor's loop from 1 to 148. Raise both
// bounds together, or the new slots are registered with nullptr.
VwRoutine TrapRoutine(int id) {
  return TrapFor(id, std::make_integer_sequence<int, 149>{});
}

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Run: return "run";
    case Kind::Special: return "special";
    case Kind::Break: return "break";
    case Kind::Switch: return "switch";
  }
  return "?";
}

// The value is the charset of a run or a switch, the special's code, or the break type. At most 16
// codes of a run are shown, though the count printed is the full one.
void PrintEvent(const Event& event) {
  fprintf(stderr, "  %s 0x%x", KindName(event.kind), event.value);
  if (event.kind == Kind::Run) {
    fprintf(stderr, " (%zu codes:", event.codes.size());
    for (size_t i = 0; i < event.codes.size() && i < 16; ++i) {
      fprintf(stderr, " %04x", event.codes[i]);
    }
    fprintf(stderr, event.codes.size() > 16 ? " ...)" : ")");
  }
  fprintf(stderr, "\n");
}

}  // namespace

// Ends in abort rather than an error return, so the fuzzer takes the broken rule for a crash and
// keeps the input. Callers may rely on it not returning.
void Die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "\n*** host rule broken: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  abort();
}

// When one list is the beginning of the other, the first difference is the length of the shorter
// one.
void DieWithDifference(const char* what, const std::vector<Event>& expected,
                       const std::vector<Event>& actual) {
  size_t first = 0;
  while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) {
    ++first;
  }
  fprintf(stderr, "\n%s: %zu expected events, %zu delivered, first difference at %zu\n", what,
          expected.size(), actual.size(), first);
  // Shows up to two events before the difference and four from it on: a difference at 10 prints
  // events 8 to 13. The test keeps the unsigned subtraction from wrapping when the difference is
  // at 0 or 1.
  size_t from = first > 2 ? first - 2 : 0;
  fprintf(stderr, "expected:\n");
  for (size_t i = from; i < expected.size() && i < first + 4; ++i) PrintEvent(expected[i]);
  fprintf(stderr, "delivered:\n");
  for (size_t i = from; i < actual.size() && i < first + 4; ++i) PrintEvent(actual[i]);
  Die("%s", what);
}

// The mode flags win over the charset, and UTF-16 over EBCDIC, so the order of the tests matters.
// A charset that no test names, 0 included, goes to the code-page decoder.
Decoder DecoderFor(const StreamState& state) {
  if (state.modeFlags & MODE_UTF16) return Decoder::Utf16;
  if (state.modeFlags & MODE_EBCDIC) return Decoder::Ebcdic;
  if (state.charset == CHARSET_7BIT || state.charset == CHARSET_RTL_7BIT) {
    return Decoder::SevenBit;
  }
  if (state.charset == CHARSET_UTF8) return Decoder::Utf8;
  return Decoder::CodePage;
}

// These decoders have to return after BREAK_END whatever the host answers, which OnBreak enforces;
// DecodeOnce also compares their paragraph breaks with the line splitter's.
bool IsLineBased(Decoder decoder) {
  return decoder == Decoder::SevenBit || decoder == Decoder::CodePage;
}

int64_t ReaderPositionOf(const ProcBlock* block) {
  return textreader::ReaderPosition(block->state.reader);
}

// The eight routines, with the exact shapes the module calls them with.
struct Routines {
  // Comparing with currentHost also catches a call made for a block whose host is not the one in
  // use, which is why BeginCall and Section set currentHost again.
  static CheckingHost* Self(void* hostData1, void* hostData2) {
    FUZZ_CHECK(currentHost != nullptr && hostData1 == currentHost,
               "hostData1 arrived as %p, not as registered", hostData1);
    FUZZ_CHECK(hostData2 == &hostDataMarker, "hostData2 arrived as %p, not as registered",
               hostData2);
    return currentHost;
  }
  static void TextRun(const uint16_t* codes, uint16_t count, uint32_t charset, void* h1,
                      void* h2) {
    Self(h1, h2)->OnRun(codes, count, charset);
  }
  static void SpecialChar(uint16_t special, void* h1, void* h2) {
    Self(h1, h2)->OnSpecial(special);
  }
  static int32_t Break(uint16_t type, uint32_t zero, void* h1, void* h2) {
    return Self(h1, h2)->OnBreak(type, zero);
  }
  static void SectionBegin(uint32_t a, uint32_t b, uint32_t c, void* h1, void* h2) {
    Self(h1, h2)->OnSectionBegin(a, b, c);
  }
  static void SectionFlags(uint32_t flags, void* h1, void* h2) {
    Self(h1, h2)->OnSectionFlags(flags);
  }
  static void ReadBegin(uint32_t one, uint32_t zero, void* h1, void* h2) {
    Self(h1, h2)->OnReadBegin(one, zero);
  }
  static void CharsetSwitch(uint32_t charset, void* h1, void* h2) {
    Self(h1, h2)->OnSwitch(charset);
  }
  static void SetProperty(uint32_t property, uint32_t one, uint32_t zero1, uint32_t zero2,
                          void* h1, void* h2) {
    Self(h1, h2)->OnSetProperty(property, one, zero1, zero2);
  }
};

// The cast drops the signature, so the compiler cannot tell whether a handler fits its slot. The
// shapes in Routines have to be kept in step with the module's calls by hand.
template <typename Routine>
VwRoutine AsRoutine(Routine routine) {
  return reinterpret_cast<VwRoutine>(routine);
}

// The block keeps the address of this object as its first host value, so the host must stay where
// it is for as long as the block is read.
CheckingHost::CheckingHost(ProcBlock* block) : block_(block) {
  for (int id = 1; id <= 148; ++id) {
    if (!IsCalledRoutine(id)) VwSetSoRtn(static_cast<uint16_t>(id), TrapRoutine(id), block);
  }
  VwSetSoRtn(ROUTINE_TEXT_RUN, AsRoutine(&Routines::TextRun), block);
  VwSetSoRtn(ROUTINE_SPECIAL_CHAR, AsRoutine(&Routines::SpecialChar), block);
  VwSetSoRtn(ROUTINE_BREAK, AsRoutine(&Routines::Break), block);
  VwSetSoRtn(ROUTINE_SECTION_BEGIN, AsRoutine(&Routines::SectionBegin), block);
  VwSetSoRtn(ROUTINE_SECTION_FLAGS, AsRoutine(&Routines::SectionFlags), block);
  VwSetSoRtn(ROUTINE_READ_BEGIN, AsRoutine(&Routines::ReadBegin), block);
  VwSetSoRtn(ROUTINE_CHARSET_SWITCH, AsRoutine(&Routines::CharsetSwitch), block);
  VwSetSoRtn(ROUTINE_SET_PROPERTY, AsRoutine(&Routines::SetProperty), block);
  VwSetUser(this, &hostDataMarker, block);
  currentHost = this;
}

// To be called before decoding: the chunk limits, the allowed codes and the form of a form feed
// all depend on these two values.
void CheckingHost::Expect(Decoder decoder, bool formFeedAsZero) {
  decoder_ = decoder;
  formFeedAsZero_ = formFeedAsZero;
}

// With viaReadEntry set, ROUTINE_READ_BEGIN has to arrive before any output; a decoder driven
// directly makes no such call. The state of the call is cleared here, but lastBreakPosition_ is
// kept from one call to the next.
void CheckingHost::BeginCall(bool viaReadEntry) {
  FUZZ_CHECK(!inRead_ && !inSection_, "nested call");
  currentHost = this;
  inRead_ = true;
  expectReadBegin_ = viaReadEntry;
  deliveredThisCall_ = false;
  mustReturn_ = false;
  endsThisCall_ = 0;
  afterEnd_ = false;
  StartChunk();
  // A decoder must resume exactly where its last break left the reader. Before the first call the
  // position is negative, and the reader's starting point is taken, so that the first break too
  // can be checked for progress.
  if (lastBreakPosition_ >= 0) {
    FUZZ_CHECK(ReaderPositionOf(block_) == lastBreakPosition_,
               "the reader moved between two calls from %lld to %lld",
               static_cast<long long>(lastBreakPosition_),
               static_cast<long long>(ReaderPositionOf(block_)));
  } else {
    lastBreakPosition_ = ReaderPositionOf(block_);
  }
}

// mustReturn_ reflects the latest break, so this catches a decoder that gives up by itself
// although the host told it to go on.
void CheckingHost::EndCall() {
  FUZZ_CHECK(!expectReadBegin_, "a read call made no ROUTINE_READ_BEGIN");
  FUZZ_CHECK(mustReturn_,
             "the decoder returned without STATUS_STOP (or, line decoders, BREAK_END)");
  inRead_ = false;
}

// sectionCalls_ serves as the step counter: OnSectionBegin accepts only step 0 and OnSectionFlags
// only step 1, so a total of 2 proves both calls came, in that order.
void CheckingHost::Section() {
  FUZZ_CHECK(!inRead_ && !inSection_, "nested call");
  currentHost = this;
  inSection_ = true;
  sectionCalls_ = 0;
  FUZZ_CHECK(VwStreamSection(nullptr, block_) == 0, "VwStreamSection did not return 0");
  FUZZ_CHECK(sectionCalls_ == 2, "VwStreamSection made %d of its two calls", sectionCalls_);
  inSection_ = false;
}

void CheckingHost::CheckInCall(const char* what) const {
  FUZZ_CHECK(inRead_, "%s outside a read call", what);
  FUZZ_CHECK(!expectReadBegin_, "%s before ROUTINE_READ_BEGIN", what);
  FUZZ_CHECK(!mustReturn_, "%s after the decoder should have returned", what);
}

// A chunk is what lies between two breaks. Katakana does not outlast it: after a break the decoder
// has to switch again before a run tagged CHARSET_JIS_KANA.
void CheckingHost::StartChunk() {
  chunkTabs_ = 0;
  chunkItems_ = 0;
  chunkHasText_ = false;
  kanaOn_ = false;
}

// Limits are tested at each addition, not at the break, so an overfull chunk is caught by the call
// that overfills it. For a UTF decoder, 2000 codes followed by 48 pass, and followed by 49 fail.
void CheckingHost::CountItems(uint32_t items, uint32_t tabs) {
  chunkItems_ += items;
  chunkTabs_ += tabs;
  switch (decoder_) {
    case Decoder::Utf8:
    case Decoder::Utf16:
      FUZZ_CHECK(chunkItems_ <= 2048, "a UTF chunk holds %u characters", chunkItems_);
      FUZZ_CHECK(chunkTabs_ <= 11, "a UTF chunk holds %u tabs", chunkTabs_);
      break;
    case Decoder::Ebcdic:
      FUZZ_CHECK(chunkItems_ <= 1023, "an EBCDIC chunk holds %u characters", chunkItems_);
      FUZZ_CHECK(chunkTabs_ <= 11, "an EBCDIC chunk holds %u tabs and form feeds", chunkTabs_);
      break;
    case Decoder::SevenBit:
    case Decoder::CodePage:
      // Every byte of a line piece yields at most one code or special.
      FUZZ_CHECK(chunkItems_ <= 1022, "a line piece yields %u codes and specials", chunkItems_);
      break;
  }
}

void CheckingHost::OnRun(const uint16_t* codes, uint16_t count, uint32_t charset) {
  CheckInCall("a text run");
  FUZZ_CHECK(count >= 1 && count <= 2048, "a text run of %u codes", count);
  // Within one call, output may follow a BREAK_END that the host did not stop at, unless
  // endIsFinal says the input is over.
  FUZZ_CHECK(!(afterEnd_ && endIsFinal), "text after BREAK_END at the end of the input");
  deliveredThisCall_ = true;
  chunkHasText_ = true;
  const uint32_t documentCharset = block_->state.charset;
  // A form feed delivered as a zero code: one code 0 in the document's charset.
  const bool formFeedRun = count == 1 && codes[0] == 0 && decoder_ != Decoder::Utf8 &&
                           decoder_ != Decoder::Utf16;
  // Such a run skips the range checks below, which would refuse code 0; inside a longer run a zero
  // still fails them.
  if (formFeedRun) {
    FUZZ_CHECK(formFeedAsZero_, "a code 0 from a decoder that only yields it for form feeds");
    FUZZ_CHECK(charset == documentCharset, "a form feed's zero code tagged 0x%x", charset);
  }
  switch (decoder_) {
    case Decoder::Utf8:
    case Decoder::Utf16:
      FUZZ_CHECK(charset == CHARSET_UTF16, "a UTF run tagged 0x%x", charset);
      // Both decoders deliver well-formed UTF-16: every surrogate in a pair,
      // and every pair in one run.
      for (uint16_t i = 0; i < count; ++i) {
        FUZZ_CHECK(codes[i] != 0xFEFF, "a byte-order mark delivered as text");
        FUZZ_CHECK(decoder_ != Decoder::Utf16 || codes[i] < 0xFDD0 || codes[i] > 0xFDEF,
                   "non-character %04x delivered", codes[i]);
        if (IsHighSurrogate(codes[i])) {
          FUZZ_CHECK(i + 1 < count && IsLowSurrogate(codes[i + 1]),
                     "a high surrogate without its low one in the same run");
          // Steps over the low half just checked; otherwise the next pass would take it for a lone
          // one. D83D DE00 passes as one step, while DE00 D83D fails at its first unit.
          ++i;
        } else {
          FUZZ_CHECK(!IsLowSurrogate(codes[i]), "a lone low surrogate delivered");
        }
      }
      CountItems(count, 0);
      break;
    case Decoder::Ebcdic:
      FUZZ_CHECK(charset == documentCharset, "an EBCDIC run tagged 0x%x", charset);
      for (uint16_t i = 0; i < count && !formFeedRun; ++i) {
        FUZZ_CHECK(codes[i] >= 0x40 && codes[i] <= 0xFE, "EBCDIC code %04x delivered",
                   codes[i]);
      }
      // In EBCDIC a form feed uses up one of the 11 tabs whether it comes as a zero code or as a
      // page break; OnSpecial counts the latter.
      CountItems(count, formFeedRun ? 1 : 0);
      break;
    case Decoder::SevenBit:
      FUZZ_CHECK(charset == documentCharset, "a 7-bit run tagged 0x%x", charset);
      for (uint16_t i = 0; i < count && !formFeedRun; ++i) {
        FUZZ_CHECK(codes[i] >= 0x20 && codes[i] <= 0x7E, "7-bit code %04x delivered", codes[i]);
      }
      CountItems(count, 0);
      break;
    case Decoder::CodePage:
      // A form feed's zero code keeps the document's charset even while katakana is on, so it is
      // exempt from the tag expected here.
      if (!formFeedRun && documentCharset != CHARSET_JIS_KANA) {
        FUZZ_CHECK(charset == (kanaOn_ ? CHARSET_JIS_KANA : documentCharset),
                   "a code-page run tagged 0x%x (katakana %s)", charset,
                   kanaOn_ ? "on" : "off");
      }
      for (uint16_t i = 0; i < count && !formFeedRun; ++i) {
        FUZZ_CHECK(codes[i] != 0, "a code 0 that is no form feed");
      }
      CountItems(count, 0);
      break;
  }
  // The codes are copied, so the recorded event does not depend on the module's buffer after this
  // call.
  Event event{Kind::Run, charset, std::vector<uint16_t>(codes, codes + count)};
  events.push_back(std::move(event));
}

void CheckingHost::OnSpecial(uint16_t special) {
  CheckInCall("a special character");
  FUZZ_CHECK(!(afterEnd_ && endIsFinal), "a special character after BREAK_END");
  deliveredThisCall_ = true;
  chunkHasText_ = true;
  const bool utf = decoder_ == Decoder::Utf8 || decoder_ == Decoder::Utf16;
  if (utf) {
    FUZZ_CHECK(special == SPECIAL_TAB || special == SPECIAL_LINE_BREAK,
               "special %u from a UTF decoder", special);
  } else {
    FUZZ_CHECK(special == SPECIAL_TAB || special == SPECIAL_PAGE_BREAK,
               "special %u from a byte decoder", special);
    FUZZ_CHECK(!(special == SPECIAL_PAGE_BREAK && formFeedAsZero_),
               "a page break although form feeds are to be zero codes");
  }
  const bool countsAsTab =
      special == SPECIAL_TAB || (decoder_ == Decoder::Ebcdic && special == SPECIAL_PAGE_BREAK);
  CountItems(1, countsAsTab ? 1 : 0);
  events.push_back(Event{Kind::Special, special, {}});
}

// A switch is recorded as an event but adds no item to the chunk. Switching back is accepted only
// while katakana is on, so one made after a break, which turns it off, needs a new switch to
// katakana first.
void CheckingHost::OnSwitch(uint32_t charset) {
  CheckInCall("a charset switch");
  FUZZ_CHECK(decoder_ == Decoder::CodePage, "a charset switch outside the code-page decoder");
  const uint32_t documentCharset = block_->state.charset;
  if (charset == CHARSET_JIS_KANA) {
    kanaOn_ = true;
  } else {
    FUZZ_CHECK(charset == documentCharset, "a switch to 0x%x", charset);
    FUZZ_CHECK(kanaOn_ || documentCharset == CHARSET_JIS_KANA,
               "a switch back to the document's charset outside katakana");
    kanaOn_ = false;
  }
  deliveredThisCall_ = true;
  events.push_back(Event{Kind::Switch, charset, {}});
}

// The checks come first, against the totals of the chunk that ends here; then the break is
// recorded, the host is asked, and its answer decides whether the decoder has to return.
int32_t CheckingHost::OnBreak(uint16_t type, uint32_t zero) {
  CheckInCall("a break");
  FUZZ_CHECK(zero == 0, "a break's second argument is %u", zero);
  FUZZ_CHECK(type == BREAK_PARAGRAPH || type == BREAK_END || type == BREAK_CHUNK,
             "break type %u", type);
  if (afterEnd_ && endIsFinal) {
    FUZZ_CHECK(type == BREAK_END && !chunkHasText_,
               "after BREAK_END at the end of the input came a break %u%s", type,
               chunkHasText_ ? " with text" : "");
  }
  // A chunk break is legitimate only when the chunk is full, by characters or by tabs. The
  // line-based decoders have no such minimum here.
  if (type == BREAK_CHUNK) {
    switch (decoder_) {
      // At 2046 or 2047 characters a surrogate pair that does not fit ends the chunk.
      case Decoder::Utf8:
      case Decoder::Utf16:
        FUZZ_CHECK(chunkTabs_ == 11 || chunkItems_ >= 2046,
                   "BREAK_CHUNK after %u characters and %u tabs", chunkItems_, chunkTabs_);
        break;
      case Decoder::Ebcdic:
        FUZZ_CHECK(chunkTabs_ == 11 || chunkItems_ == 1023,
                   "BREAK_CHUNK after %u characters and %u tabs", chunkItems_, chunkTabs_);
        break;
      case Decoder::SevenBit:
      case Decoder::CodePage:
        break;
    }
  }
  const int64_t position = ReaderPositionOf(block_);
  // Paragraph and chunk breaks must consume input, which rules out endless loops. BREAK_END may
  // stand still: after a paragraph break at 10, an end at 10 passes, but a chunk break at 10
  // fails.
  if (lastBreakPosition_ >= 0) {
    if (type == BREAK_END) {
      FUZZ_CHECK(position >= lastBreakPosition_, "BREAK_END behind the previous break");
    } else {
      FUZZ_CHECK(position > lastBreakPosition_,
                 "break %u at %lld consumed nothing since the previous break", type,
                 static_cast<long long>(position));
    }
  }
  lastBreakPosition_ = position;
  if (type == BREAK_PARAGRAPH) paragraphEnds.push_back(position);

  // Taken before the push, so the index handed to the callbacks is that of this break, which is
  // already in events when they run.
  const size_t index = events.size();
  events.push_back(Event{Kind::Break, type, {}});
  // Counted before the host is asked, because a pacing host divides this number: with a pacing of
  // 3 it stops at breaks 3, 6 and so on.
  ++breaks;
  deliveredThisCall_ = true;
  if (type == BREAK_END) {
    ++endsThisCall_;
    sawEnd = true;
  }
  if (atBreak != nullptr) atBreak(answerContext, index);
  // Without an answerBreak callback the host reads on through all breaks and stops at BREAK_END.
  int32_t answer = answerBreak != nullptr ? answerBreak(answerContext, type, index)
                                          : (type == BREAK_END ? STATUS_STOP : 0);
  // A host that never stops could be sent BREAK_END without limit, so the fourth one in a call is
  // answered with a stop regardless.
  if (type == BREAK_END && endsThisCall_ >= 4) answer = STATUS_STOP;
  // Only the low 16 bits of the answer count, so a value with other bits set above them still
  // stops the decoder.
  const bool stops = static_cast<uint16_t>(answer) == STATUS_STOP;
  mustReturn_ = stops || (type == BREAK_END && IsLineBased(decoder_));
  afterEnd_ = type == BREAK_END && !stops;
  // Has to follow the checks above, which need the old chunk's totals.
  StartChunk();
  return answer;
}

// Clearing the flag admits the output calls that CheckInCall has held back, and makes a second
// ROUTINE_READ_BEGIN in the same call fail.
void CheckingHost::OnReadBegin(uint32_t one, uint32_t zero) {
  FUZZ_CHECK(inRead_ && expectReadBegin_, "ROUTINE_READ_BEGIN out of place");
  FUZZ_CHECK(one == 1 && zero == 0, "ROUTINE_READ_BEGIN with %u, %u", one, zero);
  expectReadBegin_ = false;
}

// Has to come before the first run, special, switch or break of the call. It is not recorded as an
// event, so comparing two event lists does not show whether it was made.
void CheckingHost::OnSetProperty(uint32_t property, uint32_t one, uint32_t zero1,
                                 uint32_t zero2) {
  CheckInCall("ROUTINE_SET_PROPERTY");
  FUZZ_CHECK(!deliveredThisCall_, "ROUTINE_SET_PROPERTY after text");
  FUZZ_CHECK(property == PROPERTY_RIGHT_TO_LEFT && one == 1 && zero1 == 0 && zero2 == 0,
             "ROUTINE_SET_PROPERTY with %u, %u, %u, %u", property, one, zero1, zero2);
  FUZZ_CHECK(decoder_ != Decoder::Ebcdic, "an EBCDIC document marked right to left");
}

void CheckingHost::OnSectionBegin(uint32_t a, uint32_t b, uint32_t c) {
  FUZZ_CHECK(inSection_ && sectionCalls_ == 0, "ROUTINE_SECTION_BEGIN out of place");
  FUZZ_CHECK(a == 0 && b == 0 && c == 0, "ROUTINE_SECTION_BEGIN with %u, %u, %u", a, b, c);
  ++sectionCalls_;
}

// Accepted only as the second call of a section, once OnSectionBegin has moved the counter to 1.
void CheckingHost::OnSectionFlags(uint32_t flags) {
  FUZZ_CHECK(inSection_ && sectionCalls_ == 1, "ROUTINE_SECTION_FLAGS out of place");
  FUZZ_CHECK(flags == SECTION_FLAGS_VALUE, "ROUTINE_SECTION_FLAGS with 0x%x", flags);
  ++sectionCalls_;
}

}  // namespace fuzzhost
