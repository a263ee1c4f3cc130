#pragma once

// Running brenvale-render from the renderer's tests: a shell command line, its exit status and what it said on
// stderr.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/SafeFile.h"

struct TRun {
  int Status;
  std::string Err;
};

// A word the shell takes as it stands, whatever it holds.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line and captures its stderr; stdout goes where the command line sends it.
inline TRun Shell(const std::string& command) {
  const std::string err =
      (std::filesystem::temp_directory_path() / ("brenvale-cli-stderr-" + std::to_string(::getpid()) + ".txt"))
          .string();
  const int rc = std::system(("( " + command + " ) 2>" + Quote(err)).c_str());
  TRun run{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFileContents(err)};
  std::filesystem::remove(err);
  return run;
}

// Runs PROGRAM with ARGS (shell words) in FOLDER, its standard output dropped.
inline TRun RunIn(const std::filesystem::path& folder, const std::string& program, const std::string& args) {
  return Shell("cd " + Quote(folder.string()) + " && " + Quote(program) + " " + args + " >/dev/null");
}
