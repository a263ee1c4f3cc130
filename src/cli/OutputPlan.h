#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "files/FileIdentity.h"

// What a look at a path finds.
struct TFileLook {
  int Error = 0;           // errno of looking through the path's links (ENOENT: no file there); 0: a file
  TFileId Id{};            // the file, when there is one
  bool Regular = false;    // a regular file, the only kind that writing can destroy
  bool Folder = false;     // a folder, which no strip replaces
  bool NameTaken = false;  // the name itself is in use, be it by a file or by a link (a dangling one too)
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
};

// Plans the outputs of a batch, in its order. Pure but for `look`, which is asked about each picture and output.
std::vector<TOutputPlan> PlanOutputs(const std::vector<TOutputRequest>& requests, bool overwrite,
                                     const TLookAtFile& look);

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
                                                bool overwrite, const TLookAtFile& look);

// How messages name an output ("-" is standard output).
std::string OutputName(const std::string& output);

// The failure of a picture whose derived output exists while --overwrite is not given.
std::string AlreadyExistsText(const std::string& output);

// The failure of a picture whose output an earlier picture (`earlier`, its Source) has written in this run.
std::string AlreadyWrittenText(const std::string& output, const std::string& earlier);

// The real file system's answer, through links; "-" looks at standard input or output.
TFileLook LookAtFile(const std::string& path, bool output);
