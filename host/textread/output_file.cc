#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace textread {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name beside the target that no other file has: ".NAME.XXXXXX", the
// suffix from the process, a counter and the clock.
std::string TemporaryNameBeside(const std::string& directory, const std::string& target) {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u ^
                      static_cast<unsigned long>(now.tv_nsec) ^ (counter++ * 40503u);
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%06lx", mix & 0xFFFFFF);
  return directory + "/." + BaseNameOf(target) + "." + suffix;
}

// Links the unnamed file open as fd at name: directly where the process may,
// else through its /proc entry.
bool LinkUnnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

std::string WriteFailure(int error) { return error != 0 ? strerror(error) : "write error"; }

bool OutputFile::Open(const std::string& path, const std::set<FileIdentity>& inputs,
                      std::string& error) {
  path_ = path;
  target_ = path;
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    if (inputs.count({status.st_dev, status.st_ino}) > 0) {
      error = "refusing to write " + path + ": it is one of the input files";
      return false;
    }
    if (S_ISDIR(status.st_mode)) {
      error = "cannot write " + path + ": " + strerror(EISDIR);
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      direct_ = true;
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      stream_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
      if (stream_ == nullptr) {
        error = "cannot write " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
      }
      return true;
    }
    // A link is followed: its destination gets the text, as with ">".
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    replaces_ = true;
    mode_ = status.st_mode & 07777;
    owner_ = status.st_uid;
    group_ = status.st_gid;
  } else if (errno != ENOENT) {
    error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  directory_ = DirectoryOf(target_);
  return OpenTemporary(error);
}

// An unnamed file in the target's directory vanishes with the process,
// however it ends; where the file system has none, a named one is made,
// which only an interruption leaves behind.
bool OutputFile::OpenTemporary(std::string& error) {
  int fd = open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    do {
      named_ = TemporaryNameBeside(directory_, target_);
      fd = open(named_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) named_.clear();
  }
  if (fd >= 0) stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    error = "cannot write " + path_ + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  return true;
}

// The unnamed file gets a temporary name beside the target first: it has to
// be closed, which may still report a failed write, before it replaces
// anything.
bool OutputFile::LinkTemporary(std::string& error) {
  int fd = fileno(stream_);
  for (;;) {
    std::string name = TemporaryNameBeside(directory_, target_);
    if (LinkUnnamed(fd, name)) {
      named_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = "cannot write " + path_ + ": " + strerror(errno);
  return false;
}

bool OutputFile::Commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "cannot write " + path_;
    return false;
  }
  errno = 0;
  if (fflush(stream_) != 0 || ferror(stream_) != 0) {
    error = "write error on " + path_ + ": " + WriteFailure(errno);
    Discard();
    return false;
  }
  if (!direct_) {
    int fd = fileno(stream_);
    if (replaces_) {
      fchmod(fd, mode_);
      // Keeps the owner where the process may give files away; else the new
      // file is the writer's, as an edited copy is.
      if (fchown(fd, owner_, group_) != 0) fchmod(fd, mode_ & 0777);
    }
    if (named_.empty() && !LinkTemporary(error)) {
      Discard();
      return false;
    }
  }
  FILE* stream = stream_;
  stream_ = nullptr;
  if (fclose(stream) != 0) {
    error = "write error on " + path_ + ": " + WriteFailure(errno);
    Discard();
    return false;
  }
  if (!direct_ && rename(named_.c_str(), target_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + strerror(errno);
    Discard();
    return false;
  }
  named_.clear();
  return true;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) fclose(stream_);
  stream_ = nullptr;
  if (!named_.empty()) unlink(named_.c_str());
  named_.clear();
}

}  // namespace textread
