// What is done with an SVG's text before the helper draws it: recognising it (the prolog rules, the bounded inflate
// of gzip data), reading it whole from its input, and the checks of what it embeds as data: URLs. The helper itself
// is never started here. Every input must be recognised or not, and read or refused with an EImageError; anything
// else (a crash, a sanitizer report, another exception, an inflate beyond its bound) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Errors.h"
#include "codec/DecodeCommon.h"
#include "codec/SvgText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Recognition and reading look at the same first bytes, so they must agree.
  const bool svg = IsSvgData(data, size);
  TImageInput input(data, size);
  try {
    const std::string xml = ReadSvgText(input);
    if (!svg || xml.size() > kMaxSvgBytes) std::abort();
    CheckEmbeddedData(xml, {4096, std::int64_t{1} << 22});
  } catch (const EUnknownImageFormat&) {
    if (svg) std::abort();
  } catch (const EImageError&) {
  }
  return 0;
}
