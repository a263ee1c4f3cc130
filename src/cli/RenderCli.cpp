/*
 * Turns the command line of a strip renderer into a list of jobs and planned output files, then
 * passes both to RenderBatch. ParseRenderArguments fills a TRenderRequest and refuses options that
 * do not go together; RunRender makes jobs from it, one for a picture argument or a manifest row.
 * Options and manifest cells share the same value parsers, which throw TUsageError, and the
 * manifest code catches that to put the file and line in front. RunRender keeps a fixed order: it
 * reads the manifest and the settings before it makes a folder, and makes folders before it plans
 * the output files.
 */
#include "RenderCli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "Manifest.h"
#include "OutputPlan.h"
#include "RenderBatch.h"
#include "ShownText.h"
#include "base/Strip.h"
#include "caption/CaptionText.h"
#include "codec/PictureKinds.h"
#include "files/FileIdentity.h"
#include "files/SafeFile.h"
#include "files/ScaledName.h"

namespace {

// Being noreturn, it can end a function that returns a value, as in ParseSmooth and
// ParseBackground, and code after a failed check can rely on that check.
[[noreturn]] void Usage(const std::string& message) {
  throw TUsageError{message};
}

// The whole text must be one finite number: "1.5" and " +2" pass, "2 " and "2px" fail because
// characters are left over. On false, the caller must not use `value`.
bool ParseFloat(const std::string& text, float& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && *first == ' ') ++first;
  if (first < last && *first == '+') ++first;
  // from_chars ignores the locale, so the decimal sign is a point everywhere. It skips no blanks
  // and takes no plus sign, hence the two steps before it; it does accept "inf" and "nan", hence
  // isfinite below.
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && std::isfinite(value);
}

// A range L,T,R,B; `what` names it in messages (--range, or a manifest's range column).
TFloatRect ParseRange(const std::string& text, const std::string& what = "--range") {
  float v[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The last number is not searched for a comma but takes the rest of the text. So "0,0,44,44,9"
    // leaves "44,9" as its fourth part, which ParseFloat refuses.
    const std::size_t comma = i < 3 ? text.find(',', start) : std::string::npos;
    if (i < 3 && comma == std::string::npos) {
      Usage(what + " takes four numbers L,T,R,B, got '" + CellExcerpt(text) + "'");
    }
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    if (!ParseFloat(part, v[i])) Usage(what + " takes four numbers L,T,R,B, got '" + CellExcerpt(text) + "'");
    // After the fourth part `comma` is npos and the sum wraps to 0, which does no harm because the
    // loop ends there.
    start = comma + 1;
  }
  // An empty range is refused as well as a reversed one: "10,0,10,44" has R equal to L and fails.
  if (!(v[2] > v[0] && v[3] > v[1])) Usage(what + " needs R > L and B > T, got '" + CellExcerpt(text) + "'");
  // Whole pixels of the range are what counts; beyond the int range nothing is left to cut.
  for (float f : v) {
    if (std::fabs(f) > 1e9f) Usage(what + " values must lie within +-1e9, got '" + CellExcerpt(text) + "'");
  }
  return {v[0], v[1], v[2], v[3]};
}

// Only the second character has to be the equals sign, so "3=A=B" sets icon 3 (index 2) to "A=B".
// "3=" also passes and leaves the entry set, which differs from an icon that was never named. A
// repeated N replaces the earlier text.
void ParseCaption(const std::string& option, const std::string& value,
                  std::array<std::optional<std::u16string>, 4>& captions) {
  if (value.size() < 2 || value[0] < '1' || value[0] > '4' || value[1] != '=') {
    Usage(option + " takes N=TEXT with N from 1 to 4, got '" + CellExcerpt(value) + "'");
  }
  // No longer than the window's caption edits take.
  std::u16string text = ToU16(std::string_view(value).substr(2));
  // The size is in UTF-16 units, so a character that needs a surrogate pair counts as two.
  if (text.size() > kMaxCaptionUnits) {
    Usage(option + " " + value[0] + ": caption too long (" + std::to_string(text.size()) + " characters, at most " +
          std::to_string(kMaxCaptionUnits) + ")");
  }
  captions[static_cast<std::size_t>(value[0] - '1')] = std::move(text);
}

