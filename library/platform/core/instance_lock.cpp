#include "platform/core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// The lock file in the folder, made for its owner alone (and narrowed to
// that when an earlier run left it wider). -1 when there can be none: a
// folder we may not write, a name taken by something that is not a plain
// file, a file we may not open.
int OpenLockFile(const std::string& folder) {
  const std::string path = folder + "/" + InstanceLock::kFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  return fd;
}

}  // namespace

bool InstanceLock::Acquire(const std::string& folder) { return TryAcquire(folder, nullptr) == Result::kAcquired; }

InstanceLock::Result InstanceLock::TryAcquire(const std::string& folder, std::string* why) {
  Release();
  // Without a lock file of our own (a save folder we may only read, where
  // nothing can be written anyway) the folder itself is locked.
  int fd = OpenLockFile(folder);
  if (fd < 0) fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = folder + ": " + std::strerror(errno);
    return Result::kError;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Result::kHeld;
    if (why) *why = folder + ": " + std::strerror(e);
    return e == EINTR ? Result::kError : Result::kUnsupported;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace plat
