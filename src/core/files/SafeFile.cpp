#include "files/SafeFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

#include "base/Errors.h"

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
      case TFileProblem::InPlaceTooLarge:
        return "It has to be written in place (it has several links, or its folder takes no new files), and it is "
               "larger than the 64 MiB that can be kept aside to put it back should the write fail";
      case TFileProblem::InPlaceUnreadable:
        return "It has to be written in place (it has several links, or its folder takes no new files), and it "
               "cannot be read to keep its content aside to put it back should the write fail";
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

std::function<int(TInPlaceStep)>& InPlaceFault() {
  static std::function<int(TInPlaceStep)> fault;
  return fault;
}

// The point before each step of an in-place write where a test may make that step fail.
void Step(TInPlaceStep step) {
  if (const auto& fault = InPlaceFault(); fault) {
    if (const int error = fault(step); error != 0) ThrowErrno(error);
  }
}

// Writes `data` over the regular file open as `file` in place: its inode, links, owner and permissions stay.
//
// Every writer of the file takes the lock first, so two saves never interleave. The old content is then read
// aside: a failure at any later step writes it back. Until the one write of the new content begins, no byte of
// the file has changed; room beyond the old end is reserved beforehand so that a full disk fails here. The span
// in which the file holds a mix of old and new bytes is that one write (and the shortening after it): a process
// killed there (kill -9, a power loss) leaves the mix, since undoing it would need a second file.
void WriteInPlace(TFd& file, bool readable, std::string_view data) {
  Step(TInPlaceStep::Lock);
  while (::flock(file.Get(), LOCK_EX) != 0) {
    // A file system without locks (an NFS mount without its lock service) is still written, unserialised.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) break;
    if (errno != EINTR) ThrowErrno(errno);
  }
  // What stands there now, once the previous writer is done.
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (st.st_size > kMaxInPlaceBackup) ThrowProblem(TFileProblem::InPlaceTooLarge);
  if (!readable) ThrowProblem(TFileProblem::InPlaceUnreadable);

  Step(TInPlaceStep::Backup);
  std::string backup(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < backup.size()) {
    const ssize_t n = ::pread(file.Get(), backup.data() + got, backup.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(errno);
    if (n == 0) break;  // shortened meanwhile by someone who does not lock: what was read is the old content
    got += static_cast<std::size_t>(n);
  }
  backup.resize(got);
  const off_t oldSize = static_cast<off_t>(got);
  const off_t newSize = static_cast<off_t>(data.size());

  if (newSize > oldSize) {
    Step(TInPlaceStep::Reserve);
    // Blocks for the new tail, the size unchanged; a file system that cannot reserve fails in the write instead.
    if (::fallocate(file.Get(), FALLOC_FL_KEEP_SIZE, oldSize, newSize - oldSize) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
      ThrowErrno(errno);
    }
  }
  try {
    Step(TInPlaceStep::Write);
    PwriteAll(file.Get(), data, 0);
    if (newSize < oldSize) {
      Step(TInPlaceStep::Truncate);
      if (::ftruncate(file.Get(), newSize) != 0) ThrowErrno(errno);
    }
    Step(TInPlaceStep::Flush);
    if (::fsync(file.Get()) != 0) ThrowErrno(errno);
  } catch (...) {
    try {
      PwriteAll(file.Get(), backup, 0);
      (void)::ftruncate(file.Get(), oldSize);
      (void)::fsync(file.Get());
    } catch (...) {
      // The original failure is the one to report.
    }
    throw;
  }
  // Closing releases the lock.
  file.Close();
}

// Writes into a named pipe or a character device: no replacing, no flushing to disk. Opening a pipe waits for
// its reader, as writing to a named pipe does everywhere. The path is opened as given, so the kernel follows its
// links. False when the target turned out to be a regular file after all (it changed since it was looked at).
bool WriteStream(const std::string& path, std::string_view data) {
  TFd file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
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
    // Replacing is a rename, which needs a name: the file has one for that instant only. A crash (kill -9, a
    // power loss) between this link and the rename leaves it there, complete, as `.brenvale-XXXXXX`.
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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A path split at its last separator: "." for a bare name, "/" for a name in the root.
struct TSplitPath {
  std::string Folder;
  std::string Name;
  bool HasFolder = false;
};

TSplitPath SplitPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path, false};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1), true};
}