// A picture or output of "-" is standard input or output.
constexpr std::string_view kStandardStream = "-";

// A manifest's smooth cell: 1 or 0, yes or no.
bool ParseSmooth(const std::string& text, const std::string& what) {
  // The match is exact and minds case. An empty cell does not get here: ManifestJobs then keeps
  // the command line's choice.
  if (text == "1" || text == "yes") return true;
  if (text == "0" || text == "no") return false;
  Usage(what + " takes 1 or 0 (yes or no), got '" + text + "'");
}

}  // namespace

// The order and repeats of the input do not matter: "2,1,2" gives {1, 2}. RunRender relies on the
// ascending order when it gives the first scale the plain output name.
std::vector<int> ParseScales(const std::string& text, const std::string& what) {
  std::vector<int> scales;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A part is a single digit, so blanks, "02" and the empty part after a trailing comma are all
    // refused. The comparison holds only while kMaxStripScale is below 10.
    if (part.size() != 1 || part[0] < '1' || part[0] > '0' + kMaxStripScale) {
      Usage(what + " takes scales from 1 to " + std::to_string(kMaxStripScale) + " (K or a list K,K), got '" + text +
            "'");
    }
    scales.push_back(part[0] - '0');
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // unique drops only neighbours that are equal, so the sort has to come first.
  std::sort(scales.begin(), scales.end());
  scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
  return scales;
}

// The whole text must be digits, as from_chars takes neither a plus sign nor a leading blank.
// Refusing 0 keeps that value free to mean "not given" in TRenderRequest and TRenderJob.
int ParseSvgWidth(const std::string& text, const std::string& what) {
  int width = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || width < 1 || width > kMaxPictureSide) {
    Usage(what + " takes a width in pixels from 1 to " + std::to_string(kMaxPictureSide) + ", got '" + text + "'");
  }
  return width;
}

TBackground ParseBackground(const std::string& text, const std::string& what) {
  // Black is what a default-built TBackground stands for, so a change of its defaults would change
  // this answer too. The two words are matched in lower case only, while hex digits may be in
  // either case.
  if (text == "black") return {};
  if (text == "transparent") return {TBackgroundKind::Transparent, 0xFFFFFF};
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The length and the # are tested before the digits, so an empty text is never indexed and
  // `byte` below meets no -1 from `hex`.
  if (text.size() == 7 && text[0] == '#' &&
      std::all_of(text.begin() + 1, text.end(), [&](char c) { return hex(c) >= 0; })) {
    // Joins two hex digits, the high one first: in "#1A2B3C" byte(1) is 1 * 16 + 10 = 26, byte(3)
    // is 43 and byte(5) is 60.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(hex(text[at]) * 16 + hex(text[at + 1])); };
    return {TBackgroundKind::Color, RGBColor(byte(1), byte(3), byte(5))};
  }
  Usage(what + " takes black, transparent or a colour #RRGGBB, got '" + text + "'");
}

