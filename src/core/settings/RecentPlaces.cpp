#include "settings/RecentPlaces.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include "files/SafeFile.h"

namespace {

constexpr std::string_view kVersionLine = "brenvale-recent-places 1";
constexpr std::string_view kOpenKey = "open";
constexpr std::string_view kSaveKey = "save";
constexpr std::string_view kPictureKey = "picture";
constexpr std::string_view kStyleKey = "style";
// Ten escaped paths of the longest length the system allows fit many times over; anything larger is not ours.
constexpr std::uint64_t kMaxFileSize = 1024 * 1024;

bool IsAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

void AddLine(std::string& text, std::string_view key, const std::string& value) {
  if (!IsAbsolute(value)) return;
  text.append(key);
  text += '=';
  text += Escape(value);
  text += '\n';
}

// An absolute path from the variable `name`, else empty.
std::string AbsoluteVariable(const std::function<const char*(const char*)>& lookup, const char* name) {
  const char* value = lookup(name);
  if (value == nullptr || !IsAbsolute(value)) return {};
  return value;
}

}  // namespace

namespace {

void AddFirst(std::vector<std::string>& list, const std::string& path, std::size_t limit) {
  if (path.empty()) return;
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > limit) list.resize(limit);
}

}  // namespace

void AddRecentPicture(TRecentPlaces& places, const std::string& path) {
  AddFirst(places.Pictures, path, kMaxRecentPictures);
}

void AddRecentStyle(TRecentPlaces& places, const std::string& path) {
  AddFirst(places.Styles, path, kMaxRecentStyles);
}

std::string FormatRecentPlaces(const TRecentPlaces& places) {
  std::string text(kVersionLine);
  text += '\n';
  AddLine(text, kOpenKey, places.OpenFolder);
  AddLine(text, kSaveKey, places.SaveFolder);
  for (const std::string& picture : places.Pictures) AddLine(text, kPictureKey, picture);
  for (const std::string& style : places.Styles) AddLine(text, kStyleKey, style);
  return text;
}

std::optional<TRecentPlaces> ParseRecentPlaces(std::string_view text) {
  TRecentPlaces places;
  bool versionSeen = false;
  std::vector<std::string> pictures;
  std::vector<std::string> styles;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (!versionSeen) {
      if (line != kVersionLine) return std::nullopt;
      versionSeen = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::optional<std::string> value = Unescape(line.substr(equals + 1));
    if (!value) return std::nullopt;
    if (!IsAbsolute(*value)) continue;
    if (key == kOpenKey) {
      places.OpenFolder = *value;
    } else if (key == kSaveKey) {
      places.SaveFolder = *value;
    } else if (key == kPictureKey) {
      pictures.push_back(*value);
    } else if (key == kStyleKey) {
      styles.push_back(*value);
    }
  }
  if (!versionSeen) return std::nullopt;
  // The list rule holds whatever the file says: the first of repeated entries counts, and at most ten.
  for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) AddRecentPicture(places, *it);
  for (auto it = styles.rbegin(); it != styles.rend(); ++it) AddRecentStyle(places, *it);
  return places;
}

std::string RecentPlacesPath(const std::function<const char*(const char*)>& lookup) {
  std::string folder = AbsoluteVariable(lookup, "XDG_STATE_HOME");
  if (folder.empty()) {
    const std::string home = AbsoluteVariable(lookup, "HOME");
    if (home.empty()) return {};
    folder = home + (home.back() == '/' ? "" : "/") + ".local/state";
  }
  if (folder.back() != '/') folder += '/';
  return folder + "brenvale/recent-places";
}

namespace {

constexpr const char* kLockName = "recent-places.lock";

[[noreturn]] void ThrowErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

// The state file's folder and name.
struct TStatePath {
  std::string Parent;  // the folder above the state folder
  std::string Folder;  // the state folder's own name in it
  std::string Name;    // the file's name in the state folder
};

std::optional<TStatePath> SplitStatePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return std::nullopt;
  const std::string folder = path.substr(0, slash);
  const std::size_t above = folder.rfind('/');
  if (above == std::string::npos || above + 1 == folder.size()) return std::nullopt;
  TStatePath split{above == 0 ? "/" : folder.substr(0, above), folder.substr(above + 1), path.substr(slash + 1)};
  if (split.Folder == "." || split.Folder == ".." || split.Name == "." || split.Name == "..") return std::nullopt;
  return split;
}

