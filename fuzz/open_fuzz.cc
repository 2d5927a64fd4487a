// Whole documents through the host interface: open, section and reads, the
// way a host drives the module. The front of the input chooses the scenario
// (file type, the host's charset knowledge, the read buffer and form-feed
// options, how the host answers breaks, a bookmark to record and return to,
// and the faults of the host's file object); the rest is the document.
//
// Each document is read up to its first BREAK_END several times: once as
// the reference (one read call, no faults), once with the scenario's pacing
// and faults, and, when the scenario records a bookmark, again from it.
// Besides the rules the checking host applies to every call:
// - the paced read delivers exactly the reference's events;
// - with a failing read, what came before the failure is the reference's
//   beginning (up to the last two items, which the cut may change);
// - a return to the bookmark, after the host file has recovered, delivers
//   exactly the reference's events that followed the bookmark.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz_host.h"
#include "support/memory_file.h"
#include "texthost.h"
#include "textreader/textreader.h"

using fuzzhost::CheckingHost;
using fuzzhost::Event;
using fuzzhost::InputBytes;
using fuzzhost::Kind;

namespace {

constexpr uint16_t FILE_TYPES[] = {4000, 1184, 4003, 4025, 1377, 1170, 4093, 0, 65535};

constexpr uint32_t CHARSETS[] = {
    0,           CHARSET_UTF8,      CHARSET_UTF16, CHARSET_UTF16_BE, CHARSET_UTF16_LE,
    CHARSET_EUC_JP, CHARSET_SHIFT_JIS, CHARSET_GB, CHARSET_KOREAN, CHARSET_BIG5,
    CHARSET_DBCS_800B, CHARSET_JIS, CHARSET_JIS_KANA, CHARSET_7BIT, CHARSET_RTL_7BIT,
    0x40250100,  0x44020100,        0x41F40100,    0x14E70100,       0x14E80100,
    0x12C40100,  0x14E40100,        0xFFFFFFFF,
};

constexpr uint32_t READ_BUFFER_KB[] = {1, 1, 2, 3, 4, 64, 0};
constexpr uint32_t FORM_FEED_VALUES[] = {FORM_FEED_AS_ZERO, 0x1FF, 0xFFFFFFFF, 0};
constexpr uint32_t SHORT_READS[] = {1, 2, 3, 5, 100, 1000};
// Break answers a host may give: only those whose low 16 bits are 1 stop.
constexpr int32_t ANSWERS[] = {0, STATUS_STOP, 2, 0x101, 0x10001, -1, 0x7FFF0001, 0};

enum class Pacing : uint8_t { OneCall, StopAtEveryBreak, RandomAnswers, StopEveryNth };

struct Scenario {
  uint16_t fileType = 0;
  bool withInfo = false;
  uint32_t sourceCharset = 0;
  uint32_t emittedCharset = 0;
  bool bufferOptionSet = false;
  uint32_t bufferKb = 0;
  bool formFeedOptionSet = false;
  uint32_t formFeedValue = 0;
  Pacing pacing = Pacing::OneCall;
  uint32_t seed = 0;
  int saveAt = -1;  // -1 none, 0 before the first read, k + 1 at break k
  uint32_t returnAfter = 0;  // breaks between the bookmark and the return
  bool failTell = false;
  bool no64Bit = false;
  uint32_t maxReadSize = 0;
  bool failRead = false;
  uint32_t failReadAt = 0;
};

Scenario ReadScenario(InputBytes& input) {
  Scenario scenario;
  scenario.fileType = input.Pick(FILE_TYPES);
  const uint8_t info = input.Byte();
  scenario.withInfo = (info & 1) != 0;
  scenario.sourceCharset = input.Pick(CHARSETS);
  scenario.emittedCharset = input.Pick(CHARSETS);
  if (info & 2) scenario.sourceCharset = input.Long();
  const uint8_t options = input.Byte();
  scenario.bufferOptionSet = (options & 1) != 0;
  scenario.bufferKb = READ_BUFFER_KB[(options >> 1) % 7];
  scenario.formFeedOptionSet = (options & 0x10) != 0;
  scenario.formFeedValue = FORM_FEED_VALUES[(options >> 5) % 4];
  const uint8_t pacing = input.Byte();
  scenario.pacing = static_cast<Pacing>(pacing & 3);
  scenario.seed = (pacing >> 2) | static_cast<uint32_t>(input.Byte()) << 6;
  const uint8_t bookmark = input.Byte();
  scenario.saveAt = bookmark == 0 ? -1 : bookmark - 1;
  scenario.returnAfter = input.Byte() % 8;
  const uint8_t faults = input.Byte();
  scenario.failTell = (faults & 1) != 0;
  scenario.no64Bit = (faults & 2) != 0;
  if (faults & 4) scenario.maxReadSize = SHORT_READS[(faults >> 4) % 6];
  scenario.failRead = (faults & 8) != 0;
  scenario.failReadAt = input.Word();
  return scenario;
}

bool FormFeedAsZero(const Scenario& scenario) {
  return scenario.formFeedOptionSet && (scenario.formFeedValue & FORM_FEED_AS_ZERO) != 0;
}

void ApplyOptions(const Scenario& scenario) {
  if (scenario.bufferOptionSet) {
    texthost::SetOption(OPTION_READ_BUFFER_KB, scenario.bufferKb);
  } else {
    texthost::ClearOption(OPTION_READ_BUFFER_KB);
  }
  if (scenario.formFeedOptionSet) {
    texthost::SetOption(OPTION_FORM_FEED_FLAGS, scenario.formFeedValue);
  } else {
    texthost::ClearOption(OPTION_FORM_FEED_FLAGS);
  }
}

// How one reading of the document goes.
struct Plan {
  bool paced = false;     // the scenario's answers, else one call per document
  bool faults = false;    // the scenario's file faults
  bool bookmark = false;  // record and return to the scenario's bookmark
};

// What the open decided.
struct Decision {
  int32_t position = 0;
  uint16_t modeFlags = 0;
  uint32_t dbcsCharset = 0;
  int16_t crlfFolding = 0;
  uint32_t charset = 0;
  bool operator==(const Decision&) const = default;
};

struct Outcome {
  int32_t openResult = 0;
  Decision decision;
  std::vector<Event> events;   // up to and including the first BREAK_END
  bool saved = false;
  size_t savedAfter = 0;       // events delivered when the bookmark was recorded
  bool returned = false;
  size_t returnedAt = 0;       // events delivered before the return
  bool breakAfterSave = false; // a non-end break followed the bookmark before the return
};

class DocumentReading {
 public:
  DocumentReading(const Scenario& scenario, const std::vector<uint8_t>& document, Plan plan)
      : scenario_(scenario), plan_(plan), file_(document) {}

