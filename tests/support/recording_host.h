// Output routines that record every call the module makes as an Event, so a
// test can compare the whole delivery with a table of expected events. A
// failing comparison prints both lists readably.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <vector>

#include "textreader/textreader.h"

namespace testhost {

enum class EventKind {
  TextRun,        // codes, value = charset
  Special,        // value = special code
  Break,          // value = break type, answer = the host's answer
  SectionBegin,   // args
  SectionFlags,   // value = flags
  ReadBegin,      // args
  CharsetSwitch,  // value = charset
  SetProperty,    // value = property, args = the three constants
};

struct Event {
  Event(EventKind eventKind, uint32_t eventValue = 0) : kind(eventKind), value(eventValue) {}

  EventKind kind;
  uint32_t value = 0;
  std::vector<uint16_t> codes;
  uint32_t args[3] = {0, 0, 0};
  int32_t answer = 0;
  uint16_t carryChar = 0;  // Break: the block's carryChar at the call (not compared)

  bool operator==(const Event& other) const;
};

std::ostream& operator<<(std::ostream& out, const Event& event);
std::ostream& operator<<(std::ostream& out, const std::vector<Event>& events);

// Event builders for expected-event tables. Break answers are not compared
// by ==, so expected breaks need no answer.
Event Run(std::vector<uint16_t> codes, uint32_t charset);
Event Run(const char* ascii, uint32_t charset);  // one code per byte
Event Special(uint16_t code);
Event Break(uint16_t type);
Event Switch(uint32_t charset);
Event ReadBegin();
Event RightToLeft();

// Registers the eight routines the module calls in a block (after VwLocalUp,
// so every other slot holds SODummy) and records their calls.
class RecordingHost {
 public:
  explicit RecordingHost(ProcBlock* block);
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // The host's answer to a break; by default STATUS_STOP at BREAK_END and 0
  // otherwise, so one VwStreamRead call delivers the whole document.
  std::function<int32_t(uint16_t breakType)> answerBreak;

  std::vector<Event> events;
  // False once any call arrived with host values other than the registered ones.
  bool hostDataIntact = true;

  // Only the text runs, specials, charset switches and breaks.
  std::vector<Event> Delivery() const;
  // The codes of all text runs, in order.
  std::vector<uint16_t> AllCodes() const;
  // The block's carryChar at each break call, in order.
  std::vector<uint16_t> CarriesAtBreaks() const;
  void Clear() { events.clear(); }

 private:
  const ProcBlock* block_;
  static RecordingHost* Self(void* hostData1, void* hostData2);
  static void OnTextRun(const uint16_t* codes, uint16_t count, uint32_t charset, void* h1,
                        void* h2);
  static void OnSpecial(uint16_t special, void* h1, void* h2);
  static int32_t OnBreak(uint16_t type, uint32_t zero, void* h1, void* h2);
  static void OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, void* h1, void* h2);
  static void OnSectionFlags(uint32_t flags, void* h1, void* h2);
  static void OnReadBegin(uint32_t a, uint32_t b, void* h1, void* h2);
  static void OnCharsetSwitch(uint32_t charset, void* h1, void* h2);
  static void OnSetProperty(uint32_t property, uint32_t a, uint32_t b, uint32_t c, void* h1,
                            void* h2);
};

// Answers STATUS_STOP at every break.
int32_t StopAtEveryBreak(uint16_t breakType);

}  // namespace testhost
