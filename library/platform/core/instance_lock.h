// The single-instance lock shared by the game program and the configuration
// tool: the game and the tool never work on one game's files at once. The
// lock is held on the save folder itself (flock on the folder's own
// descriptor), so it needs no file of its own that another user could own
// or a different environment could put elsewhere: two programs on one save
// folder exclude each other whatever their environment, and the lock goes
// with its process however that process ends.
#pragma once
#include <string>

namespace plat {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of `folder` (a native path); false when another process
  // holds it or it cannot be taken.
  bool Acquire(const std::string& folder);
  // Like Acquire, telling a lock another process holds (kHeld) from a folder
  // that cannot be opened (kError, with the reason in *why) and from one on
  // a file system that offers no locks (kUnsupported, the reason in *why).
  enum class Result { kAcquired, kHeld, kError, kUnsupported };
  Result TryAcquire(const std::string& folder, std::string* why);
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace plat