  Outcome Run() {
    const size_t liveHandles = texthost::LiveHandleCount();
    ProcBlock* block = VwAllocProc();
    FUZZ_CHECK(block != nullptr, "VwAllocProc failed");
    block_ = block;
    {
      CheckingHost host(block);
      host_ = &host;
      host.answerBreak = &Answer;
      host.atBreak = &AtBreak;
      host.answerContext = this;
      Open();
      if (outcome_.openResult == 0) {
        host.Section();
        if (plan_.bookmark && scenario_.saveAt == 0) Save();
        ReadToEnd();
        FUZZ_CHECK(VwStreamClose(nullptr, block) == file_.host(),
                   "VwStreamClose returned another file object");
      }
      host_ = nullptr;
    }
    VwFreeProc(block);
    FUZZ_CHECK(texthost::LiveHandleCount() == liveHandles, "a memory handle was not freed");
    return outcome_;
  }

 private:
  void Open() {
    if (plan_.faults) {
      file_.failTell = scenario_.failTell;
      file_.no64Bit = scenario_.no64Bit;
      file_.maxReadSize = scenario_.maxReadSize;
      if (scenario_.failRead) file_.failReadAt = scenario_.failReadAt;
    }
    OpenInfo info{};
    info.sourceCharset = scenario_.sourceCharset;
    info.emittedCharset = scenario_.emittedCharset;
    outcome_.openResult = VwStreamOpen(file_.host(), scenario_.fileType, nullptr,
                                       scenario_.withInfo ? &info : nullptr, block_);
    FUZZ_CHECK(outcome_.openResult == 0 || outcome_.openResult == OPEN_NO_DATA,
               "VwStreamOpen returned %d", outcome_.openResult);
    if (outcome_.openResult != 0) {
      FUZZ_CHECK(file_.data.empty() || plan_.faults, "a readable document was refused");
      return;
    }
    FUZZ_CHECK(!file_.data.empty(), "an empty document was opened");
    const StreamState& state = block_->state;
    FUZZ_CHECK(state.modeFlags == 0 || state.modeFlags == (MODE_UTF16 | MODE_BIG_ENDIAN) ||
                   state.modeFlags == MODE_UTF16 || state.modeFlags == MODE_EBCDIC,
               "modeFlags 0x%x after the open", state.modeFlags);
    FUZZ_CHECK(state.position == 0 || state.position == 2 || state.position == 3,
               "position %d after the open", state.position);
    FUZZ_CHECK(state.carryChar == 0 && state.lineFlags == 0 && state.jisShift == 0,
               "decoder fields not reset by the open");
    FUZZ_CHECK(state.reader != nullptr && state.lineReader == state.reader,
               "reader fields after the open");
    FUZZ_CHECK(fuzzhost::ReaderPositionOf(block_) == state.position,
               "the reader does not stand at the recorded position after the open");
    decoder_ = fuzzhost::DecoderFor(state);
    outcome_.decision = Decision{state.position, state.modeFlags, state.dbcsCharset,
                                 state.crlfFolding, state.charset};
    if (scenario_.withInfo) {
      const bool utf = decoder_ == fuzzhost::Decoder::Utf8 || decoder_ == fuzzhost::Decoder::Utf16;
      FUZZ_CHECK(info.emittedCharset == (utf ? CHARSET_UTF16 : state.charset),
                 "OpenInfo reports 0x%x for charset 0x%x", info.emittedCharset, state.charset);
    } else {
      FUZZ_CHECK(state.modeFlags == 0 && state.dbcsCharset == 0 && state.charset == 0,
                 "an open without OpenInfo decided an encoding");
    }
    host_->Expect(decoder_, FormFeedAsZero(scenario_));
  }

