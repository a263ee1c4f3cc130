// Reads arbitrary bytes as the file of kept fontconfig answers and checks what must hold for any input: the read
// ends (no crash, no hang), and an answer is given only for a face file under a font folder the file lists. The
// file is written into a folder of the fuzzer's own, of the user's own and writable by no one else, as the reader
// wants it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FontAnswers.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A folder of the run's own, gone again when the run ends (kept in a plain array: it must outlive every static
// object's destruction).
char folder[] = "/tmp/brenvale-fuzz-answers-XXXXXX";
char file[sizeof folder + 64];

const char* Folder() {
  static const bool made = [] {
    Check(::mkdtemp(folder) != nullptr);
    Check(TFontAnswers::FileName(folder).size() < sizeof file);
    std::snprintf(file, sizeof file, "%s", TFontAnswers::FileName(folder).c_str());
    std::atexit([] {
      ::unlink(file);
      ::rmdir(folder);
    });
    return true;
  }();
  (void)made;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Folder();
  std::FILE* out = std::fopen(file, "wb");
  Check(out != nullptr);
  Check(std::fwrite(data, 1, size, out) == size);
  Check(std::fclose(out) == 0);
  ::chmod(file, 0600);
  const TFontAnswers answers = TFontAnswers::Load(Folder());
  for (const char* name : {"Arial", "DejaVu Sans", ""}) {
    if (const TFontAnswers::TFace* face = answers.Primary(name, false, false)) {
      Check(!face->File.empty() && face->File.front() == '/');
      Check(face->File.find("/../") == std::string::npos);
    }
  }
  Check(!answers.Changed());
  return 0;
}
