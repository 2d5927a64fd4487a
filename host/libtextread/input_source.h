// Opening inputs safely: named files, standard input and pipes spooled to
// an unnamed temporary file (so the module can seek back); the identities
// of the inputs, which outputs must never be.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

namespace textread {

constexpr const char* STDIN_NAME = "-";

// "no such file", "permission denied", "is a directory", else strerror.
std::string ErrnoReason(int error);

// An open, seekable input; closes its descriptor.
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
  // Takes over fd, which it closes: a regular file is read as it is, any
  // other but a directory is spooled.
  bool Adopt(int fd, std::string& error);
  int fd() const { return fd_; }
  int64_t size() const { return size_; }
  // The modification time in nanoseconds; 0 for a spooled input.
  int64_t modified() const { return modified_; }
  // The errno behind the last failure.
  int errorNumber() const { return errorNumber_; }
  // A file that grew or shrank since it was opened: true, with how in
  // change ("12 bytes when opened, 7 now").
  bool SizeChanged(std::string& change) const;

 private:
  bool Spool(int source, std::string& error);
  bool Fail(int reason, const char* what, std::string& error);
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t modified_ = 0;
  int errorNumber_ = 0;
  bool regular_ = false;  // read in place, so it may change under the reader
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