// The limits and defaults are written out in the text, so a change to a constant or to an option's
// rules has to be made here by hand as well.
std::string RenderUsage() {
  return "Usage: brenvale-render [OPTIONS] PICTURE...\n"
         "       brenvale-render [OPTIONS] --manifest FILE\n"
         "Composes the 176x44 icon strip of each picture (BMP, GIF, JPEG, PNG, WebP, ICO, CUR, SVG or SVGZ) as the\n"
         "Brenvale window does, and writes it as a PNG file. A PICTURE of - is read from standard input.\n"
         "\n"
         "  -o, --output FILE      write the strip of the one PICTURE to FILE; - writes it to standard output\n"
         "                         (one scale only); with several scales the smallest goes to FILE and each other\n"
         "                         to FILE's @Kx name (strip.png, strip@2x.png)\n"
         "  --output-dir DIR       with one or more pictures: write DIR/<picture base name without extension>.png\n"
         "                         for each, and <name>@Kx.png at a scale K above 1; DIR is created when missing\n"
         "  --overwrite            replace an existing file at an output name made by --output-dir (or for a\n"
         "                         manifest row without output); without it that picture fails and the file stays\n"
         "  --manifest FILE        a button set: a CSV file (UTF-8, a header row) with one strip a row; - reads it\n"
         "                         from standard input. Columns, by header name in any order: picture (required),\n"
         "                         output, range, primary, primary1-4, secondary, secondary1-4, settings, scale,\n"
         "                         background, smooth (1 or 0), svg-width; a primary or secondary cell gives the\n"
         "                         caption of all four icons, a primary1-4 or secondary1-4 cell that is not empty\n"
         "                         one icon's. The fields are separated by commas, semicolons or tabs (the first on\n"
         "                         the header line); header names are matched without regard to case. Empty cells\n"
         "                         take the command line's --range, --settings, --scale, --background, --smooth and\n"
         "                         --svg-width. Paths are relative to the manifest's folder (to the working folder\n"
         "                         for a manifest from a pipe or standard input); an output's folder is made when\n"
         "                         missing.\n"
         "                         An output left empty is <picture base name>.png in --output-dir, or else in\n"
         "                         the manifest's folder. Does not mix with PICTURE, -o, --primary, --secondary\n"
         "  --settings FILE        a settings file in the settings.ini format; missing keys take their read defaults\n"
         "                         (default: the settings file of the Brenvale window, when there is one); - reads\n"
         "                         it from standard input\n"
         "  --range L,T,R,B        the range of the picture that becomes the base icon, four numbers, fractions\n"
         "                         allowed; default 0,0,44,44\n"
         "  --primary N=TEXT       primary caption text of icon N (1-4), at most 32767 characters; repeatable\n"
         "  --secondary N=TEXT     secondary caption text of icon N (1-4), likewise\n"
         "  --scale K              make the strip at scale K (1-4): 176K x 44K pixels, drawn afresh at that size;\n"
         "                         repeatable or a list (--scale 1,2 writes strip.png and strip@2x.png); default 1\n"
         "  --background B         what a picture's transparency stands on: black (the classic strip), #RRGGBB\n"
         "                         (onto that colour) or transparent (kept: an RGBA PNG); default: the settings\n"
         "                         file's choice, black unless the window chose another\n"
         "  --smooth               average a range larger than the icon instead of taking every n-th pixel\n"
         "  --svg-width W          draw an SVG picture W pixels wide (its height in proportion); by default its own\n"
         "                         size, brought to at least 44 pixels by a whole multiple. The range is in those\n"
         "                         pixels, and each scale K is drawn afresh from the SVG at K times the size\n"
         "  --verbose              name on stderr each caption text that its box cuts off (the strip is the same)\n"
         "  -h, --help             show this help\n"
         "  --version              show the version\n"
         "\n"
         "No input is ever overwritten: a picture whose output is the same file as an input (a picture, the\n"
         "manifest, a settings file, standard input) fails, as does one whose output was already written for an\n"
         "earlier picture (by any name), or whose range covers none of it. -o FILE and a manifest's output column\n"
         "replace an existing FILE. Names in messages are shown escaped (\\xHH, \\u{H}, \\\\).\n"
         "Exit status: 0 when everything was written; 1 when one or more pictures failed (each named on stderr with\n"
         "the reason, in command-line or manifest order; the others are still written; nothing is written for a\n"
         "failed picture); 2 on a usage error, a manifest that cannot be used (MANIFEST:LINE: reason; nothing is\n"
         "written) or a settings file that cannot be used.\n";
}

