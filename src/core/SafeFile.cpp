#include "SafeFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

class TFileProblemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "brenvale-file"; }
  std::string message(int code) const override {
    switch (static_cast<TFileProblem>(code)) {
      case TFileProblem::NamedPipe:
        return "It is a named pipe, not a regular file";
      case TFileProblem::CharacterDevice:
        return "It is a character device, not a regular file";
      case TFileProblem::BlockDevice:
        return "It is a block device, not a regular file";
      case TFileProblem::Socket:
        return "It is a socket, not a regular file";
      case TFileProblem::TooLarge:
        return "It is larger than the limit";
    }
    return "Unknown file problem";
  }
};

[[noreturn]] void ThrowErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

[[noreturn]] void ThrowProblem(TFileProblem problem) {
  throw std::system_error(make_error_code(problem));
}

// Why a file of this kind is no regular file (a folder is the system's own EISDIR).
[[noreturn]] void ThrowNotRegular(mode_t mode) {
  if (S_ISDIR(mode)) ThrowErrno(EISDIR);
  if (S_ISFIFO(mode)) ThrowProblem(TFileProblem::NamedPipe);
  if (S_ISCHR(mode)) ThrowProblem(TFileProblem::CharacterDevice);
  if (S_ISBLK(mode)) ThrowProblem(TFileProblem::BlockDevice);
  ThrowProblem(TFileProblem::Socket);
}

// Closes a descriptor on every path.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the close's own failure (a delayed write error shows here on some file systems).
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
  }

 private:
  int fd_;
};

// A name in a folder that is removed again unless released.
class TTempName {
 public:
  TTempName(int dirFd, std::string name) : dirFd_(dirFd), name_(std::move(name)) {}
  TTempName(const TTempName&) = delete;
  TTempName& operator=(const TTempName&) = delete;
  ~TTempName() {
    if (!name_.empty()) ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  const std::string& Name() const { return name_; }
  void Release() { name_.clear(); }

 private:
  int dirFd_;
  std::string name_;
};

// A short name for a file that exists only for the moment of a save: short enough beside any legal target name,
// and recognisable should a crash leave it behind.
std::string TempName() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = ".brenvale-";
  for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

std::string ResolveLinks(const std::string& path) {
  // Follow a chain of symbolic links so that the link stays and its target gets the new content.
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), PATH_MAX);
    if (n < 0) ThrowErrno(errno);
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (!target.empty() && target[0] != '/') {
      const auto slash = current.find_last_of('/');
      if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    current = target;
  }
  ThrowErrno(ELOOP);
}

