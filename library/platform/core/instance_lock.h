// The single-instance lock shared by the game program and the configuration
// tool: the game and the tool never work on one game's files at once. The
// lock lives in the save folder, so two programs on one save folder exclude
// each other whatever their environment, and it goes with its process
// however that process ends (flock). It is held on a file of its own in
// that folder that only its owner may open: a lock on the folder itself
// could be taken by anyone who can read the folder, and another user
// holding it would keep the game from starting.
#pragma once
#include <string>

namespace plat {

class InstanceLock {
 public:
  // The lock file's name in the save folder.
  static constexpr const char* kFileName = ".instance.lock";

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
