// brenvale-render's memory for tiny hostile files that claim huge pictures: it decodes only what the base icon
// reads, so each stays far below what the claimed picture would take (16384 x 16384 pixels: 1 GiB).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr long kLimitKiB = 300 * 1024;

// Runs brenvale-render on `picture` with the range 0,0,44,44 and returns the child's peak resident memory in KiB,
// as getrusage(RUSAGE_CHILDREN) sees it from a fresh process that has no other child; *status gets the exit status.
long PeakOfRender(const std::string& picture, const std::string& output, int* status) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t runner = ::fork();
  if (runner == 0) {
    ::close(report[0]);
    const pid_t render = ::fork();
    if (render == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      ::execl(BRENVALE_RENDER_BIN, BRENVALE_RENDER_BIN, "--range", "0,0,44,44", "-o", output.c_str(), picture.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int renderStatus = 0;
    ::waitpid(render, &renderStatus, 0);
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const long values[2] = {usage.ru_maxrss, WIFEXITED(renderStatus) ? WEXITSTATUS(renderStatus) : -1};
    if (::write(report[1], values, sizeof values) != sizeof values) ::_exit(1);
    ::_exit(0);
  }
  ::close(report[1]);
  long values[2] = {-1, -1};
  const ssize_t got = ::read(report[0], values, sizeof values);
  ::close(report[0]);
  ::waitpid(runner, nullptr, 0);
  if (got != sizeof values) return -1;
  *status = static_cast<int>(values[1]);
  return values[0];
}

// Byte by byte: GCC 12 sees phantom overflows in vector::insert of short lists at -O3.
void Add(TBytes& out, std::initializer_list<unsigned> bytes) {
  for (const unsigned b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

void Append16(TBytes& out, unsigned v, bool bigEndian) {
  if (bigEndian) {
    Add(out, {v >> 8, v & 0xFF});
  } else {
    Add(out, {v & 0xFF, v >> 8});
  }
}

// 35 bytes: a 16384 x 16384 screen and image, whose image data ends after a few codes.
TBytes HugeGif() {
  TBytes out;
  Add(out, {'G', 'I', 'F', '8', '9', 'a'});
  Append16(out, 16384, false);
  Append16(out, 16384, false);
  Add(out, {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
  Append16(out, 16384, false);
  Append16(out, 16384, false);
  Add(out, {0, 2, 3, 0x84, 0x10, 0x42, 0x3B});
  return out;
}

// 138 bytes: the headers of a 16384 x 16384 grey JPEG (one Huffman code per table), cut right after its scan
// header.
TBytes HugeJpeg() {
  TBytes out;
  Add(out, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
  for (int i = 0; i < 64; ++i) out.push_back(1);
  Add(out, {0xFF, 0xC0, 0x00, 0x0B, 0x08});
  Append16(out, 16384, true);
  Append16(out, 16384, true);
  Add(out, {0x01, 0x01, 0x11, 0x00});
  for (const std::uint8_t table : {0x00, 0x10}) {
    Add(out, {0xFF, 0xC4, 0x00, 0x14, table, 1});
    for (int i = 0; i < 15; ++i) out.push_back(0);
    out.push_back(0);
  }
  Add(out, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  return out;
}

// 1080 bytes: a 16384 x 16384 RLE8 bitmap with 256 palette entries whose data is just "end of picture".
TBytes HugeRleBmp() {
  TBytes out;
  Add(out, {'B', 'M'});
  const auto le32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le32(1080);
  le32(0);
  le32(14 + 40 + 1024);
  le32(40);
  le32(16384);
  le32(16384);
  Append16(out, 1, false);
  Append16(out, 8, false);
  le32(1);  // RLE8
  le32(2);
  le32(2835);
  le32(2835);
  le32(0);
  le32(0);
  for (int i = 0; i < 256; ++i) le32(static_cast<std::uint32_t>(i * 0x010101));
  Add(out, {0, 1});
  return out;
}

struct THostileCase {
  const char* Name;
  TBytes (*Make)();
  std::size_t Size;
  int Status;  // the renderer's exit status: the window refuses the damaged ones too
};

class RenderMemoryTest : public testing::TestWithParam<THostileCase> {};

TEST_P(RenderMemoryTest, StaysFarBelowTheClaimedPicture) {
  const THostileCase& c = GetParam();
  const TBytes bytes = c.Make();
  ASSERT_EQ(bytes.size(), c.Size);
  const fs::path dir = fs::temp_directory_path() / ("brenvale-memory-" + std::to_string(::getpid()) + c.Name);
  fs::create_directories(dir);
  const std::string picture = (dir / "hostile").string();
  std::ofstream(picture, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  int status = -1;
  const long peak = PeakOfRender(picture, (dir / "out.png").string(), &status);
  fs::remove_all(dir);
  EXPECT_EQ(status, c.Status);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kLimitKiB) << "peak " << peak / 1024 << " MiB";
  RecordProperty("peak_kib", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Files, RenderMemoryTest,
                         testing::Values(THostileCase{"Gif", HugeGif, 35, 1}, THostileCase{"Jpeg", HugeJpeg, 138, 1},
                                         THostileCase{"RleBmp", HugeRleBmp, 1080, 0}),
                         [](const testing::TestParamInfo<THostileCase>& param) {
                           return std::string(param.param.Name);
                         });

}  // namespace
