// An in-memory HostFile for tests, with the faults a real host can show:
// failing reads and seeks, a tell that fails, no 64-bit operations, short
// reads, and a second file object answered for the base-file query.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "textreader/textreader.h"

namespace testhost {

class MemoryFile {
 public:
  MemoryFile() : MemoryFile(std::vector<uint8_t>{}) {}
  explicit MemoryFile(std::vector<uint8_t> bytes);
  explicit MemoryFile(const std::string& text);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // The object to hand to the module.
  HostFile* host() { return &handle_.ops; }

  std::vector<uint8_t> data;
  int64_t position = 0;

  // Faults.
  int64_t failReadAt = -1;      // a read that would deliver this offset fails
  int failReadNumber = -1;      // only the read call with this number (0 = first) fails
  bool failAllReads = false;
  bool failAllSeeks = false;    // seek and seek64
  int failSeekNumber = -1;      // only the seek call with this number (0 = first) fails
  bool failTell = false;        // tell and tell64
  bool no64Bit = false;         // query 24 fails and seek64/tell64 are null
  bool deny64BitQuery = false;  // query 24 fails; seek64/tell64 stay
  bool omitSeek64 = false;      // seek64 is null; query 24 still answers 0
  bool omitTell64 = false;      // tell64 is null; query 24 still answers 0
  uint32_t maxReadSize = 0;     // short reads of at most this many bytes (0 = no limit)
  bool reportTooMany = false;   // a read reports one byte more than it was asked for
  MemoryFile* baseFile = nullptr;  // answered for the base-file query
  bool failProbe = false;       // the probe query does not answer 0
  bool nullBaseFile = false;    // the base-file query answers 0 but names no file

  // What the module asked of the host.
  int readCalls = 0;
  int seekCalls = 0;    // 32-bit seeks
  int seek64Calls = 0;
  int tellCalls = 0;    // 32-bit tells
  int tell64Calls = 0;
  std::vector<int> infoQueries;

  void ResetCounters();
  int AllSeekCalls() const { return seekCalls + seek64Calls; }

 private:
  struct Handle {
    HostFile ops;
    MemoryFile* owner;
  };
  static MemoryFile* Owner(HostFile* file);
  static int32_t Read(HostFile* file, void* destination, uint32_t wanted, uint32_t* got);
  static int32_t Seek(HostFile* file, int32_t origin, int32_t offset);
  static int32_t Tell(HostFile* file, uint32_t* position);
  static int32_t GetInfo(HostFile* file, int32_t query, void* answer);
  static int32_t Seek64(HostFile* file, int32_t origin, int64_t offset);
  static int32_t Tell64(HostFile* file, int64_t* position);
  int32_t SeekTo(int32_t origin, int64_t offset);
  void UpdateOps();

  Handle handle_;
};

std::vector<uint8_t> Bytes(const std::string& text);
std::vector<uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace testhost
