/*
 * Feeds a document held in memory through a dynamically loaded module and collects what the module
 * calls back with. LoadModule fills the routine table that both delivery functions need. They
 * share DeliverWith, which registers output routines, opens a stream over a MemoryHostFile and
 * keeps asking for reads until a callback has noted the end. The state that links the two sides is
 * hostData1: a TallyHost when counting, a Recording when keeping the calls. ReplayRecording later
 * sends a Recording through the counting routines with no module involved.
 */
#include "module_host.h"

#include <dlfcn.h>
#include <string.h>

#include "texthost.h"

namespace bench {

namespace {

// A HostFile over bytes in memory; the operations table comes first, as the
// module expects, and the host's data follows it.
struct MemoryHostFile {
  HostFile ops;
  const uint8_t* data;
  int64_t size;
  int64_t position;
  HostReading reading;

  // The cast back from the table's address holds because ops is the first member; a field placed
  // before it would break every operation below.
  static MemoryHostFile* Of(HostFile* file) { return reinterpret_cast<MemoryHostFile*>(file); }

  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got) {
    MemoryHostFile* self = Of(file);
    // Seeking past the end is allowed, so this can be zero or negative, and the read then yields 0
    // bytes. With size 100, position 90 and wanted 64, 10 bytes are copied and position becomes
    // 100. A short count is how the end shows, as the status is 0 either way.
    const int64_t available = self->size - self->position;
    const uint32_t count =
        available <= 0 ? 0 : (available < wanted ? static_cast<uint32_t>(available) : wanted);
    memcpy(destination, self->data + self->position, count);
    self->position += count;
    // Runs after position has moved, so it covers the block following the one just copied.
    if (self->reading == HostReading::ReadAhead) self->PrefetchNext(wanted);
    *got = count;
    return 0;
  }
  // Starts the next block of up to wanted bytes on its way into the cache,
  // a line of 64 bytes at a time, while the module decodes this one.
  void PrefetchNext(uint32_t wanted) const {
    // At or past the end this is not positive and the loop does nothing. With 100 bytes left and
    // 4096 wanted, lines at offsets 0 and 64 are fetched.
    const int64_t rest = size - position;
    const int64_t ahead = rest < wanted ? rest : wanted;
    for (int64_t i = 0; i < ahead; i += 64) __builtin_prefetch(data + position + i);
  }
  static int32_t SeekTo(MemoryHostFile* self, int32_t origin, int64_t offset) {
    // Origin 2 counts from the end, so size 100 with offset -10 gives 90; other origins take
    // offset as absolute. A negative target is refused and leaves position as it was.
    const int64_t target = origin == 2 ? self->size + offset : offset;
    if (target < 0) return 1;
    self->position = target;
    return 0;
  }
  static int32_t Seek(HostFile* file, int32_t origin, int32_t offset) {
    // An absolute offset is reread as unsigned, which lets 32 bits reach just under 4 GiB:
    // -2147483648 becomes 2147483648. From the end the sign must survive, since it points
    // backwards.
    return SeekTo(Of(file), origin,
                  origin == 2 ? offset : static_cast<int64_t>(static_cast<uint32_t>(offset)));
  }
  // Keeps the low 32 bits, so positions from 4 GiB up come back whole through Tell64 alone.
  static int32_t Tell(HostFile* file, uint32_t* position) {
    *position = static_cast<uint32_t>(Of(file)->position);
    return 0;
  }
  static int32_t GetInfo(HostFile*, int32_t query, void*) {
    return query == FILE_QUERY_64BIT ? 0 : 1;  // no base file behind this one
  }
  static int32_t Seek64(HostFile* file, int32_t origin, int64_t offset) {
    return SeekTo(Of(file), origin, offset);
  }
  static int32_t Tell64(HostFile* file, int64_t* position) {
    *position = Of(file)->position;
    return 0;
  }

