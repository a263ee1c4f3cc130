#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>

// A file as the system knows it, whatever path leads to it: two names of one file (a symbolic link, a hard link,
// "./x", a path through a linked folder) have the same identity.
struct TFileId {
  dev_t Device;
  ino_t Inode;
  auto operator<=>(const TFileId&) const = default;
};

// The identity of the file `path` names, following links; nullopt when there is no such file (or it cannot be
// looked at).
std::optional<TFileId> FileIdentity(const std::string& path);

// Whether the two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
