/*
 * Opens a path or standard input and lets it be read by offset, whatever kind of file it is. Adopt
 * sorts the descriptor: a regular file is read directly with pread, anything else through a
 * StreamStore that keeps part of what has passed. OpenView and ReadStart choose between the two by
 * whether stream_ is set. The remaining functions create temporary files, recognise the same file
 * under different paths and make distinct output names.
 */
#include "input_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_file.h"
#include "stream_file.h"

namespace textread {

std::string ErrnoReason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case EACCES: return "permission denied";
    case EISDIR: return "is a directory";
  }
  return strerror(error);
}

// An empty TMPDIR counts as unset.
std::string TemporaryDirectory() {
  const char* directory = getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// Unnamed where the file system allows, else named and unlinked at once.
int CreateTemporaryFile() {
  std::string directory = TemporaryDirectory();
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three errors mean that O_TMPFILE is not supported here; EISDIR comes from kernels that
  // do not know the flag and see a directory opened for writing. Other failures, such as a missing
  // directory, are returned at once.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = directory + "/textread-XXXXXX";
  // mkostemp writes the chosen name into pattern, which unlink then needs. The unlinked file lives
  // on until its descriptor is closed.
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

// Swapping hands the old descriptor to the other object, whose destructor closes it.
InputFile& InputFile::operator=(InputFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  std::swap(modified_, other.modified_);
  std::swap(errorNumber_, other.errorNumber_);
  std::swap(regular_, other.regular_);
  std::swap(stream_, other.stream_);
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

// Standard input is read through a descriptor of its own, so that closing
// the input leaves it open.
bool InputFile::Open(const std::string& path, std::string& error) {
  // O_NOCTTY keeps a terminal given as a path from becoming the controlling terminal of the
  // process.
  int fd = path == STDIN_NAME ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                              : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(errno, "", error);
  return Adopt(fd, error);
}

// Takes over the descriptor in every case: it is kept on success and closed on failure, so the
// caller must not close it.
bool InputFile::Adopt(int fd, std::string& error) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    // Saved first, because close may change errno.
    int reason = errno;
    close(fd);
    return Fail(reason, "", error);
  }
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(status.st_mode)) {
    close(fd);
    return Fail(EISDIR, "", error);
  }
  if (S_ISREG(status.st_mode)) {
    fd_ = fd;
    size_ = status.st_size;
    // Nanoseconds since the epoch: 5 seconds and 7 nanoseconds become 5000000007.
    modified_ = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    regular_ = true;
    return true;
  }
  fd_ = fd;
  size_ = -1;
  stream_ = std::make_shared<StreamStore>(fd);
  return true;
}

// A stream's length is known only once its end has been read, so the answer can change from -1 to
// the total while reading.
int64_t InputFile::size() const {
  if (stream_ == nullptr) return size_;
  return stream_->ended() ? stream_->total() : -1;
}

// Returns false so that callers can record the failure and return in one statement.
bool InputFile::Fail(int reason, const char* what, std::string& error) {
  errorNumber_ = reason;
  error = what + ErrnoReason(reason);
  return false;
}

bool InputFile::SizeChanged(std::string& change) const {
  struct stat status;
  if (!regular_ || fstat(fd_, &status) != 0 || status.st_size == size_) return false;
  change = std::to_string(size_) + " bytes when opened, " + std::to_string(status.st_size) + " now";
  return true;
}

namespace {

class PosixView : public InputView {
 public:
  PosixView(int fd, int64_t size, std::atomic<uint64_t>* bytesRead)
      : file_(fd, size, bytesRead) {}
  HostFile* host() override { return file_.host(); }
  int readError() const override { return file_.readError(); }

 private:
  PosixFile file_;
};

class StreamView : public InputView {
 public:
  StreamView(StreamStore& store, std::atomic<uint64_t>* bytesRead) : file_(store, bytesRead) {}
  HostFile* host() override { return file_.host(); }
  int readError() const override { return file_.readError(); }