  void ReadToEnd() {
    // Every call delivers at least one break, and every break but BREAK_END
    // consumes input, so this bound is never reached by a working module.
    const size_t maxCalls = 4 * file_.data.size() + 64;
    size_t calls = 0;
    while (true) {
      host_->endIsFinal = true;
      host_->BeginCall(true);
      FUZZ_CHECK(VwStreamRead(nullptr, block_) == 0, "VwStreamRead did not return 0");
      host_->EndCall();
      FUZZ_CHECK(++calls <= maxCalls, "no end after %zu read calls", calls);
      if (returnNow_) {
        Return();
        continue;
      }
      if (host_->sawEnd) {
        if (saved_ && !outcome_.returned) {
          Return();
          continue;
        }
        break;
      }
    }
    // Before and after the return, each up to its first BREAK_END.
    const std::vector<Event>& events = host_->events;
    const size_t split = outcome_.returned ? outcome_.returnedAt : events.size();
    outcome_.events = Truncated(events, 0, split);
    outcome_.returnedAt = outcome_.events.size();
    const std::vector<Event> again = Truncated(events, split, events.size());
    outcome_.events.insert(outcome_.events.end(), again.begin(), again.end());
  }

  static std::vector<Event> Truncated(const std::vector<Event>& events, size_t from,
                                      size_t to) {
    std::vector<Event> kept;
    for (size_t i = from; i < to; ++i) {
      kept.push_back(events[i]);
      if (events[i].kind == Kind::Break && events[i].value == BREAK_END) break;
    }
    return kept;
  }

  void Save() {
    FUZZ_CHECK(VwStreamTell(nullptr, block_) == 0, "VwStreamTell did not return 0");
    FUZZ_CHECK(block_->state.position == fuzzhost::ReaderPositionOf(block_),
               "VwStreamTell recorded %d, the reader stands at %lld", block_->state.position,
               static_cast<long long>(fuzzhost::ReaderPositionOf(block_)));
    VwGetData(savedArea_, block_);
    saved_ = true;
    outcome_.saved = true;
    outcome_.savedAfter = host_->events.size();
    breaksAtSave_ = host_->breaks;
  }

  // The host file has recovered; back to the bookmark.
  void Return() {
    returnNow_ = false;
    outcome_.returned = true;
    outcome_.returnedAt = host_->events.size();
    file_.failReadAt = -1;
    VwSetData(savedArea_, block_);
    FUZZ_CHECK(VwStreamSeek(nullptr, block_) == 0, "VwStreamSeek failed on a sound host");
    host_->ForgetPosition();
    host_->sawEnd = false;
    // Later breaks are counted from the return; no second return.
    saved_ = false;
  }

  static void AtBreak(void* context, size_t breakIndex) {
    auto* self = static_cast<DocumentReading*>(context);
    if (!self->plan_.bookmark || self->outcome_.returned) return;
    const size_t breakNumber = self->host_->breaks - 1;
    const Event& event = self->host_->events[breakIndex];
    if (event.value == BREAK_END) return;  // nothing follows the end to compare
    if (self->saved_) self->outcome_.breakAfterSave = true;
    if (!self->saved_ && !self->host_->sawEnd && self->scenario_.saveAt > 0 &&
        breakNumber == static_cast<size_t>(self->scenario_.saveAt - 1)) {
      self->Save();
      self->outcome_.breakAfterSave = false;
    }
  }

  static int32_t Answer(void* context, uint16_t breakType, size_t) {
    auto* self = static_cast<DocumentReading*>(context);
    // The return to the bookmark comes once the read call has returned.
    if (self->saved_ && !self->outcome_.returned &&
        self->host_->breaks >= self->breaksAtSave_ + self->scenario_.returnAfter) {
      self->returnNow_ = true;
      return STATUS_STOP;
    }
    if (!self->plan_.paced) return breakType == BREAK_END ? STATUS_STOP : 0;
    switch (self->scenario_.pacing) {
      case Pacing::OneCall:
        return breakType == BREAK_END ? STATUS_STOP : 0;
      case Pacing::StopAtEveryBreak:
        return STATUS_STOP;
      case Pacing::RandomAnswers: {
        uint32_t& x = self->random_;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return ANSWERS[x % 8];
      }
      case Pacing::StopEveryNth:
        return self->host_->breaks % (self->scenario_.seed % 7 + 2) == 0 ? STATUS_STOP : 0;
    }
    return 0;
  }