void PwriteAll(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

// Old content up to this size is kept in memory while a file is written in place, to be put back on failure.
constexpr off_t kMaxInPlaceBackup = off_t{64} << 20;

// Writes `data` over the regular file `name` in place: its inode, links, owner and permissions stay. The part
// beyond the old end is written first, so a disk that cannot hold the new size fails before an old byte changes;
// a failure while overwriting puts the old bytes back as far as the disk allows.
void WriteInPlace(int dirFd, const std::string& name, std::string_view data) {
  bool readable = true;
  TFd file(::openat(dirFd, name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0 && errno == EACCES) {
    readable = false;
    file.Reset(::openat(dirFd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (file.Get() < 0) ThrowErrno(errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode);
  const off_t oldSize = st.st_size;
  const off_t newSize = static_cast<off_t>(data.size());

  std::string backup;
  if (readable && oldSize <= kMaxInPlaceBackup) {
    backup.resize(static_cast<std::size_t>(oldSize));
    std::size_t got = 0;
    while (got < backup.size()) {
      const ssize_t n = ::pread(file.Get(), backup.data() + got, backup.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != backup.size()) readable = false;
  }

  if (newSize > oldSize) {
    try {
      PwriteAll(file.Get(), data.substr(static_cast<std::size_t>(oldSize)), oldSize);
    } catch (...) {
      (void)::ftruncate(file.Get(), oldSize);
      throw;
    }
  }
  try {
    PwriteAll(file.Get(), data.substr(0, static_cast<std::size_t>(std::min(oldSize, newSize))), 0);
    if (newSize < oldSize && ::ftruncate(file.Get(), newSize) != 0) ThrowErrno(errno);
    if (::fsync(file.Get()) != 0) ThrowErrno(errno);
  } catch (...) {
    if (readable) {
      try {
        PwriteAll(file.Get(), backup, 0);
        (void)::ftruncate(file.Get(), oldSize);
        (void)::fsync(file.Get());
      } catch (...) {
        // The original failure is the one to report.
      }
    }
    throw;
  }
  file.Close();
}

// Writes into a named pipe or a character device: no replacing, no flushing to disk. Opening a pipe waits for
// its reader, as writing to a named pipe does everywhere. False when the target turned out to be a regular
// file after all (it changed since it was looked at): the caller takes the normal road then.
bool WriteStream(const std::string& target, std::string_view data) {
  TFd file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) ThrowErrno(errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (S_ISREG(st.st_mode)) return false;
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) ThrowNotRegular(st.st_mode);
  WriteAll(file.Get(), data);
  file.Close();
  return true;
}

// A new file in the folder that may not be created (as opposed to one that failed for want of space).
bool RefusesNewFiles(int error) {
  return error == EACCES || error == EPERM;
}

// Gives the file `from` the name `to` in the same folder unless `to` is taken (EEXIST then): a rename that does
// not replace, or where the file system cannot do that, a second link (the caller removes `from`).
// Returns true when `from` is gone (renamed).
bool PlaceWithoutReplacing(int dirFd, const std::string& from, const std::string& to) {
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) ThrowErrno(errno);
  if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) ThrowErrno(errno);
  return false;
}

// The normal road: a new file, complete and on disk, put in place of `name` in one step. `existing` is the
// target as it stands (null when there is none). Returns false, having changed nothing, when the folder refuses
// the new file or the rename while the target itself may be written: the caller writes in place then.
// `unnamed` tries a file without a name first.
bool WriteReplacing(int dirFd, const std::string& name, std::string_view data, const struct stat* existing,
                    bool unnamed, bool mayReplace = true) {
  // A file replacing another starts private and gets the old one's permissions once its owner is right.
  const mode_t createMode = existing != nullptr ? 0600 : 0666;

  // First choice: a file without a name, which vanishes by itself if anything stops the save.
  TFd file(unnamed ? ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode) : -1);
  std::unique_ptr<TTempName> named;
  if (file.Get() < 0) {
    // The file system cannot make unnamed files (or refuses new ones: the named attempt tells which).
    for (int attempt = 0; attempt < 100 && file.Get() < 0; ++attempt) {
      const std::string candidate = TempName();
      file.Reset(::openat(dirFd, candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, createMode));
      if (file.Get() >= 0) {
        named = std::make_unique<TTempName>(dirFd, candidate);
      } else if (errno != EEXIST) {
        if (existing != nullptr && RefusesNewFiles(errno)) return false;
        ThrowErrno(errno);
      }
    }
    if (file.Get() < 0) ThrowErrno(EEXIST);
  }

  WriteAll(file.Get(), data);
  if (existing != nullptr) {
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      // Only root may hand a file to its owner; a member of the file's group may at least keep the group.
      if (::fchown(file.Get(), existing->st_uid, existing->st_gid) != 0) {
        (void)::fchown(file.Get(), static_cast<uid_t>(-1), existing->st_gid);
      }
    }
    if (::fchmod(file.Get(), existing->st_mode & 07777) != 0) ThrowErrno(errno);
  }
  if (::fsync(file.Get()) != 0) ThrowErrno(errno);

  if (named == nullptr) {
    // The unnamed file gets its name through its /proc entry (linking by descriptor alone needs privileges).
    const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
    const auto giveUp = [&](int error) {
      if (error == ENOSPC || error == EDQUOT) ThrowErrno(error);
      // No /proc, or a file system that cannot link it: a named file from the start.
      file.Reset();
      return WriteReplacing(dirFd, name, data, existing, false, mayReplace);
    };
    if (existing == nullptr) {
      // A new file appears complete under its name in one step.
      if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        file.Close();
        return true;
      }
      if (errno != EEXIST) return giveUp(errno);
      if (!mayReplace) ThrowErrno(EEXIST);
    }
    // Replacing is a rename, which needs a name: the file has one for that instant only.
    for (int attempt = 0; attempt < 100 && named == nullptr; ++attempt) {
      const std::string candidate = TempName();
      if (::linkat(AT_FDCWD, self.c_str(), dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named = std::make_unique<TTempName>(dirFd, candidate);
      } else if (errno != EEXIST) {
        if (existing != nullptr && RefusesNewFiles(errno)) return false;
        return giveUp(errno);
      }
    }
    if (named == nullptr) ThrowErrno(EEXIST);
  }
  file.Close();
  if (!mayReplace) {
    if (PlaceWithoutReplacing(dirFd, named->Name(), name)) named->Release();
    return true;
  }
  if (::renameat(dirFd, named->Name().c_str(), dirFd, name.c_str()) != 0) {
    // A sticky folder lets only a file's owner replace it, even when others may write the file.
    if (existing != nullptr && RefusesNewFiles(errno)) return false;
    ThrowErrno(errno);
  }
  named->Release();
  return true;
}

// Everything left to read on `fd`, refused as TooLarge once it passes `limit` bytes.
std::string ReadToEnd(int fd, std::uint64_t limit) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::uint64_t>(n) > limit) ThrowProblem(TFileProblem::TooLarge);
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

