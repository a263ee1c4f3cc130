/*
 * Tells files apart by the device and inode numbers that stat reports.
 */
#include "files/FileIdentity.h"

#include <sys/stat.h>

std::optional<TFileId> FileIdentity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TFileId{st.st_dev, st.st_ino};
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<TFileId> first = FileIdentity(a);
  // Two missing files would compare equal as nullopt, hence the test of `first`.
  return first && first == FileIdentity(b);
}
