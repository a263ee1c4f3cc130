#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Fontconfig's answers kept from one run of a program to the next, so that a run whose captions ask only what was
// asked before never starts fontconfig (reading its hundred configuration files and its font caches costs several
// milliseconds): which face file a face name and style come to, and which face draws a character the font lacks.
//
// The answers live in a file of the user's own, $XDG_CACHE_HOME/brenvale/fontconfig-PROGRAM (~/.cache/brenvale/...
// when XDG_CACHE_HOME is not an absolute path), one per program, since fontconfig's rules may test the program's
// name. They are trusted only while everything they depend on is as it was when they were written: the environment
// variables fontconfig reads (FONTCONFIG_FILE, FONTCONFIG_PATH, FONTCONFIG_SYSROOT, HOME, every XDG_ variable,
// FC_LANG and the locale's), fontconfig's version, every configuration file it loaded and the folders holding them,
// every file its configuration includes and the user's configuration paths (missing ones too), its font folders and
// cache folders, and the face files of the answers; each compared by its nanosecond times, size, inode and kind,
// links followed. One change and the file is not used: fontconfig starts and the answers are written anew.
//
// The file is untrusted input: it is read only through no link, from a folder and as a file of the user's own (and
// writable by no one else), at most kMaxFileBytes, and a face file it names is taken only under a font folder that
// fontconfig listed and only when that file is stamped too. When it cannot be read or written (no home, a read-only
// home, another user's folder), the program works without it and says nothing.
class TFontAnswers {
 public:
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxAnswers = 2048;

  // A face as fontconfig named it: its file, its index in the file, its first family name, its style, and every
  // family name it has, in lower case.
  struct TFace {
    std::string File;
    int Index = 0;
    std::string Family, Style;
    std::vector<std::string> Families;
    friend bool operator==(const TFace&, const TFace&) = default;
  };

  // The answers of this program's file when it is there, usable and current; none otherwise. Never starts
  // fontconfig. `folder` is where the file lives (the user's cache folder when empty).
  static TFontAnswers Load(const std::string& folder = {});

  // The face of a face name and style.
  const TFace* Primary(const std::string& name, bool bold, bool italic) const;
  // The face that draws `c` in a font that lacks it, for the fallback order of `language`: none when no answer is
  // kept; an empty inner answer when the font's own face draws it (no face has it).
  std::optional<std::optional<TFace>> Fallback(const std::string& name, bool bold, bool italic,
                                               const std::string& language, std::uint32_t c) const;

  void RememberPrimary(const std::string& name, bool bold, bool italic, const TFace& face);
  void RememberFallback(const std::string& name, bool bold, bool italic, const std::string& language, std::uint32_t c,
                        const std::optional<TFace>& face);

  // Whether answers were added since the file was read.
  bool Changed() const { return changed_; }
  // Writes the answers (fontconfig must be started): under a stamp taken now; the answers read from the file are
  // kept only when that stamp is the one they were read under. Failures are silent.
  void Save();

  // The file of this program in `folder` (the user's cache folder when empty); empty when there is none.
  static std::string FileName(const std::string& folder = {});

 private:
  struct TPathState {
    std::string Path;
    bool Exists = false;
    std::uint64_t Device = 0, Inode = 0, Size = 0;
    std::int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0, ChangedSeconds = 0, ChangedNanoseconds = 0;
    std::uint32_t Kind = 0;  // the file type bits
    friend bool operator==(const TPathState&, const TPathState&) = default;
  };
  struct TStamp {
    std::vector<std::pair<std::string, std::optional<std::string>>> Environment;
    std::vector<TPathState> Paths;
    std::vector<std::string> FontFolders;
    friend bool operator==(const TStamp&, const TStamp&) = default;
  };
  struct TEntry {
    std::optional<TFace> Face;
    bool Read = false;  // from the file, not from this run's fontconfig
  };

  static TPathState StateOf(const std::string& path);
  static std::vector<std::pair<std::string, std::optional<std::string>>> Environment();
  // The stamp of fontconfig's current configuration, with the face files of `faces`; none when fontconfig did not
  // load its main configuration file or runs under a system root.
  static std::optional<TStamp> Take(const std::vector<std::string>& faceFiles);
  bool Accepted(const TFace& face) const;
  void Remember(std::string key, std::optional<TFace> face);

  std::string folder_;
  std::optional<TStamp> stamp_;  // the stamp the answers were read under
  std::map<std::string, TEntry> answers_;
  std::vector<std::string> order_;  // keys, oldest first
  bool changed_ = false;
};