// Works in two passes: the loop checks each option by itself, and the tests after it check how the
// options fit together, so the order of the arguments does not matter for those. A bad value
// throws at once, even when --help is also given.
TRenderRequest ParseRenderArguments(const std::vector<std::string>& args) {
  TRenderRequest r;
  bool outputSeen = false;
  bool outputDirSeen = false;
  bool manifestSeen = false;
  bool captionSeen = false;
  bool onlyPictures = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a picture, and so is an empty argument. After "--" everything is a picture,
    // which lets a file name start with a dash.
    if (onlyPictures || arg.empty() || arg[0] != '-' || arg == "-") {
      r.Pictures.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPictures = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only long options take their value after an equals sign, and only the first one splits:
    // "--primary=1=A" gives the name "--primary" and the value "1=A". "-o=x" stays whole and ends
    // as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    // Steps `i` past the argument it takes, so call it once per option. The next argument is taken
    // even when it starts with a dash, which is what makes "-o -" and "--range -5,0,39,44" work.
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) Usage("option " + name + " needs a value");
      return args[++i];
    };
    // Each option without a value calls this, so that "--overwrite=no" is an error and does not
    // switch overwriting on.
    const auto flag = [&] {
      if (inlineValue) Usage("option " + name + " takes no value");
    };
    if (name == "-h" || name == "--help") {
      flag();
      r.Help = true;
    } else if (name == "--version") {
      flag();
      r.Version = true;
    } else if (name == "-o" || name == "--output") {
      if (outputSeen) Usage("-o/--output given twice");
      outputSeen = true;
      r.Output = value();
      // An empty name is refused because an empty Output later means that -o was not given;
      // OutputDir and Manifest follow the same rule.
      if (r.Output.empty()) Usage("-o/--output needs a file name");
    } else if (name == "--output-dir") {
      if (outputDirSeen) Usage("--output-dir given twice");
      outputDirSeen = true;
      r.OutputDir = value();
      if (r.OutputDir.empty()) Usage("--output-dir needs a folder");
    } else if (name == "--manifest") {
      if (manifestSeen) Usage("--manifest given twice");
      manifestSeen = true;
      r.Manifest = value();
      if (r.Manifest.empty()) Usage("--manifest needs a file name");
    } else if (name == "--overwrite") {
      flag();
      r.Overwrite = true;
    } else if (name == "--verbose") {
      flag();
      r.Verbose = true;
    } else if (name == "--settings") {
      // Unlike -o or --manifest, this may be repeated, and the last one counts; --range behaves
      // the same way.
      r.Settings = value();
      if (r.Settings.empty()) Usage("--settings needs a file name");
    } else if (name == "--range") {
      r.RangeText = value();
      r.Range = ParseRange(r.RangeText);
    } else if (name == "--primary") {
      captionSeen = true;
      ParseCaption(name, value(), r.Primary);
    } else if (name == "--secondary") {
      captionSeen = true;
      ParseCaption(name, value(), r.Secondary);
    } else if (name == "--scale") {
      const std::vector<int> scales = ParseScales(value(), "--scale");
      // Repeated options add up: "--scale 2" and then "--scale 1,2" give {1, 2}. Each list comes
      // sorted, but the joined one need not be, so it is sorted and thinned again.
      r.Scales.insert(r.Scales.end(), scales.begin(), scales.end());
      std::sort(r.Scales.begin(), r.Scales.end());
      r.Scales.erase(std::unique(r.Scales.begin(), r.Scales.end()), r.Scales.end());
    } else if (name == "--background") {
      // The optional itself records that the option was seen; --svg-width does the same with its
      // nonzero width.
      if (r.Background) Usage("--background given twice");
      r.Background = ParseBackground(value(), "--background");
    } else if (name == "--smooth") {
      flag();
      r.Smooth = true;
    } else if (name == "--svg-width") {
      if (r.SvgWidth != 0) Usage("--svg-width given twice");
      r.SvgWidth = ParseSvgWidth(value(), "--svg-width");
    } else {
      Usage("unknown option " + name);
    }
  }
  // Leaves before the combination checks, so that --help alone does not fail for want of a
  // picture.
  if (r.Help || r.Version) return r;
  if (manifestSeen) {
    // Each row names its picture, output and captions.
    if (!r.Pictures.empty()) Usage("--manifest takes no picture arguments: its rows name the pictures");
    if (outputSeen) Usage("--manifest does not mix with -o: give rows an output column, or use --output-dir DIR");
    if (captionSeen) Usage("--manifest does not mix with --primary or --secondary: give rows caption columns");
    if (r.Manifest == kStandardStream && r.Settings == kStandardStream) {
      Usage("standard input (-) can be read only once: --settings - does not mix with --manifest -");
    }
    // No output option is required here: a row without an output cell falls back to --output-dir
    // or the manifest's folder.
    return r;
  }
  if (r.Pictures.empty()) Usage("no picture given");
  if (outputSeen && outputDirSeen) Usage("give either -o FILE or --output-dir DIR, not both");
  if (!outputSeen && !outputDirSeen) Usage("no output given: use -o FILE or --output-dir DIR");
  if (outputSeen && r.Pictures.size() != 1)
    Usage("-o FILE takes exactly one picture; use --output-dir DIR for several");
  // Scales holds no repeats by now, so "--scale 2,2" counts as one strip and is allowed with "-o
  // -".
  if (r.Output == kStandardStream && r.Scales.size() > 1) {
    Usage("-o - writes one strip to standard output: give one --scale, or name a file");
  }
  // Counts only the spelling "-". Settings named by a path that leads to standard input are caught
  // in RunRender, where files can be examined.
  const auto fromStdin = std::count(r.Pictures.begin(), r.Pictures.end(), kStandardStream);
  if (fromStdin > 1) Usage("standard input (-) can be read only once");
  if (fromStdin > 0 && r.Settings == kStandardStream) {
    Usage("standard input (-) can be read only once: --settings - does not mix with the picture -");
  }
  // A derived output name is built from the picture's base name, and "-" offers none.
  if (fromStdin > 0 && outputDirSeen) Usage("a picture from standard input (-) has no name: write it with -o FILE");
  return r;
}

