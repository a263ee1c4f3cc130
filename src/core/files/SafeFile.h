#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// Files that are not regular files, and files beyond a read limit, in the manner of the system's own error
// numbers: `ReplaceFileContents`, `ReadRegularFile` and `ReadStreamFile` throw std::system_error carrying one of
// these (or an errno), and SystemErrorText / the code's message() give the reason to show.
enum class TFileProblem {
  NamedPipe = 1,
  CharacterDevice,
  BlockDevice,
  Socket,
  TooLarge,
  // A file that must be written in place (see ReplaceFileContents) but whose old content cannot be kept aside
  // to put back on a failure: refused before any of its bytes changes.
  InPlaceTooLarge,
  InPlaceUnreadable,
};
const std::error_category& FileProblemCategory();
std::error_code make_error_code(TFileProblem problem);
template <>
struct std::is_error_code_enum<TFileProblem> : std::true_type {};

// Owns an open file descriptor and closes it on every path.
class TFd {
 public:
  explicit TFd(int fd = -1) noexcept : fd_(fd) {}
  TFd(TFd&& other) noexcept : fd_(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Get() const noexcept { return fd_; }
  // Closes the one held (if any) and holds `fd`.
  void Reset(int fd = -1) noexcept;
  // Hands the descriptor over without closing it.
  int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close's own failure (a delayed write error shows here on some file systems).
  // Throws std::system_error.
  void Close();

 private:
  int fd_;
};

// What a save does with an existing target that is neither a regular file nor a folder.
enum class TSpecialTarget {
  Refuse,  // refuse it at once (never opened, so never blocks): the window, the settings file
  Stream,  // write the data into a named pipe or a character device (a pipe waits for its reader): the renderer
};

struct TWriteOptions {
  TSpecialTarget Special = TSpecialTarget::Refuse;
  // Missing folders on the way to the file are made first, readable by the user alone (0700).
  bool CreateFolders = false;
  // Off: the new file always gets a short name first, as on file systems that cannot make unnamed files.
  bool AllowUnnamed = true;
  // Off: the save only ever makes a new file. A name that is taken (by a file of any kind, or by a link, even a
  // dangling one) fails with EEXIST and is left as it is, also when it appears while the data is being written:
  // the new file gets its name in one step that fails when the name is taken (link, or rename without
  // replacing), never by a rename over it.
  bool ReplaceExisting = true;
};

// The one routine behind every save (the strip from the window and from the renderer, the settings file).
// `data` is complete before anything is touched, so a failure at any step leaves an earlier file of that name
// byte for byte intact.
//
// - Links are followed by the kernel, never resolved here: the target is opened (O_PATH) through `path` as given,
//   so every symbolic link on the way passes the kernel's own checks (fs.protected_symlinks: a link in a sticky
//   world-writable folder owned by neither this process nor the folder's owner is refused with EACCES, as
//   open(2) refuses it), and the save then works on the very file the kernel opened, in the folder that holds it
//   (found through /proc/self/fd and checked to be that same file). A symbolic link stays a link and its target
//   gets the new content. A dangling link is followed only as open(O_CREAT) follows it: the kernel creates its
//   target (empty, 0666 less the umask) and decides; the save then replaces that file, and removes it again on a
//   failure. A crash between the two steps can leave that empty file.
// - Normal road: the data goes into a new file in the target's folder that has no name at all (O_TMPFILE) or,
//   where the file system cannot do that, a short random name, so any legal target name works. It is flushed
//   to disk, then put in place of the target in one step (rename, or link for a new file). A crash leaves the
//   old file or the new one under the target's name. Replacing an existing file by an unnamed one needs a name
//   for the rename: the file gets a short `.brenvale-XXXXXX` name beside the target between its link and the
//   rename, so a crash (kill -9, power loss) in that instant leaves that file beside the target, complete. A
//   crash on the short-name road likewise leaves at most that one short-named file.
// - Replacing an existing regular file keeps its permission bits and, where the process may (root), its owner
//   and group. An existing file that may not be written (read-only) is refused.
// - In-place road: a file with several hard links, or one in a folder that refuses new files (or refuses the
//   rename) while the file itself may be written, is written over in place. Its writers are serialised by an
//   exclusive lock (flock) on the file for the whole write, so two saves leave one writer's bytes (where the file
//   system has no locks, an NFS mount without its lock service, the write goes on unserialised). The old
//   content is read aside first and put back after a failure at any later step; a file whose content cannot be
//   read aside (over 64 MiB, or not readable) is refused with a TFileProblem before any byte changes. Room for
//   the new size is reserved before the first byte changes, and the new content then goes in with one write,
//   so a full disk fails early and the unsafe span is one write call: a process killed (kill -9, power loss)
//   within it can leave a mix of old and new bytes, which nothing can prevent without a second file.
// - A folder is refused (EISDIR); any other kind of file is refused or streamed into as `options.Special` says,
//   and never replaced.
// Throws std::system_error with the errno of the failing step or a TFileProblem.
void ReplaceFileContents(const std::string& path, std::string_view data, const TWriteOptions& options = {});

// Writes all of `data` to an open descriptor (a pipe, a terminal, a file), waiting as long as the reader needs.
// Throws std::system_error with the errno (EPIPE when the reader has gone).
void WriteAll(int fd, std::string_view data);

// Makes `path` and its missing parents as folders with `mode` (less the umask), like `mkdir -p`. Throws
// std::system_error (ENOTDIR when something on the way is not a folder).
void CreateFolders(const std::string& path, unsigned mode);

// The steps of an in-place write, in order; a test may make one of them fail (see SetInPlaceFaultForTesting).
enum class TInPlaceStep { Lock, Backup, Reserve, Write, Truncate, Flush };
// Tests only: `fault` is asked before each step of an in-place write; a non-zero errno it returns makes that step
// fail with it. An empty function (the default) injects nothing. Not thread-safe; set it while no save runs.
void SetInPlaceFaultForTesting(std::function<int(TInPlaceStep)> fault);

// Opens `path` for reading as `cat` does: any kind of file but a folder (EISDIR). A named pipe (or a pipe reached
// through /dev/fd) waits for its writer: returns once it has data or its writer has gone (then it reads as
// empty). Without `cancelled` the wait has no end, like a blocking open(2). With `cancelled`, the open itself
// never blocks; the wait polls in steps of at most 50 ms, asks `cancelled` at each step and throws
// ELoadCancelled once it returns true. The descriptor is blocking, positioned at the start. Never becomes the
// process's controlling terminal. Throws std::system_error with the errno, or ELoadCancelled.
TFd OpenForReading(const std::string& path, const std::function<bool()>& cancelled = {});

// read(2) that, given `cancelled`, first waits for data in steps of at most 50 ms, asking `cancelled` at each:
// a slow pipe never keeps a reader that can be cancelled. Returns the count read (0 at the end), or -1 with errno
// set (ECANCELED once `cancelled` returns true). Never throws, so it can serve inside a decoder's callbacks.
long ReadWaiting(int fd, void* buffer, std::size_t count, const std::function<bool()>& cancelled = {});

// The whole content of `path` as `cat` reads it (see OpenForReading: a regular file, a pipe or FIFO once a writer
// comes, /dev/null, a /dev/fd entry of process substitution), of at most `limit` bytes: TFileProblem::TooLarge
// beyond it (so /dev/zero ends at the limit). Refused unread: a folder (EISDIR), a terminal
// (TFileProblem::CharacterDevice), a block device, a socket. Throws std::system_error.
std::string ReadStreamFile(const std::string& path, std::uint64_t limit);

// The whole content of a regular file of at most `limit` bytes. The file is opened without waiting (a named
// pipe without a writer does not hang) and refused, unread, unless it is a regular file: EISDIR for a folder,
// a TFileProblem for a pipe, device or socket, and TFileProblem::TooLarge beyond `limit` (also when it grows
// past the limit while being read). Throws std::system_error.
std::string ReadRegularFile(const std::string& path, std::uint64_t limit);

// The whole content of a file. Throws std::system_error with the errno of the failure.
std::string ReadFileContents(const std::string& path);

// The text the system gives for an error number ("Permission denied", "No such file or directory").
std::string SystemErrorText(int error);

// The folder of the running executable, resolved from the executable itself (never the current
// directory), without a trailing separator.
std::string ExecutableDirectory();
