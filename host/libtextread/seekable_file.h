// The part of a HostFile that every file of known size shares: 32- and
// 64-bit seek and tell over a position, and no base file. The files built
// on it supply the read.
#pragma once

#include <stdint.h>

#include "textreader/textreader.h"

namespace textread {

class SeekableFile {
  // The operation table comes first: the module calls through it with a
  // pointer to this object.
  HostFile ops_;

 public:
  SeekableFile(const SeekableFile&) = delete;
  SeekableFile& operator=(const SeekableFile&) = delete;

  HostFile* host() { return &ops_; }

 protected:
  SeekableFile(int64_t size, HostFileReadFn read);
  // The object behind the operation table the module calls through.
  template <typename File>
  static File* Self(HostFile* file) {
    return static_cast<File*>(reinterpret_cast<SeekableFile*>(file));
  }

  int64_t size_;
  int64_t position_ = 0;

 private:
  static int32_t Seek(HostFile* file, int32_t origin, int32_t offset);
  static int32_t Tell(HostFile* file, uint32_t* position);
  static int32_t GetInfo(HostFile* file, int32_t query, void* answer);
  static int32_t Seek64(HostFile* file, int32_t origin, int64_t offset);
  static int32_t Tell64(HostFile* file, int64_t* position);
  int32_t MoveTo(int64_t position);
};

}  // namespace textread
