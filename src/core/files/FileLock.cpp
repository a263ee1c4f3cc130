#include "files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

TFileLock::TFileLock(const std::string& lockPath, std::chrono::milliseconds wait) : path_(lockPath) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Never through a link, never a device or a pipe: the lock file is a small regular file of the user's own.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      return;
    }
    bool locked = false;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!locked) {
      ::close(fd);
      return;
    }
    // The holder before removed the file it locked when it was done: the lock is ours only while the name still
    // leads to the file we hold; else take the new one.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

TFileLock::~TFileLock() {
  if (fd_ < 0) return;
  // Removed while still held, so that nothing is left beside the file it guards; whoever waits on it finds the name
  // gone and takes a new one.
  ::unlink(path_.c_str());
  ::close(fd_);
}