std::string OutputFileFor(const std::string& dir, const std::string& picture) {
  return DerivedOutput(dir, picture);
}

namespace {

std::vector<TRenderJob> CommandLineJobs(const TRenderRequest& request) {
  std::vector<TRenderJob> jobs;
  for (const std::string& picture : request.Pictures) {
    // The fields are filled by position, so their order must follow TRenderJob and TOutputRequest.
    // The empty Settings selects the run's file, and FromManifest keeps its default of false.
    jobs.push_back({picture,
                    {picture, request.Output, request.OutputDir, picture},
                    request.Range,
                    request.RangeText,
                    request.Primary,
                    request.Secondary,
                    {},
                    request.Scales,
                    request.Background,
                    request.Smooth,
                    request.SvgWidth});
  }
  return jobs;
}

// A manifest as it was read.
struct TManifestText {
  std::string Name;  // as messages name it
  // Emptied by ManifestJobs once the rows are parsed; Name and Id stay valid and are used
  // afterwards.
  std::string Text;
  TFileId Id{};  // the file read
  // Not a file with a folder of its own: standard input, a pipe, process substitution, a /dev or /proc entry. Its
  // relative paths are the working folder's.
  bool Stream = false;
};

// The whole manifest, read as `cat` would (a file, a pipe, standard input), up to kMaxManifestBytes.
TManifestText ReadManifest(const std::string& manifest) {
  const bool standardInput = manifest == kStandardStream;
  TManifestText read;
  read.Name = standardInput ? "(standard input)" : manifest;
  // Tested before the first read, which would otherwise wait for someone to type.
  if (standardInput && ::isatty(STDIN_FILENO)) {
    Usage("the manifest - is read from standard input, which is a terminal: redirect it from a file or a pipe");
  }
  const int fd = standardInput ? STDIN_FILENO : ::open(manifest.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  // Always throws, though its type does not say so, so the lines after a call run only on success.
  // The reason is made from errno before the call, ahead of the close that could change it.
  // Standard input is left open because it was not opened here.
  const auto fail = [&](const std::string& reason) -> void {
    if (!standardInput && fd >= 0) ::close(fd);
    Usage("cannot read manifest " + read.Name + ": " + reason);
  };
  if (fd < 0) fail(SystemErrorText(errno));
  if (!standardInput && ::isatty(fd)) fail("it is a terminal");
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(SystemErrorText(errno));
  // Taken from the open descriptor and not from the name, so it identifies the file that is really
  // being read.
  read.Id = {st.st_dev, st.st_ino};
  // The path prefixes matter even for a regular file: one opened as /dev/fd/3 passes S_ISREG, but
  // /dev/fd is not the folder its relative paths mean.
  read.Stream =
      standardInput || !S_ISREG(st.st_mode) || manifest.rfind("/dev/", 0) == 0 || manifest.rfind("/proc/", 0) == 0;
  // Room for the largest manifest, taken once: only the pages the text fills are ever touched, and no growth copies
  // the text (which would cost twice its size at the moment of the copy).
  read.Text.reserve(kMaxManifestBytes);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read broken off by a signal has lost nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(SystemErrorText(errno));
    if (n <= 0) break;
    // Checked before the append, so the text never outgrows the reserved room. A manifest of
    // exactly the limit still passes, and the shift by 20 turns bytes into MiB, here 64.
    if (read.Text.size() + static_cast<std::size_t>(n) > kMaxManifestBytes) {
      fail("it is larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB");
    }
    read.Text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
  return read;
}

// The jobs of a manifest's rows. Paths are relative to the manifest's folder (the working folder for one read from
// a stream). A manifest that cannot be used throws TUsageError "MANIFEST:LINE: reason".
std::vector<TRenderJob> ManifestJobs(const TRenderRequest& request, TManifestText& manifest) {
  const auto slash = request.Manifest.find_last_of('/');
  // "sets/a.csv" gives "sets", "/a.csv" gives "/" and "a.csv" gives ".". A stream gives "."
  // whatever its path looks like.
  const std::string folder = manifest.Stream || slash == std::string::npos ? "."
                             : slash == 0                                  ? "/"
                                                                           : request.Manifest.substr(0, slash);
  // front() needs a path that is not empty, so the optional output and settings cells are tested
  // before they come here.
  const auto resolve = [&](const std::string& path) -> std::string {
    if (path.front() == '/') return path;
    if (folder != ".") return folder + "/" + path;
    return path == kStandardStream ? "./-" : path;  // a file named "-", never a standard stream
  };
  std::vector<TManifestRow> rows;
  try {
    rows = ParseManifest(manifest.Text);
  } catch (const TManifestError& e) {
    // One malformed row ends the whole run as a usage error, before a folder is made or a strip
    // written.
    Usage(manifest.Name + ":" + std::to_string(e.Line) + ": " + e.Reason);
  }
  // The rows hold what the batch needs of the text; each row's cells go once its job holds them.
  std::string().swap(manifest.Text);
  std::vector<TRenderJob> jobs;
  jobs.reserve(rows.size());
  for (TManifestRow& row : rows) {
    const std::string where = manifest.Name + ":" + std::to_string(row.Line) + ": ";
    TRenderJob job;
    job.Label = where + CellExcerpt(row.Picture);
    job.Where.Picture = resolve(row.Picture);
    job.Where.Source = "line " + std::to_string(row.Line);
    if (row.Output.empty()) {
      // A job gets either Folder or Output, never both, and RunRender tells derived names from
      // given ones by the empty Output. OutputDir is not passed through `resolve`, so it stays
      // relative to the working folder.
      job.Where.Folder = request.OutputDir.empty() ? folder : request.OutputDir;
    } else {
      job.Where.Output = resolve(row.Output);
    }
    job.Range = request.Range;
    job.RangeText = request.RangeText;
    if (!row.Range.empty()) {
      try {
        // The parser knows nothing of rows, so its message names only the column; the catch adds
        // the manifest and the line.
        job.Range = ParseRange(row.Range, "range");
      } catch (const TUsageError& e) {
        Usage(where + e.Message);
      }
      job.RangeText = CellExcerpt(row.Range);
    }
    // A primary or secondary cell gives all four icons their caption; an icon's own cell that is not empty wins.
    for (std::size_t i = 0; i < 4; ++i) {
      // With "Save" for all and "Open" for icon 2, icons 1, 3 and 4 get "Save" and icon 2 gets
      // "Open". When both cells are empty the caption stays unset, so an empty cell cannot ask for
      // an empty caption.
      const std::string& primary = row.Primary[i].empty() ? row.PrimaryAll : row.Primary[i];
      const std::string& secondary = row.Secondary[i].empty() ? row.SecondaryAll : row.Secondary[i];
      if (!primary.empty()) job.Primary[i] = ToU16(primary);
      if (!secondary.empty()) job.Secondary[i] = ToU16(secondary);
    }
    if (!row.Settings.empty()) job.Settings = resolve(row.Settings);
    // The command line's values go in first and a filled cell then replaces them whole: with
    // --scale 1,2 a cell of "3" gives {3}, not {1, 2, 3}.
    job.Scales = request.Scales;
    job.Background = request.Background;
    job.Smooth = request.Smooth;
    job.SvgWidth = request.SvgWidth;
    job.FromManifest = true;
    try {
      if (!row.SvgWidth.empty()) job.SvgWidth = ParseSvgWidth(row.SvgWidth, "svg-width");
      if (!row.Scale.empty()) job.Scales = ParseScales(row.Scale, "scale");
      if (!row.Background.empty()) job.Background = ParseBackground(row.Background, "background");
      if (!row.Smooth.empty()) job.Smooth = ParseSmooth(row.Smooth, "smooth");
    } catch (const TUsageError& e) {
      Usage(where + e.Message);
    }
    jobs.push_back(std::move(job));
    row = TManifestRow{};
  }
  return jobs;
}

// Standard input when it is a pipe or a socket, which only one reader can read.
std::optional<TFileId> PipedStandardInput() {
  // A regular file on standard input gives nullopt, since opening it again by name yields a reader
  // of its own.
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return std::nullopt;
  return TFileId{st.st_dev, st.st_ino};
}

}  // namespace

// Everything that throws TUsageError here comes before the first folder is made, so a usage error
// leaves the disk as it was. Keep new checks of that kind above the CreateFolders calls.
int RunRender(const TRenderRequest& request, const std::string& defaultSettingsPath,
              const std::function<TGlyphRasterizer&()>& rasterizer, std::FILE* err, bool progress) {
  const bool pictureFromStdin = std::count(request.Pictures.begin(), request.Pictures.end(), kStandardStream) > 0;
  // The settings named by another name of standard input (/dev/stdin, /dev/fd/0) would take what the picture or
  // the manifest is to read, as --settings - would.
  if (!request.Settings.empty() && request.Settings != kStandardStream &&
      (pictureFromStdin || request.Manifest == kStandardStream)) {
    const std::optional<TFileId> piped = PipedStandardInput();
    // When the settings path cannot be identified, the comparison with the engaged `piped` is
    // false, and the failure is left to TSettingsBook to report.
    if (piped && FileIdentity(request.Settings) == piped) {
      Usage("standard input can be read only once: --settings " + request.Settings + " is standard input, as " +
            (pictureFromStdin ? "the picture -" : "--manifest -") + " is");
    }
  }
  std::optional<TManifestText> manifest;
  if (!request.Manifest.empty()) manifest = ReadManifest(request.Manifest);
  std::vector<TRenderJob> jobs = manifest ? ManifestJobs(request, *manifest) : CommandLineJobs(request);
  // When each row of a manifest names its own settings, the run's file is not needed, and an
  // unusable one does not stop the run. A command-line job has no settings of its own, so there
  // the file is always needed.
  const bool runSettingsUsed =
      request.Manifest.empty() ||
      std::any_of(jobs.begin(), jobs.end(), [](const TRenderJob& job) { return job.Settings.empty(); });
  TSettingsBook settings(request.Settings, defaultSettingsPath, runSettingsUsed);
  if (request.Output == kStandardStream && ::isatty(STDOUT_FILENO)) {
    throw TUsageError{"-o - writes the PNG to standard output, which is a terminal: redirect it to a file or a pipe"};
  }
  if (pictureFromStdin && ::isatty(STDIN_FILENO)) {
    throw TUsageError{
        "the picture - is read from standard input, which is a terminal: redirect it from a file or a "
        "pipe"};
  }

  if (!request.OutputDir.empty()) {
    try {
      CreateFolders(request.OutputDir, 0777);
    } catch (const std::system_error& e) {
      const std::string line =
          "brenvale-render: Cannot create folder \"" + request.OutputDir + "\". " + e.code().message();
      std::fprintf(err, "%s\n", ShownText(line).c_str());
      std::fflush(err);
      // A folder that cannot be made is a failure of the run and not a usage error, so it returns
      // 1 and does not throw; no picture has been started.
      return 1;
    }
  }

  // The folder of a manifest's output cell is made as --output-dir makes its own; one that cannot be made fails its
  // row when the strip is written, with the system's reason.
  if (manifest) {
    for (const TRenderJob& job : jobs) {
      const std::string& output = job.Where.Output;
      const auto slash = output.find_last_of('/');
      // Without a slash the output lies in the working folder, and with its only slash in front it
      // lies in the root, so there is nothing to make. For "out/a/strip.png" the folder made is
      // "out/a".
      if (output.empty() || slash == std::string::npos || slash == 0) continue;
      try {
        CreateFolders(output.substr(0, slash), 0777);
      } catch (const std::system_error&) {
      }
    }
  }

  // The files read besides the pictures: no output may take the place of any of them either.
  std::vector<TNamedInput> inputs;
  if (manifest) inputs.push_back({manifest->Id, "the manifest " + manifest->Name});
  // Unset when no settings file was read for the run, and then there is nothing to protect.
  if (const std::optional<TFileId> id = settings.RunFileId()) {
    inputs.push_back({*id, "the settings file " + settings.RunFileName()});
  }
  std::set<std::string> rowSettings;
  for (const TRenderJob& job : jobs) {
    // insert reports false for a path seen before, so many rows that share a settings file cost
    // one lookup and one entry.
    if (job.Settings.empty() || !rowSettings.insert(job.Settings).second) continue;
    // A settings file without an identity is passed over here; its row fails later, when its
    // composition is asked for.
    if (const std::optional<TFileId> id = FileIdentity(job.Settings)) {
      inputs.push_back({*id, "the settings file " + job.Settings});
    }
  }

  // One file a scale: a named output takes the smallest, each other its @Kx name; a derived one is named by its scale.
  std::vector<std::vector<TOutputRequest>> where;
  for (TRenderJob& job : jobs) {
    // The default is written back into the job, because RenderBatch gets the jobs too and the
    // entries of `where` must match job.Scales one for one.
    if (job.Scales.empty()) job.Scales = {1};
    // The reference holds until the next emplace_back on `where`, which comes only in the next
    // round.
    std::vector<TOutputRequest>& files = where.emplace_back();
    for (std::size_t i = 0; i < job.Scales.size(); ++i) {
      TOutputRequest file = job.Where;
      if (!file.Output.empty()) {
        if (i > 0) file.Output = ScaledFileName(file.Output, job.Scales[i]);
      } else {
        file.Scale = job.Scales[i];
      }
      files.push_back(std::move(file));
    }
  }
  // `where` follows the order of `jobs`, which ties each job to its files, so do not sort or
  // filter one without the other. LookAtFile is passed in as the function that examines files on
  // disk.
  std::vector<TPictureOutputs> plans = PlanPictureOutputs(where, request.Overwrite, LookAtFile, inputs);
  return RenderBatch(std::move(jobs), std::move(plans), settings, rasterizer, err, progress, request.Verbose);
}
