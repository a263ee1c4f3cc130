#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the window's user was: the last folders of the open and the save dialog, the pictures opened last and the
// styles used last.
// This is no setting (settings.ini keeps its own keys) but state, kept in the user's state folder
// ($XDG_STATE_HOME/brenvale/recent-places, ~/.local/state/brenvale/recent-places by default). It holds no work of
// the user's, so a file that cannot be read or parsed counts as an empty history and is replaced at the next write.
//
// The file is text, one entry a line after a version line:
//
//   brenvale-recent-places 1
//   open=/home/me/pictures
//   save=/home/me/strips
//   picture=/home/me/pictures/ok.png        (most recent first, at most 10)
//   style=/home/me/styles/toolbar.ini       (the styles saved or opened last, most recent first, at most 10)
//
// A value is an absolute path with backslash, line feed and carriage return written as \\, \n and \r, so that any
// name the file system allows survives. Unknown keys are skipped (a later version may add some); a value that is
// not an absolute path is dropped.

inline constexpr std::size_t kMaxRecentPictures = 10;
inline constexpr std::size_t kMaxRecentStyles = 10;

struct TRecentPlaces {
  std::string OpenFolder;
  std::string SaveFolder;
  std::vector<std::string> Pictures;  // most recent first, no repeats, at most kMaxRecentPictures
  std::vector<std::string> Styles;    // most recent first, no repeats, at most kMaxRecentStyles

  bool operator==(const TRecentPlaces&) const = default;
};

// Puts `path` first in the list of recent pictures: an earlier entry of the same path moves up, and the oldest
// entries beyond the limit fall off. An empty path changes nothing.
void AddRecentPicture(TRecentPlaces& places, const std::string& path);
// The same for the list of recent styles.
void AddRecentStyle(TRecentPlaces& places, const std::string& path);

// The file's text for `places`.
std::string FormatRecentPlaces(const TRecentPlaces& places);
// The places a file's text holds; nothing when the text is not such a file (no version line, a line without a
// key, a bad escape).
std::optional<TRecentPlaces> ParseRecentPlaces(std::string_view text);

// The state file's path from the environment (`lookup` gives a variable's value or null): under XDG_STATE_HOME
// when that is an absolute path (an empty or relative one is ignored, as the XDG rules say), else under
// $HOME/.local/state. Empty when neither gives an absolute path: nothing is remembered then.
std::string RecentPlacesPath(const std::function<const char*(const char*)>& lookup);

// The state folder (the file's own folder) is the user's alone: it is opened without following a link
// (O_NOFOLLOW | O_DIRECTORY) in the folder above it, which may be reached through links (XDG_STATE_HOME is the
// user's own setting), and its owner is checked on that descriptor. Every later step (the lock file, the file,
// its temporary file and the rename) goes through the descriptor (openat, renameat), so no link in the state
// path, nor one that appears there meanwhile, can lead a read or a write anywhere else. A state folder that is a
// link or belongs to someone else is neither read nor written, and neither is a link in the file's place.

// The places the file holds; empty when the file is missing, unreadable, too large, not a regular file, not
// parsable, or not in a state folder of the user's own. Never throws.
TRecentPlaces LoadRecentPlaces(const std::string& path);

// Reads the file, lets `change` work on what it holds and writes the result back when it differs, all under an
// exclusive lock (flock) on a lock file beside it ("recent-places.lock"), so that two windows changing the history
// at once both keep their change. The missing folders on the way are made, readable by the user alone. The new
// file is written completely and flushed under a temporary name in the state folder, then renamed over the old
// one. A state folder that belongs to someone else is refused with EPERM, one that is a link and a link in the
// file's place with ELOOP; nothing is written then. Throws std::system_error; the file is as it was then.
void UpdateRecentPlaces(const std::string& path, const std::function<void(TRecentPlaces&)>& change);

// Writes `places` as the whole history, as UpdateRecentPlaces writes (and refuses) it. Throws std::system_error.
void SaveRecentPlaces(const std::string& path, const TRecentPlaces& places);
