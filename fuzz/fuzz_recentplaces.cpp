// Parses arbitrary bytes as the window's recent-places file and checks what must hold for any input: the list
// rule (no repeats, at most ten, only absolute paths), and that what was read writes out as a file that reads back
// as the same places and is stable when written again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "settings/RecentPlaces.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto places = ParseRecentPlaces(input);
  if (!places) return 0;
  Check(places->OpenFolder.empty() || Absolute(places->OpenFolder));
  Check(places->SaveFolder.empty() || Absolute(places->SaveFolder));
  Check(places->Pictures.size() <= kMaxRecentPictures);
  Check(std::all_of(places->Pictures.begin(), places->Pictures.end(), Absolute));
  Check(std::set<std::string>(places->Pictures.begin(), places->Pictures.end()).size() == places->Pictures.size());

  const std::string written = FormatRecentPlaces(*places);
  const auto reread = ParseRecentPlaces(written);
  Check(reread.has_value() && *reread == *places);
  Check(FormatRecentPlaces(*reread) == written);
  return 0;
}
