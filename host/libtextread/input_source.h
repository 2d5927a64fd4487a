// Opening inputs safely: named files read in place, standard input, pipes
// and devices read as streams with bounded memory, and the module's file
// objects over them; the identities of the inputs, which outputs must never
// be.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "textreader/textreader.h"

namespace textread {

class StreamStore;

// The module's file object over an input, with the first failure of its
// reads; each has a position of its own.
class InputView {
 public:
  virtual ~InputView() = default;
  virtual HostFile* host() = 0;
  // The errno of the first failed read, 0 when every read succeeded.
  virtual int readError() const = 0;
};

constexpr const char* STDIN_NAME = "-";

// "no such file", "permission denied", "is a directory", else strerror.
std::string ErrnoReason(int error);

// An open input; closes its descriptor.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept { *this = std::move(other); }
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // Opens path ("-" for standard input); on failure returns false with the
  // reason in error ("no such file", "is a directory", ...).
  bool Open(const std::string& path, std::string& error);
  // Takes over fd, which it closes: a regular file is read in place, any
  // other but a directory as a stream.
  bool Adopt(int fd, std::string& error);
  int fd() const { return fd_; }
  // In bytes; for a stream -1 until its end was reached.
  int64_t size() const;
  bool isStream() const { return stream_ != nullptr; }
  // The modification time in nanoseconds; 0 for a stream.
  int64_t modified() const { return modified_; }
  // The errno behind the last failure.
  int errorNumber() const { return errorNumber_; }
  // A file that grew or shrank since it was opened: true, with how in
  // change ("12 bytes when opened, 7 now").
  bool SizeChanged(std::string& change) const;

  // A file object for the module over the input, at its start; bytesRead,
  // when given, is advanced by every byte read.
  std::unique_ptr<InputView> OpenView(std::atomic<uint64_t>* bytesRead = nullptr) const;
  // The input's first bytes, up to bytes (fewer when it is shorter); false
  // with the errno in error when a read failed.
  // arrived: of a stream, only what has arrived once its first bytes came
  // (at least MARK_BYTES, for a byte-order mark), so that a slow stream's
  // text is not held back.
  static constexpr size_t MARK_BYTES = 4;
  bool ReadStart(size_t bytes, std::string& sample, int& error, bool arrived = false) const;
  // What the failure of a read with the errno error means for this input.
  std::string ReadFailure(int error) const;
  // For a stream: the bytes from position on stay reachable, so that a
  // bookmark there can be returned to (they go to a temporary file once
  // they leave the window kept in memory).
  void KeepFrom(int64_t position) const;

 private:
  bool Fail(int reason, const char* what, std::string& error);
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t modified_ = 0;
  int errorNumber_ = 0;
  bool regular_ = false;  // read in place, so it may change under the reader
  std::shared_ptr<StreamStore> stream_;  // for a stream
};

// The (device, inode) pairs of the inputs that exist, standard input
// included when it is a file.
using FileIdentity = std::pair<dev_t, ino_t>;
std::set<FileIdentity> IdentitiesOf(const std::set<std::string>& paths);
bool IsOneOf(int fd, const std::set<FileIdentity>& identities);

// The directory of temporary files: $TMPDIR, else /tmp.
std::string TemporaryDirectory();
// An unnamed read-write file there, gone with its descriptor; -1 with errno
// on failure.
int CreateTemporaryFile();

// The file name for an input's text in an output directory: its base name
// with the last extension replaced by .txt; names already taken get -2, -3...
std::string OutputFileName(const std::string& inputPath, std::set<std::string>& taken);

}  // namespace textread