// A folder held open for the steps of a save, so that every step works on the same folder and long paths stay
// short: readable where allowed (so that it can be flushed), else as a path only.
TFd OpenFolder(const std::string& folder) {
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0 && errno == EACCES) dir.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) ThrowErrno(errno);
  return dir;
}

// The file `file` (opened by the kernel through a link) as an entry of the folder holding it: the folder held
// open and the name in it. The name is checked to be that very file, so a path changed meanwhile is refused
// (EAGAIN) rather than written.
std::pair<TFd, std::string> Locate(int file, const struct stat& st) {
  std::vector<char> buffer(PATH_MAX + 1);
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  const ssize_t n = ::readlink(self.c_str(), buffer.data(), PATH_MAX);
  if (n < 0) ThrowErrno(errno);
  const std::string resolved(buffer.data(), static_cast<std::size_t>(n));
  if (resolved.empty() || resolved.front() != '/') ThrowErrno(ENOENT);
  TSplitPath where = SplitPath(resolved);
  TFd dir = OpenFolder(where.Folder);
  struct stat entry {};
  if (::fstatat(dir.Get(), where.Name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(entry, st)) {
    ThrowErrno(EAGAIN);
  }
  return {std::move(dir), std::move(where.Name)};
}

// The entry `name` of `dir` opened for writing (and reading where allowed, see `readable`), refused unless it is
// still the file `st` describes. A file the user may not write is refused with the system's reason.
TFd OpenForWriting(int dir, const std::string& name, const struct stat& st, bool& readable) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  readable = true;
  TFd file(::openat(dir, name.c_str(), O_RDWR | kFlags));
  if (file.Get() < 0 && errno == EACCES) {
    readable = false;
    file.Reset(::openat(dir, name.c_str(), O_WRONLY | kFlags));
  }
  if (file.Get() < 0) ThrowErrno(errno == ELOOP ? EAGAIN : errno);
  struct stat opened {};
  if (::fstat(file.Get(), &opened) != 0) ThrowErrno(errno);
  if (!SameFile(opened, st)) ThrowErrno(EAGAIN);
  return file;
}

// Puts `data` in place of the existing regular file `st`, the entry `name` of `dir`.
void WriteExisting(int dir, const std::string& name, std::string_view data, const struct stat& st, bool unnamed) {
  bool readable = true;
  // A file the user may not write stays as it is, even though the folder would allow replacing it.
  TFd file = OpenForWriting(dir, name, st, readable);
  // Every link must see the new content: replacing would leave the others with the old file.
  if (st.st_nlink > 1) {
    WriteInPlace(file, readable, data);
    return;
  }
  file.Reset();
  if (!WriteReplacing(dir, name, data, &st, unnamed)) {
    file = OpenForWriting(dir, name, st, readable);
    WriteInPlace(file, readable, data);
    return;
  }
  // The new name itself reaches the disk with the folder (an O_PATH descriptor cannot be flushed; no matter).
  (void)::fsync(dir);
}

