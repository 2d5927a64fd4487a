// A host file over a document that holds no data: a subclass computes the
// bytes at any offset, so documents beyond 4 GiB cost no disk or memory.
// It answers seek, tell, their 64-bit twins (unless no64Bit) and reads of
// any size, and records what the module asked of it.
#pragma once

#include <stdint.h>

#include <vector>

#include "textreader/textreader.h"

namespace testhost {

class VirtualFile {
 public:
  explicit VirtualFile(uint64_t size);
  virtual ~VirtualFile() = default;
  VirtualFile(const VirtualFile&) = delete;
  VirtualFile& operator=(const VirtualFile&) = delete;

  // The object to hand to the module, with or without the 64-bit
  // operations as no64Bit says at the time of the call.
  HostFile* host();
  uint64_t size() const { return size_; }

  bool no64Bit = false;
  uint64_t position = 0;
  uint64_t furthestRead = 0;     // the end of the furthest byte handed out
  std::vector<uint64_t> readsAt;  // the position at each read
  int seek64Calls = 0;

 protected:
  // Writes count bytes of the document from offset on.
  virtual void Fill(uint64_t offset, uint8_t* destination, uint32_t count) = 0;

 private:
  struct Handle {
    HostFile ops;
    VirtualFile* owner;
  };
  static VirtualFile* Owner(HostFile* file) { return reinterpret_cast<Handle*>(file)->owner; }
  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got);
  static int32_t Seek(HostFile* file, int32_t origin, int32_t offset);
  static int32_t Tell(HostFile* file, uint32_t* position);
  static int32_t GetInfo(HostFile* file, int32_t query, void* answer);
  static int32_t Seek64(HostFile* file, int32_t origin, int64_t offset);
  static int32_t Tell64(HostFile* file, int64_t* position);
  // The position origin and offset name, or -1 before the start.
  int64_t Target(int32_t origin, int64_t offset) const;

  Handle handle_;
  uint64_t size_;
};

}  // namespace testhost
