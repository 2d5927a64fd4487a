/*
 * Takes a block through its whole life over an in-memory file: allocate, register the recorder,
 * open, read, bookmark, close and free. Reading and bookmarking need a successful Open first. The
 * free functions reshape recorded events so that deliveries from different read patterns can be
 * compared.
 */
#include "support/stream_session.h"

#include <string.h>

#include <stdexcept>

namespace testhost {

namespace {

bool IsEnd(const Event& event) {
  return event.kind == EventKind::Break && event.value == BREAK_END;
}

}  // namespace

StreamSession::StreamSession(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
  block = VwAllocProc();
  if (block == nullptr) throw std::runtime_error("VwAllocProc failed");
  host = std::make_unique<RecordingHost>(block);
}

StreamSession::~StreamSession() {
  // Only a stream that opened is closed, and closing comes before the block is freed because it
  // still uses the block.
  if (open) VwStreamClose(nullptr, block);
  VwFreeProc(block);
}

int32_t StreamSession::Open(const OpenRequest& request) {
  info = OpenInfo{};
  info.sourceCharset = request.sourceCharset;
  info.emittedCharset = request.emittedCharset;
  const int32_t result =
      VwStreamOpen(file.host(), request.fileType, nullptr, request.withInfo ? &info : nullptr, block);
  open = result == 0;
  if (open) VwStreamSection(nullptr, block);
  // Drops what opening and the section call recorded, so the list starts with the first read.
  host->Clear();
  return result;
}

bool StreamSession::ReadToEnd(int maxCalls) {
  // Only events recorded from here on count, so an end left over from an earlier read does not
  // finish this one.
  const size_t from = host->events.size();
  for (int call = 0; call < maxCalls; ++call) {
    VwStreamRead(nullptr, block);
    for (size_t i = from; i < host->events.size(); ++i) {
      if (IsEnd(host->events[i])) return true;
    }
  }
  return false;
}

Bookmark StreamSession::Save() {
  Bookmark bookmark;
  // The position is taken before the area is copied out; Return mirrors this by putting the area
  // back before it seeks.
  VwStreamTell(nullptr, block);
  VwGetData(bookmark.saveArea, block);
  bookmark.eventsBefore = host->Delivery().size();
  return bookmark;
}

int32_t StreamSession::Return(const Bookmark& bookmark) {
  uint8_t area[SAVE_AREA_SIZE];
  // The module gets a copy, so the bookmark stays as saved and can be returned to again.
  memcpy(area, bookmark.saveArea, sizeof area);
  VwSetData(area, block);
  return VwStreamSeek(nullptr, block);
}

// A run of two codes and a break give three items, so deliveries whose runs were cut at different
// places compare equal. Event args are left out.
std::vector<Item> Items(const std::vector<Event>& events) {
  std::vector<Item> items;
  for (const Event& event : events) {
    if (event.kind == EventKind::TextRun) {
      for (uint16_t code : event.codes) items.push_back(Item{event.kind, event.value, code});
    } else {
      items.push_back(Item{event.kind, event.value, 0});
    }
  }
  return items;
}

// For run, break, run and breaks = 1 the result is the last run. Zero breaks returns the whole
// list, and asking for more than there are returns an empty one.
std::vector<Event> AfterBreaks(const std::vector<Event>& events, size_t breaks) {
  size_t seen = 0;
  size_t index = 0;
  while (index < events.size() && seen < breaks) {
    seen += events[index].kind == EventKind::Break;
    ++index;
  }
  return std::vector<Event>(events.begin() + static_cast<ptrdiff_t>(index), events.end());
}

// The end event itself is kept; without one the whole list comes back.
std::vector<Event> UpToFirstEnd(const std::vector<Event>& events) {
  std::vector<Event> kept;
  for (const Event& event : events) {
    kept.push_back(event);
    if (IsEnd(event)) break;
  }
  return kept;
}

}  // namespace testhost
