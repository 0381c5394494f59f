#include "platform/core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

bool InstanceLock::Acquire(const std::string& folder) { return TryAcquire(folder, nullptr) == Result::kAcquired; }

InstanceLock::Result InstanceLock::TryAcquire(const std::string& folder, std::string* why) {
  Release();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