const std::error_category& FileProblemCategory() {
  static const TFileProblemCategory category;
  return category;
}

std::error_code make_error_code(TFileProblem problem) {
  return {static_cast<int>(problem), FileProblemCategory()};
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A descriptor handed over non-blocking (a shell's pipe may be): wait until it takes more.
        pollfd ready{fd, POLLOUT, 0};
        (void)::poll(&ready, 1, -1);
        continue;
      }
      ThrowErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// A save that only makes a new file: the name itself, link or not, must be free.
void WriteNewFile(const std::string& path, std::string_view data, const TWriteOptions& options) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") ThrowErrno(EISDIR);
  if (options.CreateFolders && slash != std::string::npos) CreateFolders(folder, 0700);
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0 && errno == EACCES) dir.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) ThrowErrno(errno);
  // Said at once when the name is taken already (a folder as the other roads say it); the final step checks
  // again, in one step with naming.
  struct stat st {};
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ThrowErrno(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
  }
  if (errno != ENOENT) ThrowErrno(errno);
  WriteReplacing(dir.Get(), name, data, nullptr, options.AllowUnnamed, false);
  (void)::fsync(dir.Get());
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view data, const TWriteOptions& options) {
  if (!options.ReplaceExisting) {
    WriteNewFile(path, data, options);
    return;
  }
  const std::string target = ResolveLinks(path);
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") ThrowErrno(EISDIR);
  if (options.CreateFolders && slash != std::string::npos) CreateFolders(folder, 0700);

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) ThrowErrno(errno);
  if (exists && !S_ISREG(st.st_mode)) {
    const bool streamable = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (!streamable || options.Special != TSpecialTarget::Stream) ThrowNotRegular(st.st_mode);
    if (WriteStream(target, data)) return;
    if (::stat(target.c_str(), &st) != 0) ThrowErrno(errno);
  }

  // The folder is held open so that every step works on the same folder, and long paths stay short.
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0 && errno == EACCES) dir.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) ThrowErrno(errno);

  if (exists) {
    // A file the user may not write stays as it is, even though the folder would allow replacing it.
    TFd probe(::openat(dir.Get(), name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (probe.Get() < 0) ThrowErrno(errno);
    probe.Reset();
    // Every link must see the new content: replacing would leave the others with the old file.
    if (st.st_nlink > 1) {
      WriteInPlace(dir.Get(), name, data);
      return;
    }
  }
  if (!WriteReplacing(dir.Get(), name, data, exists ? &st : nullptr, options.AllowUnnamed)) {
    WriteInPlace(dir.Get(), name, data);
    return;
  }
  // The new name itself reaches the disk with the folder (an O_PATH descriptor cannot be flushed; no matter).
  (void)::fsync(dir.Get());
}

void CreateFolders(const std::string& path, unsigned mode) {
  if (path.empty()) ThrowErrno(ENOENT);
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) ThrowErrno(ENOTDIR);
    } else if (errno != ENOENT) {
      ThrowErrno(errno);
    } else if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0) {
      // Made meanwhile by someone else is as good.
      if (errno != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ThrowErrno(errno);
    }
    if (end == std::string::npos) return;
  }
}

std::string ReadRegularFile(const std::string& path, std::uint64_t limit) {
  // Looked at before it is opened: opening a device can have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowErrno(errno);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode);
  // Not waiting, should the file have been swapped for a pipe meanwhile.
  TFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) ThrowErrno(errno);
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > limit) ThrowProblem(TFileProblem::TooLarge);

  return ReadToEnd(file.Get(), limit);
}

std::string ReadFileContents(const std::string& path) {
  TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.Get() < 0) ThrowErrno(errno);
  return ReadToEnd(file.Get(), std::numeric_limits<std::uint64_t>::max());
}

std::string SystemErrorText(int error) {
  return std::generic_category().message(error);
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return ".";
  std::string exe(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = exe.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}