// Waits until a pipe opened without blocking has data or has seen its writer go, as a blocking open and first
// read would; `cancelled` is asked every 50 ms.
void WaitForWriter(int fd, const std::function<bool()>& cancelled) {
  for (;;) {
    if (cancelled && cancelled()) throw ELoadCancelled();
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, cancelled ? 50 : -1);
    if (n < 0 && errno != EINTR) ThrowErrno(errno);
    if (n > 0) return;
  }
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
  const TSplitPath where = SplitPath(path);
  if (where.Name.empty() || where.Name == "." || where.Name == "..") ThrowErrno(EISDIR);
  if (options.CreateFolders && where.HasFolder) CreateFolders(where.Folder, 0700);
  TFd dir = OpenFolder(where.Folder);
  // Said at once when the name is taken already (a folder as the other roads say it); the final step checks
  // again, in one step with naming.
  struct stat st {};
  if (::fstatat(dir.Get(), where.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ThrowErrno(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
  }
  if (errno != ENOENT) ThrowErrno(errno);
  WriteReplacing(dir.Get(), where.Name, data, nullptr, options.AllowUnnamed, false);
  (void)::fsync(dir.Get());
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view data, const TWriteOptions& options) {
  if (!options.ReplaceExisting) {
    WriteNewFile(path, data, options);
    return;
  }
  const TSplitPath where = SplitPath(path);
  if (where.Name.empty() || where.Name == "." || where.Name == "..") ThrowErrno(EISDIR);
  if (options.CreateFolders && where.HasFolder) CreateFolders(where.Folder, 0700);
  TFd dir = OpenFolder(where.Folder);

  // The kernel follows the links (and checks each); the file it reaches is the one written.
  TFd target(::openat(dir.Get(), where.Name.c_str(), O_PATH | O_CLOEXEC));
  bool created = false;
  if (target.Get() < 0) {
    if (errno != ENOENT) ThrowErrno(errno);
    struct stat entry {};
    if (::fstatat(dir.Get(), where.Name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ThrowErrno(errno);
      // A new file: it appears complete under its name in one step.
      WriteReplacing(dir.Get(), where.Name, data, nullptr, options.AllowUnnamed);
      (void)::fsync(dir.Get());
      return;
    }
    if (!S_ISLNK(entry.st_mode)) ThrowErrno(EAGAIN);
    // A dangling link: the kernel decides whether it may be followed to a new file, by making it.
    target.Reset(::openat(dir.Get(), where.Name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (target.Get() < 0) ThrowErrno(errno);
    created = true;
  }
  struct stat st {};
  if (::fstat(target.Get(), &st) != 0) ThrowErrno(errno);
  if (!S_ISREG(st.st_mode)) {
    const bool streamable = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (!streamable || options.Special != TSpecialTarget::Stream) ThrowNotRegular(st.st_mode);
    target.Reset();
    if (WriteStream(path, data)) return;
    // It became a regular file meanwhile: saved as one, and refused should it change once more.
    TWriteOptions again = options;
    again.Special = TSpecialTarget::Refuse;
    ReplaceFileContents(path, data, again);
    return;
  }

  // The folder that holds the file and its name there: the given ones unless the last step was a link.
  struct stat entry {};
  std::pair<TFd, std::string> location;
  if (::fstatat(dir.Get(), where.Name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(entry, st)) {
    location = {std::move(dir), where.Name};
  } else {
    location = Locate(target.Get(), st);
  }
  const int holder = location.first.Get();
  const std::string& name = location.second;
  try {
    WriteExisting(holder, name, data, st, options.AllowUnnamed);
  } catch (...) {
    // The file made through the dangling link goes again, unless someone else has put content in it.
    struct stat now {};
    if (created && ::fstatat(holder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, st) &&
        now.st_size == 0) {
      (void)::unlinkat(holder, name.c_str(), 0);
    }
    throw;
  }
}

void TFd::Reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void TFd::Close() {
  const int fd = Release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
}

void SetInPlaceFaultForTesting(std::function<int(TInPlaceStep)> fault) {
  InPlaceFault() = std::move(fault);
}

TFd OpenForReading(const std::string& path, const std::function<bool()>& cancelled) {
  // Never blocking in open itself: the wait for a pipe's writer is the poll below, which can be cancelled.
  TFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) ThrowErrno(errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
  // Opened without a writer, a pipe reads as ended at once; wait for one as a blocking open does.
  if (S_ISFIFO(st.st_mode)) WaitForWriter(file.Get(), cancelled);
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ThrowErrno(errno);
  return file;
}

long ReadWaiting(int fd, void* buffer, std::size_t count, const std::function<bool()>& cancelled) {
  while (cancelled) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, 50);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return -1;
    if (cancelled()) {
      errno = ECANCELED;
      return -1;
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

std::string ReadStreamFile(const std::string& path, std::uint64_t limit) {
  // Kinds that are refused are refused unopened where the path tells them.
  const auto refused = [](const struct stat& st) {
    return S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowErrno(errno);
  if (refused(st)) ThrowNotRegular(st.st_mode);
  TFd file = OpenForReading(path);
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (refused(st)) ThrowNotRegular(st.st_mode);
  // A terminal would wait for someone to type the settings.
  if (S_ISCHR(st.st_mode) && ::isatty(file.Get())) ThrowNotRegular(st.st_mode);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) ThrowProblem(TFileProblem::TooLarge);
  return ReadToEnd(file.Get(), limit);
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
