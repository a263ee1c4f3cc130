#include "settings/RecentPlaces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "files/SafeFile.h"

namespace {

constexpr std::string_view kVersionLine = "brenvale-recent-places 1";
constexpr std::string_view kOpenKey = "open";
constexpr std::string_view kSaveKey = "save";
constexpr std::string_view kPictureKey = "picture";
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

void AddRecentPicture(TRecentPlaces& places, const std::string& path) {
  if (path.empty()) return;
  auto& list = places.Pictures;
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > kMaxRecentPictures) list.resize(kMaxRecentPictures);
}

std::string FormatRecentPlaces(const TRecentPlaces& places) {
  std::string text(kVersionLine);
  text += '\n';
  AddLine(text, kOpenKey, places.OpenFolder);
  AddLine(text, kSaveKey, places.SaveFolder);
  for (const std::string& picture : places.Pictures) AddLine(text, kPictureKey, picture);
  return text;
}

std::optional<TRecentPlaces> ParseRecentPlaces(std::string_view text) {
  TRecentPlaces places;
  bool versionSeen = false;
  std::vector<std::string> pictures;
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
    }
  }
  if (!versionSeen) return std::nullopt;
  // The list rule holds whatever the file says: the first of repeated entries counts, and at most ten.
  for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) AddRecentPicture(places, *it);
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

TRecentPlaces LoadRecentPlaces(const std::string& path) {
  if (path.empty()) return {};
  try {
    return ParseRecentPlaces(ReadRegularFile(path, kMaxFileSize)).value_or(TRecentPlaces{});
  } catch (const std::exception&) {
    return {};
  }
}

void SaveRecentPlaces(const std::string& path, const TRecentPlaces& places) {
  // The history is written only into a folder of the user's own and never through a link: a state folder that
  // someone else made (XDG_STATE_HOME set to a shared place) could otherwise lead the write into any file of the
  // user's.
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : path.substr(0, std::max<std::size_t>(slash, 1));
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    throw std::system_error(EPERM, std::generic_category());
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw std::system_error(ELOOP, std::generic_category());
  TWriteOptions options;
  options.Special = TSpecialTarget::Refuse;
  options.CreateFolders = true;
  ReplaceFileContents(path, FormatRecentPlaces(places), options);
}