 private:
  StreamFile file_;
};

}  // namespace

// Each view has a host file and read error of its own, but works on this object's descriptor or
// stream store, so the InputFile must outlive its views. Views of a stream share one store.
std::unique_ptr<InputView> InputFile::OpenView(std::atomic<uint64_t>* bytesRead) const {
  if (stream_ != nullptr) return std::make_unique<StreamView>(*stream_, bytesRead);
  return std::make_unique<PosixView>(fd_, size_, bytesRead);
}

// Reads on after short reads until the sample is full or the input ends: a 100-byte file asked for
// 65536 bytes gives 100, then 0, and a sample of 100. On failure the bytes read so far stay in the
// sample.
bool InputFile::ReadStart(size_t bytes, std::string& sample, int& error, bool arrived) const {
  sample.assign(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t count;
    if (stream_ != nullptr) {
      // With arrived, a slow stream is not waited for once there are enough bytes to look for a
      // mark: the loop stops when it has used all the store has taken in and nothing more is
      // ready.
      if (arrived && got >= MARK_BYTES && static_cast<int64_t>(got) >= stream_->total() &&
          !stream_->ReadyNow()) {
        break;
      }
      uint32_t taken = 0;
      count = stream_->ReadAt(static_cast<int64_t>(got), sample.data() + got,
                              static_cast<uint32_t>(bytes - got), &taken)
                  ? taken
                  : -1;
    } else {
      count = pread(fd_, sample.data() + got, bytes - got, static_cast<off_t>(got));
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (count < 0 && errno == EINTR) continue;
    }
    if (count < 0) {
      error = errno;
      sample.resize(got);
      return false;
    }
    if (count == 0) break;
    got += static_cast<size_t>(count);
  }
  sample.resize(got);
  return true;
}

std::string InputFile::ReadFailure(int error) const {
  // On a stream this error stands for a place the store no longer keeps, which the system's own
  // text would not explain.
  if (stream_ != nullptr && error == ESPIPE) {
    return "cannot go back to an earlier place of a stream: only its first " +
           std::to_string(StreamStore::HEAD_BYTES / 1024) + " KiB and its last " +
           std::to_string(StreamStore::WINDOW_BYTES / (1024 * 1024)) + " MiB read are kept";
  }
  return "read error: " + std::string(strerror(error));
}

// Nothing to do for a regular file, which can be read again at any offset.
void InputFile::KeepFrom(int64_t position) const {
  if (stream_ != nullptr) stream_->KeepFrom(position);
}

// Standard input redirected from a file is that file.
std::set<FileIdentity> IdentitiesOf(const std::set<std::string>& paths) {
  std::set<FileIdentity> identities;
  for (const std::string& path : paths) {
    struct stat status;
    // Device and inode together identify a file, so links and different spellings of a path count
    // as one. Paths that cannot be examined are left out, as is standard input when it is a pipe
    // or terminal.
    bool found = path == STDIN_NAME ? fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)
                                    : stat(path.c_str(), &status) == 0;
    if (found) identities.emplace(status.st_dev, status.st_ino);
  }
  return identities;
}

bool IsOneOf(int fd, const std::set<FileIdentity>& identities) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  return identities.count({status.st_dev, status.st_ino}) > 0;
}

// Drops the directory and the last extension: "in/a.tar.gz" gives "a.tar.txt", and a second input
// of that name gives "a.tar-2.txt". A leading dot is no extension, so ".profile" gives
// ".profile.txt", while "/" and ".." leave no usable name and become "document.txt".
std::string OutputFileName(const std::string& inputPath, std::set<std::string>& taken) {
  std::string base = inputPath == STDIN_NAME ? "stdin" : inputPath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  if (base.empty() || base == "." || base == "..") base = "document";
  std::string name = base + ".txt";
  for (int suffix = 2; taken.count(name) > 0; ++suffix) {
    name = base + "-" + std::to_string(suffix) + ".txt";
  }
  taken.insert(name);
  return name;
}

}  // namespace textread
