#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// Files that are not regular files, and files beyond a read limit, in the manner of the system's own error
// numbers: `ReplaceFileContents` and `ReadRegularFile` throw std::system_error carrying one of these (or an
// errno), and SystemErrorText / the code's message() give the reason to show.
enum class TFileProblem {
  NamedPipe = 1,
  CharacterDevice,
  BlockDevice,
  Socket,
  TooLarge,
};
const std::error_category& FileProblemCategory();
std::error_code make_error_code(TFileProblem problem);
template <>
struct std::is_error_code_enum<TFileProblem> : std::true_type {};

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
// - Normal road: the data goes into a new file in the target's folder that has no name at all (O_TMPFILE) or,
//   where the file system cannot do that, a short random name, so any legal target name works. It is flushed
//   to disk, then put in place of the target in one step (rename, or link for a new file). A crash leaves no
//   file behind on the first road and at most the short-named file on the second.
// - Replacing an existing regular file keeps its permission bits and, where the process may (root), its owner
//   and group. An existing file that may not be written (read-only) is refused.
// - A file with several hard links, or one in a folder that refuses new files (or refuses the rename) while
//   the file itself may be written, is written in place: the part beyond the old end first, so a full disk
//   fails before any old byte changes, then the rest; on a later failure the old content is put back.
// - A symbolic link is followed and its target written; a folder is refused (EISDIR); any other kind of file
//   is refused or streamed into as `options.Special` says, and never replaced.
// Throws std::system_error with the errno of the failing step or a TFileProblem.
void ReplaceFileContents(const std::string& path, std::string_view data, const TWriteOptions& options = {});

// Writes all of `data` to an open descriptor (a pipe, a terminal, a file), waiting as long as the reader needs.
// Throws std::system_error with the errno (EPIPE when the reader has gone).
void WriteAll(int fd, std::string_view data);

// Makes `path` and its missing parents as folders with `mode` (less the umask), like `mkdir -p`. Throws
// std::system_error (ENOTDIR when something on the way is not a folder).
void CreateFolders(const std::string& path, unsigned mode);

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
