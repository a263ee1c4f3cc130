#pragma once

#include <optional>
#include <string>
#include <vector>

// The window's command line, read before anything needs a display: brenvale [OPTIONS] [PICTURE].
struct TWindowArguments {
  bool Help = false;                   // -h, --help: print the usage and end
  bool Version = false;                // --version: print the version and end
  std::optional<std::string> Picture;  // the one picture to open at start, as the file system names it
  std::vector<std::string> QtOptions;  // Qt's own options with their values, in their order, for QApplication
};

struct TWindowUsageError {
  std::string Message;
};

// Reads the arguments (without the program name). Qt's own options (-platform NAME, -style NAME, -reverse and the
// others Qt reads, with one dash or two) are kept for Qt, with their values; every other argument that starts with
// a dash is refused, except after "--", which ends the options (so that Qt never takes a picture named -style for
// its option). At most one picture. Throws TWindowUsageError with a one-line message.
TWindowArguments ParseWindowArguments(const std::vector<std::string>& args);

// The text of --help.
std::string WindowUsage();