  // The table is filled by position, so this order must follow HostFile's members; null marks the
  // operations not provided. The bytes are not copied and must outlive the object.
  MemoryHostFile(const uint8_t* bytes, size_t length, HostReading howRead)
      : ops{nullptr, &Read, nullptr, &Seek, &Tell, &GetInfo, nullptr, &Seek64, &Tell64},
        data(bytes),
        size(static_cast<int64_t>(length)),
        position(0),
        reading(howRead) {}
};

TallyHost* ContextOf(void* hostData1) { return static_cast<TallyHost*>(hostData1); }

void OnTextRun(const uint16_t* codes, uint16_t count, uint32_t, void* hostData1, void*) {
  DeliveryTally* tally = ContextOf(hostData1)->tally;
  tally->codeSum.Touch(codes, count);
  tally->codes += count;
}
void OnSpecial(uint16_t special, void* hostData1, void*) {
  (void)special;
  ++ContextOf(hostData1)->tally->specials;
}
// The end asks for a stop whatever the pacing and sets the flag DeliverDocument's loop waits for.
// A paragraph break counts in both breaks and paragraphs.
int32_t OnBreak(uint16_t breakType, uint32_t, void* hostData1, void*) {
  TallyHost* context = ContextOf(hostData1);
  ++context->tally->breaks;
  if (breakType == BREAK_PARAGRAPH) ++context->tally->paragraphs;
  if (breakType == BREAK_END) {
    context->tally->ended = true;
    return STATUS_STOP;
  }
  return context->pacing == HostPacing::StopAtEveryBreak ? STATUS_STOP : 0;
}
// Named after the full parameter count, the two host pointers included.
void OnIgnoredFive(uint32_t, uint32_t, uint32_t, void*, void*) {}
void OnIgnoredThree(uint32_t, void*, void*) {}
void OnIgnoredFour(uint32_t, uint32_t, void*, void*) {}
void OnIgnoredSix(uint32_t, uint32_t, uint32_t, uint32_t, void*, void*) {}

template <typename Routine>
VwRoutine AsRoutine(Routine routine) {
  // The cast drops the signature, so the compiler cannot check that a routine fits the id it is
  // registered under; the pairs in DeliverWith must be matched by hand.
  return reinterpret_cast<VwRoutine>(routine);
}

// The recording host: hostData1 is the Recording.
Recording* RecordingOf(void* hostData1) { return static_cast<Recording*>(hostData1); }

void RecordTextRun(const uint16_t* codes, uint16_t count, uint32_t charset, void* hostData1,
                   void*) {
  Recording* recording = RecordingOf(hostData1);
  // The offset is the size before the units are appended: runs of 5 and 3 units get offsets 0 and
  // 5. An index stays valid when the vector reallocates, where a pointer would not.
  recording->calls.push_back(RecordedCall{static_cast<uint32_t>(recording->units.size()), count,
                                          RecordedCall::TextRun});
  recording->units.insert(recording->units.end(), codes, codes + count);
  recording->charset = charset;
}
void RecordSpecial(uint16_t special, void* hostData1, void*) {
  RecordingOf(hostData1)->calls.push_back(RecordedCall{0, special, RecordedCall::Special});
}
int32_t RecordBreak(uint16_t breakType, uint32_t, void* hostData1, void*) {
  RecordingOf(hostData1)->calls.push_back(RecordedCall{0, breakType, RecordedCall::Break});
  return breakType == BREAK_END ? STATUS_STOP : 0;
}

// Opens data, reads it to the end (a read call per stop, until the end is
// reported by ended()) and closes it. False when the module refused it.
template <typename Ended>
bool DeliverWith(const LoadedModule& module, const uint8_t* data, size_t size, uint32_t charset,
                 uint32_t bufferKiB, HostReading reading, const TallyRoutines& output,
                 void* hostData1, Ended ended, uint64_t* readCalls) {
  const ModuleRoutineTable& r = module.routines;
  // The option is set outside the block and not restored afterwards, so 0 has to clear what an
  // earlier delivery chose.
  if (bufferKiB == 0) {
    texthost::ClearOption(OPTION_READ_BUFFER_KB);
  } else {
    texthost::SetOption(OPTION_READ_BUFFER_KB, bufferKiB);
  }
  ProcBlock* block = r.allocProc();
  if (block == nullptr) return false;
  uint64_t unused = 0;
  r.localUp(0, &unused, block);
  r.setSoRtn(ROUTINE_TEXT_RUN, AsRoutine(output.textRun), block);
  r.setSoRtn(ROUTINE_SPECIAL_CHAR, AsRoutine(output.special), block);
  r.setSoRtn(ROUTINE_BREAK, AsRoutine(output.breakRoutine), block);
  r.setSoRtn(ROUTINE_SECTION_BEGIN, AsRoutine(&OnIgnoredFive), block);
  r.setSoRtn(ROUTINE_SECTION_FLAGS, AsRoutine(&OnIgnoredThree), block);
  r.setSoRtn(ROUTINE_READ_BEGIN, AsRoutine(&OnIgnoredFour), block);
  r.setSoRtn(ROUTINE_CHARSET_SWITCH, AsRoutine(&OnIgnoredThree), block);
  r.setSoRtn(ROUTINE_SET_PROPERTY, AsRoutine(&OnIgnoredSix), block);
  // This pointer comes back as hostData1 in the output routines, so its type must be the one they
  // cast to.
  r.setUser(hostData1, nullptr, block);

  MemoryHostFile file(data, size, reading);
  OpenInfo info{0, 0, charset};
  bool delivered = false;
  if (r.streamOpen(&file.ops, 0, nullptr, &info, block) == 0) {
    r.streamSection(nullptr, block);
    // The end is learned from state the break routine writes during streamRead, not from what
    // streamRead returns.
    while (!ended()) {
      r.streamRead(nullptr, block);
      ++*readCalls;
    }
    r.streamClose(nullptr, block);
    delivered = true;
  }
  // Reached on a refused open too, where there is no stream to close but the block still has to be
  // released.
  r.freeProc(block);
  return delivered;
}

}  // namespace

