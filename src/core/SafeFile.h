#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Writes `data` to a new file beside `path`, flushes it to disk and only then puts it in place of
// `path` in one step (rename), so that a failure at any point leaves an earlier file of that name
// byte for byte intact and never leaves a half-written one. A symbolic link at `path` is followed and
// its target replaced. An existing file that may not be written (read-only) is refused, as is a path
// whose directory cannot be written. The new file keeps the permission bits of the file it replaces.
// Throws std::system_error carrying the errno of the failing step.
void ReplaceFileContents(const std::string& path, std::string_view data);

// The whole content of a file. Throws std::system_error with the errno of the failure.
std::string ReadFileContents(const std::string& path);

// The text the system gives for an error number ("Permission denied", "No such file or directory").
std::string SystemErrorText(int error);

// The folder of the running executable, resolved from the executable itself (never the current
// directory), without a trailing separator.
std::string ExecutableDirectory();
