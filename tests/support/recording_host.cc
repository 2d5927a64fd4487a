/*
 * Turns the module's output calls into a list of events that tests compare and print. The
 * constructor registers static routines in the block together with the recorder's own address;
 * each routine gets the recorder back through Self and appends one event. Break calls also pass
 * through answerBreak, whose result goes back to the module and decides whether it reads on.
 * Delivery, AllCodes and CarriesAtBreaks are views computed from the same list, which grows until
 * it is cleared.
 */
#include "support/recording_host.h"

#include <iomanip>

namespace testhost {

namespace {

// The second host value every call must bring back unchanged.
int hostDataMarker;

const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::TextRun: return "TextRun";
    case EventKind::Special: return "Special";
    case EventKind::Break: return "Break";
    case EventKind::SectionBegin: return "SectionBegin";
    case EventKind::SectionFlags: return "SectionFlags";
    case EventKind::ReadBegin: return "ReadBegin";
    case EventKind::CharsetSwitch: return "CharsetSwitch";
    case EventKind::SetProperty: return "SetProperty";
  }
  return "?";
}

// Routines of different signatures share one slot type. The cast only stores the address: the call
// must be made through the routine's real signature, so each routine has to match its slot's
// parameters exactly.
template <typename Routine>
VwRoutine AsRoutine(Routine routine) {
  return reinterpret_cast<VwRoutine>(routine);
}

}  // namespace

// Leaving out answer and carryChar lets a delivery that was stopped at every break equal one that
// was stopped only at the end.
bool Event::operator==(const Event& other) const {
  return kind == other.kind && value == other.value && codes == other.codes &&
         args[0] == other.args[0] && args[1] == other.args[1] && args[2] == other.args[2];
}

// A run of "A" and a tab with charset 0x4e4 prints as "TextRun(0x4e4, 2 codes: 0041 0009)". The
// number base and fill character stick to the stream, so each part sets the base it needs and the
// last line restores both for the caller.
std::ostream& operator<<(std::ostream& out, const Event& event) {
  out << KindName(event.kind) << "(0x" << std::hex << event.value;
  if (event.kind == EventKind::TextRun) {
    out << ", " << std::dec << event.codes.size() << " codes:";
    size_t shown = 0;
    for (uint16_t code : event.codes) {
      // The size printed before is the full one; only the codes are cut off after 24.
      if (++shown > 24) {
        out << " ...";
        break;
      }
      out << " " << std::hex << std::setw(4) << std::setfill('0') << code;
    }
  }
  if (event.args[0] || event.args[1] || event.args[2]) {
    out << std::hex << ", args 0x" << event.args[0] << " 0x" << event.args[1] << " 0x"
        << event.args[2];
  }
  if (event.kind == EventKind::Break) {
    out << std::dec << ", answer " << event.answer << std::hex << ", carry 0x" << event.carryChar;
  }
  return out << std::dec << std::setfill(' ') << ")";
}

std::ostream& operator<<(std::ostream& out, const std::vector<Event>& events) {
  out << events.size() << " events\n";
  for (const Event& event : events) out << "  " << event << "\n";
  return out;
}

Event Run(std::vector<uint16_t> codes, uint32_t charset) {
  Event event{EventKind::TextRun, charset};
  event.codes = std::move(codes);
  return event;
}

Event Run(const char* ascii, uint32_t charset) {
  std::vector<uint16_t> codes;
  // Plain char may be signed; without the cast a byte such as 0xE9 would widen to 0xFFE9.
  for (const char* c = ascii; *c; ++c) codes.push_back(static_cast<uint8_t>(*c));
  return Run(std::move(codes), charset);
}

Event Special(uint16_t code) { return Event{EventKind::Special, code}; }
Event Break(uint16_t type) { return Event{EventKind::Break, type}; }
Event Switch(uint32_t charset) { return Event{EventKind::CharsetSwitch, charset}; }

Event ReadBegin() {
  Event event{EventKind::ReadBegin, 0};
  event.args[0] = 1;
  return event;
}

Event RightToLeft() {
  Event event{EventKind::SetProperty, PROPERTY_RIGHT_TO_LEFT};
  event.args[0] = 1;
  return event;
}

// Fits answerBreak as it stands, so a test can assign it directly.
int32_t StopAtEveryBreak(uint16_t) { return STATUS_STOP; }

