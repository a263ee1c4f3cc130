// Parses arbitrary bytes as a settings file, reads every setting from it and writes every setting back, and
// checks what must hold for any input: reading alone changes no byte, the settings read are in range where
// the reader promises it, and the written file reads back as the same settings and is stable when written again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/BrenvaleConfigU.h"
#include "settings/IniFile.h"

namespace {

// Never touched: the settings text comes from memory and nothing is written to disk.
constexpr const char* kNoFile = "/nonexistent/brenvale-fuzz/settings.ini";

void Check(bool condition) {
  if (!condition) std::abort();
}

// The settings as text: the 50 keys written into an empty file.
std::string Snapshot(const TConfig& config) {
  TIniFile ini(kNoFile);
  ini.LoadFromString("");
  config.WriteTo(ini);
  return ini.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  TIniFile ini(kNoFile);
  ini.LoadFromString(input);
  TConfig config(kNoFile);
  config.ReadFrom(ini);
  Check(ini.Text() == input);
  Check(config.ZoomLevel >= 1 && config.ZoomLevel <= 4);
  Check(config.CurrencyChar == 167 && !config.IconLock[0]);

  // Saving into the same text, then reading that text again.
  config.WriteTo(ini);
  const std::string written = ini.Text();
  TIniFile again(kNoFile);
  again.LoadFromString(written);
  TConfig reread(kNoFile);
  reread.ReadFrom(again);
  Check(Snapshot(reread) == Snapshot(config));
  reread.WriteTo(again);
  Check(again.Text() == written);

  // The integer reader on the raw bytes, as one value.
  if (const auto value = ParseIniInteger(input)) {
    TIniFile number(kNoFile);
    number.LoadFromString("");
    number.WriteInteger("s", "k", *value);
    Check(number.ReadInteger("s", "k", 0) == *value);
  }
  return 0;
}
