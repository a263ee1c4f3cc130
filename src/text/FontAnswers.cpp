/*
 * Keeps font lookup results in a per-program text file and decides whether they still hold. Load
 * parses the file into local variables, compares the recorded environment and path states with the
 * present ones, and then fills the map of answers. Lookups and additions go through one key
 * builder, and Remember keeps the map and the age list in step. Save takes a stamp from the
 * running fontconfig, drops answers read under a different one, and replaces the file by a rename.
 * Escape and Split fix the record layout that writer and reader share, so a change to one needs
 * the same change to the other.
 */
#include "FontAnswers.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

extern char** environ;

namespace {

// Load compares the whole first line with this text, so a changed record layout needs a different
// text here, or existing files would be parsed under the new rules.
constexpr std::string_view kHeader = "brenvale-fontconfig-answers\t1";
// A control character, which Escape writes as %1F; a key therefore stays one field of its record.
constexpr char kKeySeparator = '\x1f';

// A file descriptor closed on the way out.
struct TFd {
  // Holds -1 when the open failed; callers test for that, and the destructor then has nothing to
  // close.
  int Fd = -1;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  // A copy would close the same descriptor twice, and by the second time the number might belong
  // to another file.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// Turns the program's name into one file name component: "my app+" becomes "my_app_", and a slash
// becomes an underscore too. An empty name or one with a leading dot gives "program", which rules
// out "." and "..". The result is also written into the file and compared by Load.
std::string Program() {
  std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      c = '_';
  return name.empty() || name[0] == '.' ? "program" : name;
}

// A relative value counts as unset, so the cache folder does not depend on the current directory.
std::string Absolute(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// Falls from XDG_CACHE_HOME to HOME. An empty result means there is no place for the file; Load
// then returns no answers and Save returns at once.
std::string DefaultFolder() {
  const std::string cache = Absolute("XDG_CACHE_HOME");
  if (!cache.empty()) return cache + "/brenvale";
  const std::string home = Absolute("HOME");
  return home.empty() ? std::string() : home + "/.cache/brenvale";
}

// "/etc/fonts/fonts.conf" gives "/etc/fonts", "/a" gives "/", and a name without a slash gives the
// current folder.
std::string Parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Fields are separated by tabs and records by line ends: both, the other control characters and '%' are written
// as %XX.
std::string Escape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, because a plain char may be negative: bytes from 0x80 up would then pass the test
  // for control characters and index kHex out of range. As it is, they are copied unchanged.
  for (unsigned char c : s) {
    if (c < 0x20 || c == '%' || c == 0x7F) {
      out += '%';
      // The high four bits come first: 0x1F gives '1' and then 'F'.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses Escape and is strict about it: a raw control character, a cut-off escape or a lower
// case hex digit makes the result false. `out` may then hold a partial text, so callers must not
// use it.
bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c != '%') {
      out += static_cast<char>(c);
      continue;
    }
    // Both digits must lie inside the field: for "%1" i is 0 and 2 >= 2 refuses it, while "%1F"
    // has size 3 and gives 1 * 16 + 15 = 31.
    if (i + 2 >= s.size()) return false;
    const int high = hex(s[i + 1]), low = hex(s[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// Empty fields are kept, and an empty line gives one empty field, so f[0] exists for each line
// Load reads. The views point into the caller's text and are valid no longer than it is.
std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Reads a decimal number with an optional minus sign and nothing else around it. The range is
// symmetric, from -INT64_MAX to INT64_MAX, and `value` is left untouched on failure.
bool Number(std::string_view s, std::int64_t& value) {
  // Twenty characters hold a minus sign and the nineteen digits of INT64_MAX.
  if (s.empty() || s.size() > 20) return false;
  bool negative = s[0] == '-';
  std::size_t i = negative ? 1 : 0;
  if (i == s.size()) return false;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    // Unsigned arithmetic wraps on overflow, and dividing the wrapped result by ten no longer
    // gives v.
    if (next / 10 != v) return false;
    v = next;
  }
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
  value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

// Goes through Number, so values above INT64_MAX are refused as well.
bool Unsigned(std::string_view s, std::uint64_t& value) {
  std::int64_t v = 0;
  if (s.empty() || s[0] == '-' || !Number(s, v)) return false;
  value = static_cast<std::uint64_t>(v);
  return true;
}

// A path fontconfig could hand out for a face file: absolute, without empty, "." or ".." parts.
bool PlainAbsolute(const std::string& path) {
  // Rules out "/" itself and a trailing slash, so the loop below meets a last part that is not
  // empty.
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view part(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
    // Accepted compares folders as plain text prefixes; a ".." part could satisfy such a prefix
    // and still lead out of the folder.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Reads `name` in `folder` when both are the user's own, are no links and no one else may write them, and the file
// is at most `limit` bytes.
bool ReadOwnFile(const std::string& folder, const std::string& name, std::size_t limit, std::string& text) {
  // The folder is opened once and then checked and used through its descriptor, so the file opened
  // below comes from the very folder that was checked, even if the path is replaced meanwhile.
  const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.Fd < 0 || ::fstat(dir.Fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return false;
  // O_NONBLOCK keeps the open from waiting when the name belongs to a pipe; the check for a
  // regular file below then refuses it.
  const TFd file(::openat(dir.Fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0 || static_cast<std::uint64_t>(st.st_size) > limit)
    return false;
  text.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(file.Fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file before the measured size means the file shrank during the read, and the text is
    // refused as a whole.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The targets of the <include> elements of a configuration file, as fontconfig would look for them (each place a
// relative one may be found in: beside the file, in FONTCONFIG_PATH, in `mainFolder`, the main file's folder).
void IncludesOf(const std::string& file, const std::string& mainFolder, std::set<std::string>& paths) {
  // The text is scanned for tags, not parsed as XML, so an include inside an XML comment is
  // collected too. An extra path makes the stamp stricter: a change there costs a new start of
  // fontconfig, not a wrong answer.
  std::string text;
  {
    const TFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.Fd < 0 || ::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (8 << 20)) return;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd.Fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Unlike ReadOwnFile, a short read is tolerated, and the includes found in the part that was
      // read are still collected.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string configHome = xdg != nullptr ? std::string(xdg) : home.empty() ? "" : home + "/.config";
  std::vector<std::string> searched{Parent(file)};
  if (const char* path = std::getenv("FONTCONFIG_PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Empty parts are skipped: "/a::/b" adds "/a" and "/b".
      if (colon != 0) searched.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  searched.push_back(mainFolder);
  for (std::size_t at = text.find("<include"); at != std::string::npos; at = text.find("<include", at + 1)) {
    const auto close = text.find('>', at);
    if (close == std::string::npos) break;
    const std::string_view attributes(text.data() + at, close - at);
    // A self-closing tag has no target text; without this the search for its end tag would run on
    // into the next element.
    if (!attributes.empty() && attributes.back() == '/') continue;
    const auto end = text.find("</include", close);
    if (end == std::string::npos) break;
    std::string target = text.substr(close + 1, end - close - 1);
    const auto first = target.find_first_not_of(" \t\r\n");
    // Past this point the target has at least one character that is not blank, which the tests of
    // target[0] below rely on.
    if (first == std::string::npos) continue;
    target = target.substr(first, target.find_last_not_of(" \t\r\n") - first + 1);
    // The few entities a path may hold.
    for (const auto& [entity, c] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                    {"&lt;", '<'},
                                    {"&gt;", '>'},
                                    {"&quot;", '"'},
                                    {"&apos;", '\''}}) {
      for (auto p = target.find(entity); p != std::string::npos; p = target.find(entity, p + 1))
        target.replace(p, entity.size(), 1, c);
    }
    if (attributes.find("prefix=\"xdg\"") != std::string_view::npos ||
        attributes.find("prefix='xdg'") != std::string_view::npos) {
      if (!configHome.empty()) paths.insert(configHome + "/" + target);
    } else if (target[0] == '~') {
      if (!home.empty()) paths.insert(home + target.substr(1));
    } else if (target[0] == '/') {
      paths.insert(target);
    } else {
      // Which candidate fontconfig picks depends on which exist, so each is stamped, missing ones
      // included. A file that later appears in an earlier folder then changes the stamp.
      for (const std::string& dir : searched) paths.insert(dir + "/" + target);
    }
  }
}

// Builds the map key, which is also what the file stores. With | for the separator, bold Arial
// gives "P|Arial|10", and its fallback for U+00E9 in "fr" gives "F|Arial|10|fr|233". The leading
// kind keeps the two sorts of answer apart.
std::string Key(char kind, const std::string& name, bool bold, bool italic, const std::string& language = {},
                std::uint32_t c = 0) {
  std::string key(1, kind);
  key += kKeySeparator;
  key += name;
  key += kKeySeparator;
  key += bold ? '1' : '0';
  key += italic ? '1' : '0';
  if (kind == 'F') {
    key += kKeySeparator;
    key += language;
    key += kKeySeparator;
    key += std::to_string(c);
  }
  return key;
}

}  // namespace

std::string TFontAnswers::FileName(const std::string& folder) {
  const std::string where = folder.empty() ? DefaultFolder() : folder;
  return where.empty() ? std::string() : where + "/fontconfig-" + Program();
}

// Any failure of stat leaves Exists false and the numbers zero. Two states of a missing path
// therefore compare equal, and a file that appears later makes them differ.
TFontAnswers::TPathState TFontAnswers::StateOf(const std::string& path) {
  TPathState state;
  state.Path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state;
  state.Exists = true;
  state.Device = static_cast<std::uint64_t>(st.st_dev);
  state.Inode = static_cast<std::uint64_t>(st.st_ino);
  state.Size = static_cast<std::uint64_t>(st.st_size);
  state.ModifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  state.ModifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  state.ChangedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  state.ChangedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  state.Kind = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  return state;
}

// The set fixes the order of the names, so two results can be compared as whole vectors. An unset
// variable is listed without a value, which keeps it distinct from one set to an empty text.
std::vector<std::pair<std::string, std::optional<std::string>>> TFontAnswers::Environment() {
  std::set<std::string> names{"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",
                              "FC_LANG",         "LC_ALL",          "LC_CTYPE",           "LANG",
                              "LANGUAGE",        "LC_MESSAGES"};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // XDG_ variables are collected as found, so one that is added or removed changes the list
    // itself and with it the comparison in Load.
    if (entry.rfind("XDG_", 0) == 0) names.emplace(entry.substr(0, entry.find('=')));
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    environment.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  return environment;
}

// Asks fontconfig which files and folders its configuration uses, then records the present state
// of each. The set drops duplicates, such as a folder that holds many configuration files.
std::optional<TFontAnswers::TStamp> TFontAnswers::Take(const std::vector<std::string>& faceFiles) {
  const char* root = std::getenv("FONTCONFIG_SYSROOT");
  if (root != nullptr && root[0] != '\0') return std::nullopt;
  FcChar8* main = FcConfigFilename(nullptr);
  if (main == nullptr) return std::nullopt;  // fontconfig runs on its fallback configuration: nothing to keep
  std::set<std::string> paths;
  const std::string mainFile = reinterpret_cast<const char*>(main);
  // FcConfigFilename hands over a string the caller must free; it was copied just above.
  FcStrFree(main);
  paths.insert(mainFile);
  // Starts fontconfig if it is not running yet, which is why Load does not call this method.
  FcConfig* config = FcConfigGetCurrent();
  TStamp stamp;
  const auto each = [](FcStrList* list, const auto& take) {
    if (list == nullptr) return;
    while (FcChar8* s = FcStrListNext(list)) take(std::string(reinterpret_cast<const char*>(s)));
    // Releases the list, which belongs to the caller of the FcConfigGet functions.
    FcStrListDone(list);
  };
  each(FcConfigGetConfigFiles(config), [&](const std::string& file) {
    paths.insert(file);
    // Adding or removing a file in a folder changes the folder's times, so stamping the parent
    // catches a new configuration file that no list names yet.
    paths.insert(Parent(file));
    IncludesOf(file, Parent(mainFile), paths);
  });
  // The user's configuration, wherever fontconfig's rules look for it, there or not.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string configHome = xdg != nullptr ? std::string(xdg) : home.empty() ? "" : home + "/.config";
  if (!configHome.empty()) {
    paths.insert(configHome + "/fontconfig/fonts.conf");
    paths.insert(configHome + "/fontconfig/conf.d");
  }
  if (!home.empty()) {
    paths.insert(home + "/.fonts.conf");
    paths.insert(home + "/.fonts.conf.d");
  }
  std::set<std::string> folders;
  each(FcConfigGetFontDirs(config), [&](const std::string& dir) {
    paths.insert(dir);
    folders.insert(dir);
  });
  each(FcConfigGetCacheDirs(config), [&](const std::string& dir) { paths.insert(dir); });
  // Accepted later demands that a face file be among the stamped paths, so leaving these out would
  // make the next Load drop each answer that has a face.
  for (const std::string& file : faceFiles) paths.insert(file);
  for (const std::string& path : paths)
    if (!path.empty()) stamp.Paths.push_back(StateOf(path));
  stamp.FontFolders.assign(folders.begin(), folders.end());
  stamp.Environment = Environment();
  return stamp;
}

// Needs stamp_ to be set first. Load calls it after the stamped states have been compared with the
// disk, so a matching entry describes the file as it is now.
bool TFontAnswers::Accepted(const TFace& face) const {
  if (!stamp_ || face.Index < 0 || !PlainAbsolute(face.File)) return false;
  const bool underAFolder = std::any_of(stamp_->FontFolders.begin(), stamp_->FontFolders.end(), [&](const auto& f) {
    // The character after the folder must be a slash: "/usr/share/fonts" covers
    // "/usr/share/fonts/a.ttf" but not "/usr/share/fonts2/a.ttf".
    return face.File.size() > f.size() && face.File.compare(0, f.size(), f) == 0 &&
           (f.back() == '/' || face.File[f.size()] == '/');
  });
  const bool stamped = std::any_of(stamp_->Paths.begin(), stamp_->Paths.end(), [&](const TPathState& p) {
    return p.Path == face.File && p.Exists && p.Kind == S_IFREG;
  });
  return underAFolder && stamped;
}

// Parses into locals and commits at the end, so an early return gives an object with no answers
// but with its folder set, and a later Save can still write a new file there.
TFontAnswers TFontAnswers::Load(const std::string& folder) {
  TFontAnswers answers;
  answers.folder_ = folder.empty() ? DefaultFolder() : folder;
  if (answers.folder_.empty()) return answers;
  try {
    std::string text;
    const std::string file = FileName(answers.folder_);
    if (!ReadOwnFile(answers.folder_, file.substr(file.find_last_of('/') + 1), kMaxFileBytes, text)) return answers;
    TStamp stamp;
    std::vector<std::pair<std::string, std::optional<TFace>>> read;
    std::string_view rest(text);
    bool ended = false;
    std::size_t lines = 0;
    const std::string version = std::to_string(FcGetVersion());
    while (!rest.empty() && !ended) {
      const auto newline = rest.find('\n');
      if (newline == std::string_view::npos) return answers;  // a file cut short
      const std::string_view line = rest.substr(0, newline);
      rest.remove_prefix(newline + 1);
      const std::vector<std::string_view> f = Split(line);
      std::vector<std::string> s(f.size());
      // Keywords and flags are compared in their raw form, f, while names and paths are taken from
      // the decoded form, s.
      for (std::size_t i = 0; i < f.size(); ++i)
        if (!Unescape(f[i], s[i])) return answers;
      if (lines++ == 0) {
        if (line != kHeader) return answers;
      } else if (f[0] == "fontconfig") {
        if (f.size() != 3 || s[1] != version || s[2] != Program()) return answers;
      } else if (f[0] == "env") {
        // An unset variable still has four fields, the last one empty, since Save writes a tab
        // after the 0.
        if (f.size() != 4 || (f[2] != "0" && f[2] != "1")) return answers;
        stamp.Environment.emplace_back(s[1], f[2] == "1" ? std::optional<std::string>(s[3]) : std::nullopt);
      } else if (f[0] == "path") {
        TPathState p;
        std::uint64_t kind = 0;
        if (f.size() != 11 || (f[2] != "0" && f[2] != "1") || !Unsigned(f[3], p.Device) || !Unsigned(f[4], p.Inode) ||
            !Unsigned(f[5], p.Size) || !Number(f[6], p.ModifiedSeconds) || !Number(f[7], p.ModifiedNanoseconds) ||
            !Number(f[8], p.ChangedSeconds) || !Number(f[9], p.ChangedNanoseconds) || !Unsigned(f[10], kind))
          return answers;
        p.Path = s[1];
        p.Exists = f[2] == "1";
        p.Kind = static_cast<std::uint32_t>(kind);
        stamp.Paths.push_back(std::move(p));
      } else if (f[0] == "folder") {
        if (f.size() != 2) return answers;
        stamp.FontFolders.push_back(s[1]);
      } else if (f[0] == "answer") {
        // Save writes no more than kMaxAnswers records, so a longer list refuses the whole file.
        if (f.size() < 3 || (f[2] != "0" && f[2] != "1") || read.size() >= kMaxAnswers) return answers;
        if (f[2] == "0") {
          if (f.size() != 3) return answers;
          read.emplace_back(s[1], std::nullopt);
          continue;
        }
        TFace face;
        std::int64_t index = 0;
        // Seven fields are the least: keyword, key, flag, file, index, family and style. Further
        // fields are the family names. The upper bound keeps the index within an int.
        if (f.size() < 7 || !Number(f[4], index) || index < 0 || index > INT32_MAX) return answers;
        face.File = s[3];
        face.Index = static_cast<int>(index);
        face.Family = s[5];
        face.Style = s[6];
        face.Families.assign(s.begin() + 7, s.end());
        read.emplace_back(s[1], std::move(face));
      } else if (f[0] == "end") {
        if (f.size() != 1) return answers;
        ended = true;
      } else {
        return answers;
      }
    }
    // The end record must be there and must be last, so a file cut at a line end is refused as
    // well.
    if (!ended || !rest.empty()) return answers;
    // Current only when nothing it was stamped with has changed since.
    if (stamp.Environment != Environment()) return answers;
    // One differing path discards all the answers, since any of them may depend on it.
    for (const TPathState& p : stamp.Paths)
      if (!(StateOf(p.Path) == p)) return answers;
    answers.stamp_ = std::move(stamp);
    for (auto& [key, face] : read) {
      // A face that fails the check costs its own answer alone; the others are kept.
      if (face && !answers.Accepted(*face)) continue;
      answers.Remember(key, std::move(face));
      // Set after Remember, which stores each entry as not read. Save uses the mark to tell which
      // answers rest on the old stamp.
      answers.answers_[key].Read = true;
    }
    // Remember has set the flag, but answers that came from the file need no writing back.
    answers.changed_ = false;
  } catch (...) {
    // An exception may arrive halfway through the commit, so the parts are cleared together;
    // answers without their stamp would be half a state.
    answers.stamp_.reset();
    answers.answers_.clear();
    answers.order_.clear();
    answers.changed_ = false;
  }
  return answers;
}

// The pointer leads into the map. It stays valid until that answer is replaced, pushed out by the
// limit, or dropped by Save, so copy the face before adding answers.
const TFontAnswers::TFace* TFontAnswers::Primary(const std::string& name, bool bold, bool italic) const {
  const auto it = answers_.find(Key('P', name, bold, italic));
  return it != answers_.end() && it->second.Face ? &*it->second.Face : nullptr;
}

std::optional<std::optional<TFontAnswers::TFace>> TFontAnswers::Fallback(const std::string& name, bool bold,
                                                                         bool italic, const std::string& language,
                                                                         std::uint32_t c) const {
  const auto it = answers_.find(Key('F', name, bold, italic, language, c));
  if (it == answers_.end()) return std::nullopt;
  // The returned optional holds a value even when Face is empty. That is how a remembered "no
  // other face" differs from the "nothing kept" returned above.
  return it->second.Face;
}

// Adds or replaces an answer. The keys in order_ and answers_ must stay the same set, because Save
// walks the one and looks up the other.
void TFontAnswers::Remember(std::string key, std::optional<TFace> face) {
  auto [it, added] = answers_.try_emplace(key);
  it->second = TEntry{std::move(face), false};
  // A replaced answer keeps its old place in the age order, and a second entry for its key would
  // break the match with the map. try_emplace copied the key, so it can be moved here.
  if (added) order_.push_back(std::move(key));
  changed_ = true;
  // With 2048 answers kept, a new key makes 2049 and the oldest one goes. The map entry is erased
  // first, while the key in order_ still exists.
  while (order_.size() > kMaxAnswers) {
    answers_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

void TFontAnswers::RememberPrimary(const std::string& name, bool bold, bool italic, const TFace& face) {
  Remember(Key('P', name, bold, italic), face);
}

// An empty face is stored as well, so the next run need not ask again about a character no other
// face has.
void TFontAnswers::RememberFallback(const std::string& name, bool bold, bool italic, const std::string& language,
                                    std::uint32_t c, const std::optional<TFace>& face) {
  Remember(Key('F', name, bold, italic, language, c), face);
}

void TFontAnswers::Save() {
  if (!changed_ || folder_.empty()) return;
  // Cleared before the work starts, so a failed save is not tried again until another answer is
  // remembered.
  changed_ = false;
  try {
    // The folder first: where nothing can be written, the stamp is not worth taking.
    const std::string parent = Parent(folder_);
    ::mkdir(parent.c_str(), 0700);
    ::mkdir(folder_.c_str(), 0700);
    // The results of mkdir are not looked at, as the folders usually exist already; this open and
    // the checks after it decide whether to go on.
    const TFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.Fd < 0 || ::fstat(dir.Fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return;
    // A function because it is needed twice: the list is different once old answers have been
    // dropped.
    const auto faceFiles = [this] {
      std::vector<std::string> files;
      for (const auto& [key, entry] : answers_)
        if (entry.Face) files.push_back(entry.Face->File);
      return files;
    };
    std::optional<TStamp> now = Take(faceFiles());
    if (!now) return;
    // The answers read from the file stay only if what they were stamped with is still so (fontconfig started
    // after they were read: its configuration may have changed in between).
    const bool same = stamp_ && stamp_->Environment == now->Environment && stamp_->FontFolders == now->FontFolders &&
                      std::all_of(stamp_->Paths.begin(), stamp_->Paths.end(), [&](const TPathState& p) {
                        // Each old path must be found unchanged, but the new stamp may hold more,
                        // such as the face files of answers added in this run.
                        return std::find(now->Paths.begin(), now->Paths.end(), p) != now->Paths.end();
                      });
    if (!same) {
      for (auto it = order_.begin(); it != order_.end();) {
        if (answers_[*it].Read) {
          // The key is a reference into order_, so the map entry has to go before the element that
          // holds it.
          answers_.erase(*it);
          it = order_.erase(it);
        } else {
          ++it;
        }
      }
      // Taken again so that the stamp does not list face files that belonged to the dropped
      // answers alone.
      now = Take(faceFiles());
      if (!now) return;
    }
    stamp_ = now;
    std::string text(kHeader);
    text += "\nfontconfig\t" + std::to_string(FcGetVersion()) + "\t" + Escape(Program()) + "\n";
    // A variable set to an empty text is written as 1 and an empty field, an unset one as 0 and an
    // empty field.
    for (const auto& [name, value] : now->Environment)
      text += "env\t" + Escape(name) + (value ? "\t1\t" + Escape(*value) : "\t0\t") + "\n";
    for (const TPathState& p : now->Paths) {
      text += "path\t" + Escape(p.Path) + "\t" + (p.Exists ? "1" : "0") + "\t" + std::to_string(p.Device) + "\t" +
              std::to_string(p.Inode) + "\t" + std::to_string(p.Size) + "\t" + std::to_string(p.ModifiedSeconds) +
              "\t" + std::to_string(p.ModifiedNanoseconds) + "\t" + std::to_string(p.ChangedSeconds) + "\t" +
              std::to_string(p.ChangedNanoseconds) + "\t" + std::to_string(p.Kind) + "\n";
    }
    for (const std::string& folder : now->FontFolders) text += "folder\t" + Escape(folder) + "\n";
    // Oldest first, so that Load, which remembers the records in file order, restores the same age
    // order.
    for (const std::string& key : order_) {
      const TEntry& entry = answers_[key];
      text += "answer\t" + Escape(key);
      if (!entry.Face) {
        text += "\t0\n";
        continue;
      }
      const TFace& face = *entry.Face;
      text += "\t1\t" + Escape(face.File) + "\t" + std::to_string(face.Index) + "\t" + Escape(face.Family) + "\t" +
              Escape(face.Style);
      for (const std::string& family : face.Families) text += "\t" + Escape(family);
      text += "\n";
    }
    text += "end\n";
    // Load refuses a file above this size, so the previous file is left in place instead.
    if (text.size() > kMaxFileBytes) return;

    // Into a new file of the user's own in the user's own folder, then renamed over the old one: a reader sees
    // the old file or the new one, never a part.
    const std::string file = FileName(folder_);
    // The bare name, because the calls below work relative to the folder descriptor checked above
    // and not by its path.
    const std::string name = file.substr(file.find_last_of('/') + 1);
    std::uint64_t random = 0;
    // GRND_NONBLOCK makes the call fail instead of waiting for the kernel's random pool early
    // after boot. The number serves to keep temporary names apart, so one derived from the process
    // id will do.
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
      random = static_cast<std::uint64_t>(::getpid()) * 2654435761u;
    const std::string temporary = "." + name + "." + std::to_string(random);
    // O_EXCL fails when the name already exists, so two writers cannot share one temporary file;
    // the save is then given up.
    const TFd out(::openat(dir.Fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
      // A write may take part of the text, so the loop goes on from what has been written so far.
      const ssize_t n = ::write(out.Fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The rename happens after the whole text has been written; if either step fails, the
    // temporary file is removed and the old file stays as it was.
    if (done != text.size() || ::renameat(dir.Fd, temporary.c_str(), dir.Fd, name.c_str()) != 0)
      ::unlinkat(dir.Fd, temporary.c_str(), 0);
  } catch (...) {
  }
}
