// Output files that appear whole or not at all: the text goes to a
// temporary file beside the target, which replaces the target only when
// everything was written. A target that is no regular file (a device, a
// pipe) is written directly.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <set>
#include <string>

#include "input_source.h"

namespace textread {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Prepares to write path, unless it is one of the inputs. On failure
  // returns false with the reason in error.
  bool Open(const std::string& path, const std::set<FileIdentity>& inputs, std::string& error);
  FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }

  // Flushes and closes the text and puts it in the target's place; false
  // with the reason in error when a write, the close or the replacement
  // failed (the target is then as it was).
  bool Commit(std::string& error);
  // Drops what was written; the target stays as it was.
  void Discard();

 private:
  bool OpenTemporary(std::string& error);
  bool LinkTemporary(std::string& error);

  std::string path_;       // as given, for messages
  std::string target_;     // where the text ends up (a link's destination)
  std::string directory_;  // of the target
  std::string named_;      // a named temporary file, when the system has no unnamed ones
  FILE* stream_ = nullptr;
  bool direct_ = false;    // written in place: no regular file
  bool replaces_ = false;  // a file is there and gets replaced
  mode_t mode_ = 0;        // of the file replaced
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

// The reason of a failed write or close, from its errno (0: unknown).
std::string WriteFailure(int error);

}  // namespace textread
