#include "OutputPlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <variant>

#include "files/SafeFile.h"
#include "files/ScaledName.h"

namespace {

constexpr std::string_view kStandardStream = "-";

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DerivedOutput(const std::string& folder, const std::string& picture) {
  std::string base = BaseName(picture);
  const auto dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + base + ".png";
}

std::string OutputName(const std::string& output) {
  return output == kStandardStream ? "(standard output)" : output;
}

std::string AlreadyExistsText(const std::string& output) {
  return OutputName(output) + " already exists (use --overwrite to replace it)";
}

std::string AlreadyWrittenText(const std::string& output, const std::string& earlier) {
  return "its output " + OutputName(output) + " is already written for " + earlier;
}

TFileLook LookAtFile(const std::string& path, bool output) {
  TFileLook look;
  struct stat st {};
  const int status =
      path == kStandardStream ? ::fstat(output ? STDOUT_FILENO : STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
  if (status != 0) {
    look.Error = errno;
    struct stat link {};
    look.NameTaken = path != kStandardStream && ::lstat(path.c_str(), &link) == 0;
    return look;
  }
  look.Id = {st.st_dev, st.st_ino};
  look.Regular = S_ISREG(st.st_mode);
  look.Folder = S_ISDIR(st.st_mode);
  look.NameTaken = true;
  return look;
}

std::vector<TOutputPlan> PlanOutputs(const std::vector<TOutputRequest>& requests, bool overwrite,
                                     const TLookAtFile& look) {
  const std::size_t count = requests.size();
  std::vector<TOutputPlan> plans(count);

  // The input pictures as files: an output that is one of them would destroy it, whatever path names it (./x.png,
  // a linked folder, a hard link). A picture that is not there fails here, so that no output written by this run
  // can turn into an input later on.
  std::map<TFileId, std::size_t> inputs;
  for (std::size_t n = 0; n < count; ++n) {
    const TFileLook picture = look(requests[n].Picture, false);
    if (picture.Error != 0) {
      plans[n].Failure = "Cannot open file \"" + requests[n].Picture + "\". " + SystemErrorText(picture.Error);
      continue;
    }
    inputs.emplace(picture.Id, n);
  }

  // Claims on an output are settled in the batch's order, whatever order the work finishes in. An output that
  // exists already is known by the file itself, so two names of one file are one output.
  std::map<std::variant<std::string, TFileId>, std::vector<std::size_t>> byOutput;
  for (std::size_t n = 0; n < count; ++n) {
    const TOutputRequest& request = requests[n];
    TOutputPlan& plan = plans[n];
    const bool derived = request.Output.empty();
    plan.Output =
        derived ? ScaledFileName(DerivedOutput(request.Folder, request.Picture), request.Scale) : request.Output;
    plan.MayReplace = !derived || overwrite;
    const TFileLook output = look(plan.Output, true);
    const bool exists = output.Error == 0;
    std::vector<std::size_t>& claims =
        exists ? byOutput[output.Id] : byOutput[std::variant<std::string, TFileId>(plan.Output)];
    plan.EarlierSameOutput = claims;
    claims.push_back(n);
    if (!plan.Failure.empty()) continue;
    // Only a regular file can be destroyed by writing it; pipes and devices are streams.
    const auto input = exists && output.Regular ? inputs.find(output.Id) : inputs.end();
    if (input != inputs.end()) {
      plan.Failure = "its output " + OutputName(plan.Output) + " is the same file as the picture " +
                     requests[input->second].Picture + "; nothing is written";
    } else if (!plan.MayReplace && output.NameTaken && !output.Folder) {
      // A derived name says nothing about the file already there: a picture of the user's, perhaps.
      plan.Failure = AlreadyExistsText(plan.Output);
    }
  }
  return plans;
}

std::vector<TPictureOutputs> PlanPictureOutputs(const std::vector<std::vector<TOutputRequest>>& requests,
                                                bool overwrite, const TLookAtFile& look) {
  std::vector<TOutputRequest> all;
  std::vector<std::size_t> pictureOf;
  for (std::size_t n = 0; n < requests.size(); ++n) {
    for (const TOutputRequest& request : requests[n]) {
      all.push_back(request);
      pictureOf.push_back(n);
    }
  }
  std::vector<TOutputPlan> plans = PlanOutputs(all, overwrite, look);
  std::vector<TPictureOutputs> outputs(requests.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::size_t n = pictureOf[i];
    TOutputPlan& plan = plans[i];
    // The claims of earlier files, as pictures: a picture's own files never keep each other from being written.
    std::vector<std::size_t> earlier;
    for (const std::size_t m : plan.EarlierSameOutput) {
      if (pictureOf[m] != n && std::find(earlier.begin(), earlier.end(), pictureOf[m]) == earlier.end()) {
        earlier.push_back(pictureOf[m]);
      }
    }
    plan.EarlierSameOutput = std::move(earlier);
    if (outputs[n].Failure.empty()) outputs[n].Failure = plan.Failure;
    outputs[n].Files.push_back(std::move(plan));
  }
  return outputs;
}