RecordingHost::RecordingHost(ProcBlock* block) : block_(block) {
  answerBreak = [](uint16_t type) { return type == BREAK_END ? STATUS_STOP : 0; };
  uint64_t unused = 0;
  VwLocalUp(0, &unused, block);
  VwSetSoRtn(ROUTINE_TEXT_RUN, AsRoutine(&OnTextRun), block);
  VwSetSoRtn(ROUTINE_SPECIAL_CHAR, AsRoutine(&OnSpecial), block);
  VwSetSoRtn(ROUTINE_BREAK, AsRoutine(&OnBreak), block);
  VwSetSoRtn(ROUTINE_SECTION_BEGIN, AsRoutine(&OnSectionBegin), block);
  VwSetSoRtn(ROUTINE_SECTION_FLAGS, AsRoutine(&OnSectionFlags), block);
  VwSetSoRtn(ROUTINE_READ_BEGIN, AsRoutine(&OnReadBegin), block);
  VwSetSoRtn(ROUTINE_CHARSET_SWITCH, AsRoutine(&OnCharsetSwitch), block);
  VwSetSoRtn(ROUTINE_SET_PROPERTY, AsRoutine(&OnSetProperty), block);
  // The block now holds this object's address, so the recorder must stay alive for as long as the
  // module can call its routines. The marker counts by its address alone; its value is not used.
  VwSetUser(this, &hostDataMarker, block);
}

RecordingHost* RecordingHost::Self(void* hostData1, void* hostData2) {
  RecordingHost* self = static_cast<RecordingHost*>(hostData1);
  // A wrong second value only clears the flag and recording goes on, so a test has to check
  // hostDataIntact itself.
  if (hostData2 != &hostDataMarker) self->hostDataIntact = false;
  return self;
}

void RecordingHost::OnTextRun(const uint16_t* codes, uint16_t count, uint32_t charset,
                              void* h1, void* h2) {
  Event event{EventKind::TextRun, charset};
  // The codes are copied, so the event does not depend on the caller's buffer after the call.
  event.codes.assign(codes, codes + count);
  Self(h1, h2)->events.push_back(std::move(event));
}

void RecordingHost::OnSpecial(uint16_t special, void* h1, void* h2) {
  Self(h1, h2)->events.push_back(Event{EventKind::Special, special});
}

// The carry is read before answerBreak runs, so it shows the block as the module left it. The
// event is appended after the answer is known, so an answerBreak that looks at events does not
// find the current break there yet. An empty answerBreak would throw.
int32_t RecordingHost::OnBreak(uint16_t type, uint32_t zero, void* h1, void* h2) {
  RecordingHost* self = Self(h1, h2);
  Event event{EventKind::Break, type};
  event.args[0] = zero;
  event.carryChar = self->block_->state.carryChar;
  event.answer = self->answerBreak(type);
  self->events.push_back(event);
  return event.answer;
}

void RecordingHost::OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, void* h1, void* h2) {
  Event event{EventKind::SectionBegin, 0};
  event.args[0] = a;
  event.args[1] = b;
  event.args[2] = c;
  Self(h1, h2)->events.push_back(event);
}

void RecordingHost::OnSectionFlags(uint32_t flags, void* h1, void* h2) {
  Self(h1, h2)->events.push_back(Event{EventKind::SectionFlags, flags});
}

void RecordingHost::OnReadBegin(uint32_t a, uint32_t b, void* h1, void* h2) {
  Event event{EventKind::ReadBegin, 0};
  event.args[0] = a;
  event.args[1] = b;
  Self(h1, h2)->events.push_back(event);
}

void RecordingHost::OnCharsetSwitch(uint32_t charset, void* h1, void* h2) {
  Self(h1, h2)->events.push_back(Event{EventKind::CharsetSwitch, charset});
}

void RecordingHost::OnSetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c,
                                  void* h1, void* h2) {
  Event event{EventKind::SetProperty, property};
  event.args[0] = a;
  event.args[1] = b;
  event.args[2] = c;
  Self(h1, h2)->events.push_back(event);
}

// Keeps the order but drops section, read-begin and property events, so an index into this list is
// not an index into events. StreamSession::Save stores a length of this list.
std::vector<Event> RecordingHost::Delivery() const {
  std::vector<Event> delivery;
  for (const Event& event : events) {
    if (event.kind == EventKind::TextRun || event.kind == EventKind::Special ||
        event.kind == EventKind::Break || event.kind == EventKind::CharsetSwitch) {
      delivery.push_back(event);
    }
  }
  return delivery;
}

// Joins the runs without their limits or charsets, so text cut into different runs gives the same
// result.
std::vector<uint16_t> RecordingHost::AllCodes() const {
  std::vector<uint16_t> codes;
  for (const Event& event : events) {
    if (event.kind == EventKind::TextRun) {
      codes.insert(codes.end(), event.codes.begin(), event.codes.end());
    }
  }
  return codes;
}

std::vector<uint16_t> RecordingHost::CarriesAtBreaks() const {
  std::vector<uint16_t> carries;
  for (const Event& event : events) {
    if (event.kind == EventKind::Break) carries.push_back(event.carryChar);
  }
  return carries;
}

}  // namespace testhost
