#include "input_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textread {

std::string ErrnoReason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case EACCES: return "permission denied";
    case EISDIR: return "is a directory";
  }
  return strerror(error);
}

namespace {


bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string TemporaryDirectory() {
  const char* directory = getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// Unnamed where the file system allows, else named and unlinked at once.
int CreateTemporaryFile() {
  std::string directory = TemporaryDirectory();
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = directory + "/textread-XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  std::swap(modified_, other.modified_);
  std::swap(errorNumber_, other.errorNumber_);
  std::swap(regular_, other.regular_);
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path, std::string& error) {
  if (path == STDIN_NAME) return Spool(STDIN_FILENO, error);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(errno, "", error);
  return Adopt(fd, error);
}

bool InputFile::Adopt(int fd, std::string& error) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int reason = errno;
    close(fd);
    return Fail(reason, "", error);
  }
  if (S_ISDIR(status.st_mode)) {
    close(fd);
    return Fail(EISDIR, "", error);
  }
  if (S_ISREG(status.st_mode)) {
    fd_ = fd;
    size_ = status.st_size;
    modified_ = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    regular_ = true;
    return true;
  }
  bool spooled = Spool(fd, error);
  close(fd);
  return spooled;
}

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

bool InputFile::Spool(int source, std::string& error) {
  int spool = CreateTemporaryFile();
  if (spool < 0) return Fail(errno, "cannot create a temporary file: ", error);
  char buffer[65536];
  int64_t total = 0;
  for (;;) {
    ssize_t count = read(source, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int reason = errno;
      close(spool);
      return Fail(reason, "read error: ", error);
    }
    if (count == 0) break;
    if (!WriteAll(spool, buffer, static_cast<size_t>(count))) {
      int reason = errno;
      close(spool);
      return Fail(reason, "cannot write the temporary file: ", error);
    }
    total += count;
  }
  fd_ = spool;
  size_ = total;
  return true;
}

// Standard input redirected from a file is that file.
std::set<FileIdentity> IdentitiesOf(const std::set<std::string>& paths) {
  std::set<FileIdentity> identities;
  for (const std::string& path : paths) {
    struct stat status;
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