// The state folder, held open as the header says; made (0700, with the folders above it) when `create` is set.
TFd OpenStateFolder(const TStatePath& where, bool create) {
  if (create) CreateFolders(where.Parent, 0700);
  TFd parent(::open(where.Parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.Get() < 0) ThrowErrno(errno);
  const auto open = [&] {
    return TFd(::openat(parent.Get(), where.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  TFd folder = open();
  if (folder.Get() < 0 && errno == ENOENT && create) {
    if (::mkdirat(parent.Get(), where.Folder.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno(errno);
    folder = open();
  }
  if (folder.Get() < 0) {
    const int error = errno;
    // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link; it is the link that is refused.
    struct stat st {};
    if (::fstatat(parent.Get(), where.Folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      ThrowErrno(ELOOP);
    }
    ThrowErrno(error);
  }
  struct stat st {};
  if (::fstat(folder.Get(), &st) != 0) ThrowErrno(errno);
  if (st.st_uid != ::geteuid()) ThrowErrno(EPERM);
  return folder;
}

// The places of the file `name` in `folder`: empty when there is none; a link there is refused (ELOOP), and so is
// anything but a regular file of at most kMaxFileSize bytes.
TRecentPlaces ReadPlaces(int folder, const std::string& name) {
  TFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT) return {};
    ThrowErrno(errno);
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) ThrowErrno(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return {};
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(errno);
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize) return {};
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return ParseRecentPlaces(text).value_or(TRecentPlaces{});
}

// Puts `text` in place of the file `name` in `folder`: written and flushed under a temporary name there first,
// then renamed over it. Only a regular file is replaced: a link in its place is refused (ELOOP), and so is
// anything else that holds the name (EISDIR for a folder, EEXIST for a pipe, a device, a socket).
void WritePlaces(int folder, const std::string& name, const std::string& text) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    ThrowErrno(S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
  }
  std::random_device random;
  std::string temporary;
  TFd file;
  for (int attempt = 0; attempt < 100 && file.Get() < 0; ++attempt) {
    temporary = ".recent-places-" + std::to_string(random()) + std::to_string(attempt);
    file.Reset(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0 && errno != EEXIST) ThrowErrno(errno);
  }
  if (file.Get() < 0) ThrowErrno(EEXIST);
  try {
    WriteAll(file.Get(), text);
    if (::fsync(file.Get()) != 0) ThrowErrno(errno);
    file.Close();
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) ThrowErrno(errno);
  } catch (...) {
    (void)::unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
  (void)::fsync(folder);
}

}  // namespace

TRecentPlaces LoadRecentPlaces(const std::string& path) {
  try {
    const std::optional<TStatePath> where = SplitStatePath(path);
    if (!where) return {};
    const TFd folder = OpenStateFolder(*where, false);
    return ReadPlaces(folder.Get(), where->Name);
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// The read-modify-write of UpdateRecentPlaces; `always` writes the result even when it reads as what was there
// (a damaged file reads as an empty history).
void Update(const std::string& path, const std::function<void(TRecentPlaces&)>& change, bool always) {
  const std::optional<TStatePath> where = SplitStatePath(path);
  if (!where) ThrowErrno(EINVAL);
  const TFd folder = OpenStateFolder(*where, true);
  // Held until the new file is in place: the next window reads it only then.
  TFd lock(::openat(folder.Get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (lock.Get() < 0) ThrowErrno(errno);
  struct stat st {};
  if (::fstat(lock.Get(), &st) != 0) ThrowErrno(errno);
  if (!S_ISREG(st.st_mode)) ThrowErrno(EINVAL);
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    // A file system without locks (NFS without its lock service) still gets the update, unserialised.
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    ThrowErrno(errno);
  }
  TRecentPlaces places;
  try {
    places = ReadPlaces(folder.Get(), where->Name);
  } catch (const std::system_error& e) {
    // A link in the file's place is never written through; any other unreadable file is an empty history.
    if (e.code().value() == ELOOP) throw;
  }
  const TRecentPlaces before = places;
  change(places);
  if (!always && places == before) return;
  WritePlaces(folder.Get(), where->Name, FormatRecentPlaces(places));
}

}  // namespace

void UpdateRecentPlaces(const std::string& path, const std::function<void(TRecentPlaces&)>& change) {
  Update(path, change, false);
}

void SaveRecentPlaces(const std::string& path, const TRecentPlaces& places) {
  Update(
      path, [&places](TRecentPlaces& now) { now = places; }, true);
}
