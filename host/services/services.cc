// The host services the module imports: memory handles, the option store and
// the file type to charset map.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "texthost.h"
#include "textreader/textreader.h"

namespace {

// A handle is the slot index plus one in its low 32 bits and the slot's
// generation in its high 32 bits, so a freed handle never matches a later
// allocation in the same slot.
struct HandleSlot {
  // Block from malloc while the slot is in use, null once it is freed.
  void* memory = nullptr;
  // Raised by every allocation in the slot and left alone by a free, so a slot's first handle
  // carries 1.
  uint32_t generation = 0;
  bool inUse = false;
};

// An option's value held inline: only the first size bytes count, and longer input is cut to the
// 16 that fit.
struct OptionValue {
  uint8_t bytes[16] = {};
  uint32_t size = 0;
};

constexpr uint32_t EBCDIC_37 = 0x40250100;

// One mutex guards every field. ResetFileTypes and Find take no lock themselves: the exported
// functions call them with the mutex held, and locking it again there would deadlock.
struct HostState {
  std::mutex mutex;
  std::vector<HandleSlot> handles;
  // Indexes of slots not in use; the one freed last is reused first.
  std::vector<uint32_t> freeSlots;
  size_t liveHandles = 0;
  std::unordered_map<uint32_t, OptionValue> options;
  std::unordered_map<uint32_t, uint32_t> fileTypeCharsets;
  int failAllocations = 0;
  int failLocks = 0;

  HostState() { ResetFileTypes(); }

  // Assigns a whole new map, so entries added or changed through SetFileTypeCharset go too.
  void ResetFileTypes() {
    fileTypeCharsets = {
        {1184, EBCDIC_37},
        {4003, CHARSET_UTF16},
        {4025, CHARSET_UTF8},
    };
  }

  // Null for handle 0, an index past the end, a freed slot or an older generation. Use the result
  // only under the same lock: a later emplace_back may move the slots.
  HandleSlot* Find(SYSNativeHandle handle) {
    uint64_t index = (handle & 0xFFFFFFFF);
    uint32_t generation = static_cast<uint32_t>(handle >> 32);
    if (index == 0 || index > handles.size()) return nullptr;
    HandleSlot& slot = handles[index - 1];
    if (!slot.inUse || slot.generation != generation) return nullptr;
    return &slot;
  }
};

// Built on first use, and by the language's rule only once even when several threads arrive
// together.
HostState& State() {
  static HostState state;
  return state;
}

}  // namespace

extern "C" {

SYSNativeHandle SYSNativeAlloc(uint32_t size) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.failAllocations > 0) {
    --state.failAllocations;
    return 0;
  }
  // malloc(0) may return null, which would look like a failed allocation, so an empty request
  // takes one byte.
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return 0;
  uint32_t index;
  if (!state.freeSlots.empty()) {
    index = state.freeSlots.back();
    state.freeSlots.pop_back();
  } else {
    state.handles.emplace_back();
    index = static_cast<uint32_t>(state.handles.size() - 1);
  }
  HandleSlot& slot = state.handles[index];
  slot.memory = memory;
  slot.inUse = true;
  ++slot.generation;
  ++state.liveHandles;
  // The plus one keeps 0 free to mean failure. Slot index 1 in its third use gives
  // 0x0000000300000002; after a free and a reuse the slot is at 4, and Find turns that handle
  // away.
  return (static_cast<uint64_t>(slot.generation) << 32) | (index + 1);
}

void* SYSNativeLock(SYSNativeHandle handle) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Tested before the handle is looked up, so a valid handle fails too, and an unknown one also
  // uses up a count.
  if (state.failLocks > 0) {
    --state.failLocks;
    return nullptr;
  }
  HandleSlot* slot = state.Find(handle);
  return slot != nullptr ? slot->memory : nullptr;
}

void SYSNativeUnlock(SYSNativeHandle handle) {
  // Memory does not move in this host, so a lock needs no undoing; an
  // unknown handle is ignored like everywhere else.
  (void)handle;
}

void SYSNativeFree(SYSNativeHandle handle) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  HandleSlot* slot = state.Find(handle);
  // A handle already freed ends here as well, so a second free changes nothing.
  if (slot == nullptr) return;
  free(slot->memory);
  slot->memory = nullptr;
  slot->inUse = false;
  state.freeSlots.push_back(static_cast<uint32_t>(slot - state.handles.data()));
  --state.liveHandles;
}

// Returns 0 on success and 1 for an unset option or a null argument. *size is the room on entry
// and the bytes copied on return: a 4-byte option read with room for 2 gives 2 bytes, and still 0.
int32_t UTGetGlobalOption(uint32_t option, void* value, uint32_t* size) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto found = state.options.find(option);
  if (found == state.options.end() || value == nullptr || size == nullptr) return 1;
  uint32_t copied = found->second.size < *size ? found->second.size : *size;
  memcpy(value, found->second.bytes, copied);
  *size = copied;
  return 0;
}

uint32_t UTCharSetFromFileID(uint32_t fileType) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto found = state.fileTypeCharsets.find(fileType);
  return found != state.fileTypeCharsets.end() ? found->second : 0;
}

}  // extern "C"

namespace texthost {

void SetOption(uint32_t option, uint32_t value) {
  // No lock here, since SetOptionBytes takes the mutex itself.
  SetOptionBytes(option, &value, sizeof value);
}

void SetOptionBytes(uint32_t option, const void* value, size_t size) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  OptionValue stored;
  stored.size = static_cast<uint32_t>(size < sizeof stored.bytes ? size : sizeof stored.bytes);
  memcpy(stored.bytes, value, stored.size);
  state.options[option] = stored;
}

void ClearOption(uint32_t option) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.options.erase(option);
}

void ClearAllOptions() {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.options.clear();
}

void SetFileTypeCharset(uint32_t fileType, uint32_t charset) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Erasing gives the same answer as storing 0 would: UTCharSetFromFileID returns 0 for a type it
  // does not find.
  if (charset == 0) {
    state.fileTypeCharsets.erase(fileType);
  } else {
    state.fileTypeCharsets[fileType] = charset;
  }
}

void ResetFileTypeCharsets() {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.ResetFileTypes();
}

void FailNextAllocations(int count) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Replaces what is left of an earlier count rather than adding to it.
  state.failAllocations = count;
}

void FailNextLocks(int count) {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failLocks = count;
}

size_t LiveHandleCount() {
  HostState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.liveHandles;
}

}  // namespace texthost
