// Writes the hostile picture files that bench/hostile_pictures.sh runs the renderer on.
//   make_hostile_pictures FOLDER

#include <cstdio>
#include <fstream>
#include <string>

#include "HostilePictures.h"

namespace {

bool Write(const std::string& path, const hostile::TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile_pictures FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  struct {
    const char* Name;
    hostile::TBytes Bytes;
  } const files[] = {
      // A DC scan and 499 refinement scans of end-of-band runs: 500 scans, the most the scan count allows.
      {"eob-runs-4096x4096.jpg", hostile::EndOfBandRunJpeg(4096, 4096, 499)},
      {"eob-runs-65500x4096.jpg", hostile::EndOfBandRunJpeg(65500, 4096, 499)},
      {"eob-runs-501-scans.jpg", hostile::EndOfBandRunJpeg(65500, 4096, 500)},
      {"lossless-16384x16384.webp", hostile::SingleColourLosslessWebp(16384, 16384)},
      // The largest lossless picture that is decoded: 8192 x 8192 pixels of 4 bytes, 256 MiB.
      {"lossless-8192x8192.webp", hostile::SingleColourLosslessWebp(8192, 8192)},
      {"riff-claims-3GiB.webp", hostile::WithRiffSize(hostile::SingleColourLosslessWebp(64, 64), 3u << 30)},
  };
  for (const auto& file : files) {
    if (!Write(folder + "/" + file.Name, file.Bytes)) {
      std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), file.Name);
      return 1;
    }
  }
  return 0;
}