  const Scenario& scenario_;
  Plan plan_;
  testhost::MemoryFile file_;
  ProcBlock* block_ = nullptr;
  CheckingHost* host_ = nullptr;
  fuzzhost::Decoder decoder_ = fuzzhost::Decoder::CodePage;
  Outcome outcome_;
  uint8_t savedArea_[SAVE_AREA_SIZE] = {};
  bool saved_ = false;
  bool returnNow_ = false;
  size_t breaksAtSave_ = 0;
  uint32_t random_ = scenario_.seed | 1;
};

// The delivery as a sequence of items: each code with its charset, each
// special, switch and break; run boundaries do not count.
struct Item {
  Kind kind;
  uint32_t value;
  uint16_t code;
  bool operator==(const Item& other) const {
    return kind == other.kind && value == other.value && code == other.code;
  }
};

std::vector<Item> Items(const std::vector<Event>& events, size_t from, size_t to) {
  std::vector<Item> items;
  for (size_t i = from; i < to && i < events.size(); ++i) {
    const Event& event = events[i];
    if (event.kind == Kind::Run) {
      for (uint16_t code : event.codes) items.push_back(Item{Kind::Run, event.value, code});
    } else {
      items.push_back(Item{event.kind, event.value, 0});
    }
  }
  return items;
}

void CheckBookmark(const Outcome& reference, const Outcome& reading, const char* what) {
  if (!reading.saved || !reading.returned) return;
  // The reference's events after the bookmark's break, up to its first end.
  std::vector<Event> expected(reference.events.begin() +
                                  static_cast<ptrdiff_t>(std::min(reading.savedAfter,
                                                                  reference.events.size())),
                              reference.events.end());
  std::vector<Event> again(reading.events.begin() + static_cast<ptrdiff_t>(reading.returnedAt),
                           reading.events.end());
  if (again != expected) fuzzhost::DieWithDifference(what, expected, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  const Scenario scenario = ReadScenario(input);
  const std::vector<uint8_t> document = input.Rest();
  ApplyOptions(scenario);

  const Outcome reference = DocumentReading(scenario, document, Plan{}).Run();
  if (reference.openResult != 0) return 0;

  // Pacing, short reads, a failing tell and a 32-bit host change nothing
  // in what is delivered.
  Scenario sound = scenario;
  sound.failRead = false;
  const Outcome paced = DocumentReading(sound, document, Plan{true, true, true}).Run();
  FUZZ_CHECK(paced.openResult == 0, "the paced open failed");
  FUZZ_CHECK(paced.decision == reference.decision,
             "short reads, a failing tell or a 32-bit host changed the open's decision");
  {
    const size_t end = paced.saved && paced.returned ? paced.returnedAt : paced.events.size();
    std::vector<Event> before(paced.events.begin(),
                              paced.events.begin() + static_cast<ptrdiff_t>(end));
    std::vector<Event> expected(
        reference.events.begin(),
        reference.events.begin() +
            static_cast<ptrdiff_t>(std::min(before.size(), reference.events.size())));
    if (before != expected) {
      fuzzhost::DieWithDifference("the paced read differs from one call", expected, before);
    }
    CheckBookmark(reference, paced, "the return to the bookmark differs");
  }

  if (!scenario.failRead) return 0;
  const Outcome faulty = DocumentReading(scenario, document, Plan{true, true, true}).Run();
  // A failure among the first bytes may change what the open decides; then
  // there is nothing to compare.
  if (faulty.openResult != 0 || !(faulty.decision == reference.decision)) return 0;
  const size_t end = faulty.saved && faulty.returned ? faulty.returnedAt : faulty.events.size();
  std::vector<Item> before = Items(faulty.events, 0, end);
  if (!before.empty() && before.back().kind == Kind::Break && before.back().value == BREAK_END) {
    before.pop_back();
  }
  const std::vector<Item> full = Items(reference.events, 0, reference.events.size());
  const size_t compared = before.size() > 2 ? before.size() - 2 : 0;
  FUZZ_CHECK(compared <= full.size() &&
                 std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(compared),
                            full.begin()),
             "what came before the failing read is not the beginning of the document's text");
  if (faulty.breakAfterSave || faulty.savedAfter == 0) {
    CheckBookmark(reference, faulty, "the return to the bookmark after a failed read differs");
  }
  return 0;
}
