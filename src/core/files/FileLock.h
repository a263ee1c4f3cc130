#pragma once

#include <chrono>
#include <string>

// An exclusive advisory lock (flock) on a lock file of its own, never on the file it guards: careful writes replace
// that file, so a lock on it would hold nobody apart. Taken on construction, waiting at most `wait` for another
// holder; released at destruction. A lock that cannot be had (a missing or read-only folder, a file system without
// locks, a lock file that is a link or not a regular file, a holder that does not let go in time) is simply not
// held: Held() says so, and the caller goes on unlocked, as it would have without the lock. The lock file is removed
// when the lock is released, so nothing stays beside the guarded file.
class TFileLock {
 public:
  TFileLock(const std::string& lockPath, std::chrono::milliseconds wait);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};
