/*
 * Sorts the window's arguments in one pass into help and version flags, options kept for Qt and at
 * most one picture. Dashed names are looked up in fixed tables, and whatever fits nowhere ends in
 * Refuse, which throws, so a caller never gets a half-read result. Help and Version are only
 * noted: a bad argument after --help still throws.
 */
#include "CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The options Qt reads from the command line itself (QGuiApplication, QApplication and the X11 platform), with
// and without a value of their own.
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {"platform",        "platformpluginpath",
                                                                  "platformtheme",   "plugin",
                                                                  "qwindowgeometry", "geometry",
                                                                  "qwindowtitle",    "title",
                                                                  "qwindowicon",     "session",
                                                                  "display",         "name",
                                                                  "visual",          "style",
                                                                  "stylesheet"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "testability", "widgetcount", "nograb", "dograb"};
// Options Qt also takes as -option=value.
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals = {"style", "stylesheet", "qmljsdebugger"};

template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

[[noreturn]] void Refuse(const std::string& message) {
  throw TWindowUsageError{message};
}

}  // namespace

TWindowArguments ParseWindowArguments(const std::vector<std::string>& args) {
  TWindowArguments parsed;
  bool onlyPictures = false;
  const auto picture = [&parsed](const std::string& arg) {
    // Tests whether a picture was given, not whether its name has text, so an empty argument uses
    // up the one place too.
    if (parsed.Picture) Refuse("give one picture at most (" + *parsed.Picture + " and " + arg + ")");
    parsed.Picture = arg;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are too short to be options and count as pictures. After
    // "--" everything does, even a second "--".
    if (onlyPictures || arg.size() < 2 || arg[0] != '-') {
      picture(arg);
      continue;
    }
    if (arg == "--") {
      onlyPictures = true;
    } else if (arg == "-h" || arg == "--help") {
      parsed.Help = true;
    } else if (arg == "--version") {
      parsed.Version = true;
    } else {
      // Qt's options, as Qt reads them: one dash or two.
      std::string_view name(arg);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // Both -style and --style give "style", while arg keeps its dashes for Qt.
      name.remove_prefix(name.rfind("--", 0) == 0 ? 2 : 1);
      const auto equals = name.find('=');
      // "--style=fusion" is cut at 5 to "style", which the table holds, and passes on as one
      // argument. "-platform=xcb" is refused: platform takes its value only as a separate
      // argument.
      if ((equals != std::string_view::npos && Among(kQtOptionsWithEquals, name.substr(0, equals))) ||
          Among(kQtFlags, name)) {
        parsed.QtOptions.push_back(arg);
      } else if (Among(kQtOptionsWithValue, name)) {
        if (i + 1 >= args.size()) Refuse("option " + arg + " needs a value");
        parsed.QtOptions.push_back(arg);
        // The value is taken whatever it looks like, so "-title --help" sets no Help; advancing i
        // keeps it from being read again as a picture.
        parsed.QtOptions.push_back(args[++i]);
      } else {
        Refuse("unknown option " + arg);
      }
    }
  }
  return parsed;
}

std::string WindowUsage() {
  return "Usage: brenvale [OPTIONS] [PICTURE]\n"
         "Opens the Brenvale window, which composes the 176x44 strip of four state icons with captions from a\n"
         "picture. PICTURE (a BMP, GIF, JPEG, PNG or WebP file) opens at once in the range selection window.\n"
         "\n"
         "  -h, --help     show this help\n"
         "  --version      show the version\n"
         "  --             end of the options: what follows is the picture, also when it starts with a dash\n"
         "\n"
         "The window also takes Qt's own options, such as -platform NAME and -style NAME.\n"
         "brenvale-render makes the same strips from the command line.\n";
}
