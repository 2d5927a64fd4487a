// A document read through the host interface, as a host does it: opened with
// VwStreamOpen over an in-memory file, its section announced, read with
// VwStreamRead until the end, with bookmarks recorded and returned to through
// VwStreamTell, VwGetData, VwSetData and VwStreamSeek.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "support/memory_file.h"
#include "support/recording_host.h"
#include "textreader/textreader.h"

namespace testhost {

// How the host opens the document.
struct OpenRequest {
  uint16_t fileType = 4000;
  bool withInfo = true;
  uint32_t sourceCharset = 0;
  uint32_t emittedCharset = 0;
};

// A recorded place: the SaveArea and, through it, the recorded position.
struct Bookmark {
  uint8_t saveArea[SAVE_AREA_SIZE] = {};
  size_t eventsBefore = 0;  // events of the delivery recorded before it
};

class StreamSession {
 public:
  explicit StreamSession(std::vector<uint8_t> bytes);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // VwStreamOpen and, when it succeeds, VwStreamSection.
  int32_t Open(const OpenRequest& request);
  // VwStreamRead again and again until a call delivered BREAK_END; false
  // when that took more than maxCalls calls.
  bool ReadToEnd(int maxCalls = 100000);
  Bookmark Save();
  // VwSetData and VwStreamSeek; the seek's result.
  int32_t Return(const Bookmark& bookmark);

  MemoryFile file;
  ProcBlock* block = nullptr;
  std::unique_ptr<RecordingHost> host;
  OpenInfo info{};
  bool open = false;
};

// The delivery as single items (each code with its charset, each special,
// switch and break), so deliveries can be compared regardless of how their
// text was cut into runs.
struct Item {
  EventKind kind;
  uint32_t value;
  uint16_t code;
  bool operator==(const Item&) const = default;
};
std::vector<Item> Items(const std::vector<Event>& events);

// The events after the first `breaks` breaks.
std::vector<Event> AfterBreaks(const std::vector<Event>& events, size_t breaks);

// The delivery up to and including its first BREAK_END.
std::vector<Event> UpToFirstEnd(const std::vector<Event>& events);

}  // namespace testhost