const TallyRoutines& TheTallyRoutines() {
  static const TallyRoutines routines{&OnTextRun, &OnSpecial, &OnBreak};
  return routines;
}

bool LoadModule(const char* path, LoadedModule* module, std::string* error) {
  // RTLD_NOW resolves the module's functions here, so a missing symbol fails with a message
  // instead of in the middle of a delivery.
  module->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module->library == nullptr) {
    *error = dlerror();
    return false;
  }
  auto getRoutines =
      reinterpret_cast<void (*)(ModuleRoutineTable*, uint16_t)>(dlsym(module->library, "VwGetRtns"));
  if (getRoutines == nullptr) {
    *error = std::string(path) + " has no VwGetRtns";
    return false;
  }
  getRoutines(&module->routines, 30);
  const ModuleRoutineTable& r = module->routines;
  // LoadedModule starts with a zeroed table, so in a fresh one an entry left unfilled reads as
  // null.
  if (r.allocProc == nullptr || r.streamOpen == nullptr || r.streamRead == nullptr ||
      r.streamSection == nullptr || r.streamClose == nullptr || r.setSoRtn == nullptr) {
    *error = std::string(path) + " lacks an entry point the benchmark needs";
    return false;
  }
  return true;
}

bool DeliverDocument(const LoadedModule& module, const uint8_t* data, size_t size,
                     uint32_t charset, uint32_t bufferKiB, HostPacing pacing,
                     DeliveryTally* tally, HostReading reading) {
  // Lives on this stack frame, which is enough because the block that refers to it is freed before
  // DeliverWith returns. The tally should be fresh: counts add up, and an ended already true would
  // skip the read loop.
  TallyHost host{tally, pacing};
  return DeliverWith(
      module, data, size, charset, bufferKiB, reading, {&OnTextRun, &OnSpecial, &OnBreak}, &host,
      [tally] { return tally->ended; }, &tally->readCalls);
}

bool RecordDocument(const LoadedModule& module, const uint8_t* data, size_t size,
                    uint32_t charset, uint32_t bufferKiB, Recording* recording) {
  recording->units.clear();
  // Needed for more than tidiness: an end break left from an earlier recording would satisfy the
  // test below before the first read.
  recording->calls.clear();
  recording->units.reserve(size);
  uint64_t readCalls = 0;
  return DeliverWith(
      module, data, size, charset, bufferKiB, HostReading::Plain, {&RecordTextRun, &RecordSpecial, &RecordBreak},
      recording,
      [recording] {
        // The kind is compared as well because value also holds run lengths and special codes,
        // which could equal BREAK_END.
        return !recording->calls.empty() && recording->calls.back().kind == RecordedCall::Break &&
               recording->calls.back().value == BREAK_END;
      },
      &readCalls);
}

void ReplayRecording(const Recording& recording, DeliveryTally* tally) {
  const TallyRoutines& routines = TheTallyRoutines();
  // Pacing has no effect here, since the status each break returns is dropped and the loop runs
  // through all recorded calls. The tally's readCalls stays untouched.
  TallyHost host{tally, HostPacing::StopAtEnd};
  const uint16_t* const units = recording.units.data();
  for (const RecordedCall& call : recording.calls) {
    switch (call.kind) {
      case RecordedCall::TextRun:
        // Each run is passed the one charset kept, that of the last run recorded.
        routines.textRun(units + call.offset, call.value, recording.charset, &host, nullptr);
        break;
      case RecordedCall::Special: routines.special(call.value, &host, nullptr); break;
      case RecordedCall::Break: routines.breakRoutine(call.value, 0, &host, nullptr); break;
    }
  }
}

}  // namespace bench
