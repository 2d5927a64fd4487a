// The host side of the fuzz targets: output routines that check, on every
// call the module makes, the rules a host relies on, and abort with a message
// on the first violation. Also the byte source that turns the front of a fuzz
// input into the scenario's choices.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "textreader/textreader.h"

namespace fuzzhost {

[[noreturn]] void Die(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)         \
  do {                                     \
    if (!(condition)) fuzzhost::Die(__VA_ARGS__); \
  } while (0)

// Takes values from the front of the fuzz input; once it is used up every
// value is 0, so short inputs still choose a scenario.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Long() { return Word() | static_cast<uint32_t>(Word()) << 16; }
  template <typename T, size_t N>
  const T& Pick(const T (&choices)[N]) { return choices[Byte() % N]; }
  bool AtEnd() const { return used_ >= size_; }
  // What follows the scenario bytes: the document.
  std::vector<uint8_t> Rest() const {
    return used_ < size_ ? std::vector<uint8_t>(data_ + used_, data_ + size_)
                         : std::vector<uint8_t>{};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

// Which delivery loop runs, and so which limits its output obeys.
enum class Decoder { Utf8, Utf16, Ebcdic, SevenBit, CodePage };

// The decoder the read entry runs for a block as the open left it.
Decoder DecoderFor(const StreamState& state);
bool IsLineBased(Decoder decoder);

enum class Kind : uint8_t { Run, Special, Break, Switch };

// One delivered item; runs keep their codes, breaks their type.
struct Event {
  Kind kind;
  uint32_t value;  // charset, special code, break type, switch charset
  std::vector<uint16_t> codes;
  bool operator==(const Event& other) const {
    return kind == other.kind && value == other.value && codes == other.codes;
  }
};

// Prints both deliveries from their first difference and aborts.
[[noreturn]] void DieWithDifference(const char* what, const std::vector<Event>& expected,
                                    const std::vector<Event>& actual);

// Output routines that check every call. The host answers breaks through
// answerBreak; at the fourth BREAK_END of one read call it answers
// STATUS_STOP whatever answerBreak says, so every read call returns.
class CheckingHost {
 public:
  // Registers the eight routines the module calls, and a trap that aborts
  // in every other slot; sets the two host values.
  explicit CheckingHost(ProcBlock* block);
  CheckingHost(const CheckingHost&) = delete;
  CheckingHost& operator=(const CheckingHost&) = delete;

  // Call once the open has decided the decoder (or before driving one
  // directly): the limits to check depend on it.
  void Expect(Decoder decoder, bool formFeedAsZero);

  // Around every VwStreamRead (viaReadEntry) or direct decoder call: checks
  // the rules of a whole call, such as what may follow BREAK_END.
  void BeginCall(bool viaReadEntry);
  void EndCall();
  // VwStreamSection, checked.
  void Section();

  // Called at every break with its index in events; returns the answer.
  int32_t (*answerBreak)(void* context, uint16_t breakType, size_t breakIndex) = nullptr;
  void* answerContext = nullptr;
  // Called inside the break routine, before it answers (e.g. to record a
  // bookmark there).
  void (*atBreak)(void* context, size_t breakIndex) = nullptr;

  // Text events in order: runs, specials, breaks, charset switches.
  std::vector<Event> events;
  // Breaks delivered so far.
  size_t breaks = 0;
  // True once a BREAK_END has been delivered.
  bool sawEnd = false;
  // The reader position at each BREAK_PARAGRAPH: where the next paragraph
  // begins.
  std::vector<int64_t> paragraphEnds;
  // The end of the input stays the end: after a BREAK_END that did not stop,
  // only empty BREAK_END chunks may follow. Off while the host file is
  // expected to recover from a fault.
  bool endIsFinal = true;
  // The reader moved other than by reading (a return to a bookmark): the
  // next chunk need not begin after the previous one.
  void ForgetPosition() { lastBreakPosition_ = -1; }

 private:
  friend struct Routines;
  void OnRun(const uint16_t* codes, uint16_t count, uint32_t charset);
  void OnSpecial(uint16_t special);
  int32_t OnBreak(uint16_t type, uint32_t zero);
  void OnSwitch(uint32_t charset);
  void OnReadBegin(uint32_t one, uint32_t zero);
  void OnSetProperty(uint32_t property, uint32_t one, uint32_t zero1, uint32_t zero2);
  void OnSectionBegin(uint32_t a, uint32_t b, uint32_t c);
  void OnSectionFlags(uint32_t flags);
  void StartChunk();
  void CountItems(uint32_t items, uint32_t tabs);
  void CheckInCall(const char* what) const;

  ProcBlock* block_;
  Decoder decoder_ = Decoder::CodePage;
  bool formFeedAsZero_ = false;
  bool inRead_ = false;
  bool inSection_ = false;
  int sectionCalls_ = 0;
  bool expectReadBegin_ = false;
  bool deliveredThisCall_ = false;
  bool mustReturn_ = false;  // the last break stopped the call
  bool kanaOn_ = false;      // code-page decoder: inside ESC ( I
  size_t endsThisCall_ = 0;
  bool afterEnd_ = false;    // the last break was BREAK_END and did not stop
  int64_t lastBreakPosition_ = -1;
  // Per chunk.
  uint32_t chunkItems_ = 0;  // codes and specials
  uint32_t chunkTabs_ = 0;   // tabs (and, in EBCDIC, form feeds)
  bool chunkHasText_ = false;
};

// Byte offset where the next chunk begins, as the block's reader stands.
int64_t ReaderPositionOf(const ProcBlock* block);

}  // namespace fuzzhost
