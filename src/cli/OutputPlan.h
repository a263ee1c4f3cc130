#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "files/FileIdentity.h"

// What a look at a path finds.
struct TFileLook {
  int Error = 0;           // errno of looking through the path's links (ENOENT: no file there); 0: a file
  TFileId Id{};            // the file, when there is one
  bool Regular = false;    // a regular file, the only kind that writing can destroy
  bool Folder = false;     // a folder, which no strip replaces
  bool NameTaken = false;  // the name itself is in use, be it by a file or by a link (a dangling one too)
  // When there is no file (Error set): the folder that would hold it, when that folder is there. A new file is
  // known by this folder and its own name, so that any two spellings of it (x.png, ./x.png, sub/../x.png) are one.
  std::optional<TFileId> FolderId = std::nullopt;
};

// Looks at a picture (output false) or an output (output true): "-" is standard input or output.
using TLookAtFile = std::function<TFileLook(const std::string& path, bool output)>;

// Where one picture's strip (at one scale) is to go.
struct TOutputRequest {
  std::string Picture;  // the file read; "-": standard input
  std::string Output;   // the file written, named by the user (-o, a manifest's output); "-": standard output
  std::string Folder;   // when Output is empty: the output is derived, Folder/<picture base name>.png
  std::string Source;   // how other pictures' messages name this one: the picture, or "line N" of a manifest
  int Scale = 1;        // a derived output of a scale K above 1 is Folder/<picture base name>@Kx.png (ScaledFileName)
};

// What becomes of one picture's output, decided before any picture is read.
struct TOutputPlan {
  std::string Output;      // the file to write
  bool MayReplace = true;  // an existing file there may be replaced: a named output, or --overwrite
  // Not empty: the picture is not rendered, and this is why (its picture cannot be opened, its output is one of
  // the pictures, or its derived output exists without --overwrite).
  std::string Failure;
  // The earlier pictures with the same output (the same name, or the same existing file by any name): the first
  // of them that writes it keeps it, and this one then fails as "already written" (see AlreadyWrittenText).
  std::vector<std::size_t> EarlierSameOutput;
  // The file at the output when the batch was planned, if there was one; a file found there at write time that is
  // not this one appeared meanwhile.
  std::optional<TFileId> PlannedFile = std::nullopt;
};

// A file the batch reads besides its pictures (the manifest, a settings file), which no output may replace.
struct TNamedInput {
  TFileId Id;
  std::string Name;  // how a message names it: "the manifest m.csv", "the settings file s.ini"
};

// Plans the outputs of a batch, in its order. Pure but for `look`, which is asked about each picture and output.
// An output that is the same regular file as a picture or one of `otherInputs` fails.
std::vector<TOutputPlan> PlanOutputs(const std::vector<TOutputRequest>& requests, bool overwrite,
                                     const TLookAtFile& look, const std::vector<TNamedInput>& otherInputs = {});

// What two outputs must share to be one: the file when there is one, else its folder and name, else (no folder
// there either) the path as written.
using TOutputKey = std::variant<std::string, TFileId, std::pair<TFileId, std::string>>;
TOutputKey OutputKey(const std::string& output, const TFileLook& look);

// The output of a picture under a folder: FOLDER/<base name without extension>.png.
std::string DerivedOutput(const std::string& folder, const std::string& picture);

// What becomes of the strips of one picture, one file a scale.
struct TPictureOutputs {
  std::vector<TOutputPlan> Files;  // in the order of the picture's requests; EarlierSameOutput names pictures
  std::string Failure;             // the first failure of its files: the picture is not rendered
};

// Plans the outputs of a batch whose picture n asks for the files `requests[n]` (its scales), in the batch's order:
// PlanOutputs over all of them, each file's earlier claims told as the earlier pictures that share it.
std::vector<TPictureOutputs> PlanPictureOutputs(const std::vector<std::vector<TOutputRequest>>& requests,
                                                bool overwrite, const TLookAtFile& look,
                                                const std::vector<TNamedInput>& otherInputs = {});

// How messages name an output ("-" is standard output).
std::string OutputName(const std::string& output);

// The failure of a picture whose derived output exists while --overwrite is not given.
std::string AlreadyExistsText(const std::string& output);

// The failure of a picture whose output an earlier picture (`earlier`, its Source) has written in this run.
std::string AlreadyWrittenText(const std::string& output, const std::string& earlier);

// The real file system's answer, through links; "-" looks at standard input or output.
TFileLook LookAtFile(const std::string& path, bool output);
