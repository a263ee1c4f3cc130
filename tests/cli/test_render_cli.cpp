// brenvale-render: its command line, and the files it writes checked against the core composite.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BaseIcon.h"
#include "Compose.h"
#include "BrenvaleConfigU.h"
#include "ConfigComposition.h"
#include "ImageLoader.h"
#include "PngWriter.h"
#include "QtGlyphRasterizer.h"
#include "RenderCli.h"
#include "SafeFile.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
  int Status;
  std::string Err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TRun Render(const std::string& args, const std::string& binary = BRENVALE_RENDER_BIN) {
  // One file per test process: CTest runs the tests of this program side by side.
  const std::string err =
      (fs::temp_directory_path() / ("brenvale-cli-stderr-" + std::to_string(::getpid()) + ".txt")).string();
  const int rc = std::system((Quote(binary) + " " + args + " 2>" + Quote(err) + " >/dev/null").c_str());
  TRun run{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFileContents(err)};
  fs::remove(err);
  return run;
}

class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brenvale-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A 70x60 picture with a different colour in every pixel.
  std::string Picture(const std::string& name) const {
    TBitmap32 p(70, 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 70; ++x)
        p.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4),
                                 static_cast<std::uint8_t>(250 - x - y)));
    SavePngFile(Path(name), p);
    return Path(name);
  }

  fs::path dir_;
};

TEST_F(RenderCli, WritesTheCoreCompositeOfSettingsRangeAndCaptions) {
  const std::string picture = Picture("photo.png");
  const std::string settings = Path("s.ini");
  ReplaceFileContents(settings,
                      "[graphics]\nicon1_hue=500\nicon2_sat=500\nicon3_lum=-20\n[frames]\ndouble_width=1\n"
                      "color_normal=255\n[caption_primary]\naa_level=2\nleft=2\ntop=20\n"
                      "[caption_secondary]\naa_level=0\nicon3_vis=0\n");
  const TRun run = Render("--settings " + Quote(settings) + " --range 10.5,5,65.9,50 --primary 1=Go --primary 2=Go" +
                          " --secondary 3=12 --secondary=4=§4 -o " + Quote(Path("out.png")) + " " + Quote(picture));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");

  TConfig config(settings);
  config.Load();
  TComposition c = CompositionFromConfig(config);
  c.Primary.Text = {u"Go", u"Go", u"", u""};
  c.Secondary.Text = {u"", u"", u"12", u"§4"};
  TBitmap32 base;
  CutBaseIcon(LoadImageFile(picture), {10.5f, 5, 65.9f, 50}, base);
  TQtGlyphRasterizer rasterizer;
  const TBitmap32 expected = RenderComposition(base, c, rasterizer);
  EXPECT_EQ(ReadFileContents(Path("out.png")), EncodePng(expected));
  // The file holds what the settings say: captions drawn, the red double frame of the normal icons.
  const TBitmap32 written = LoadImageFile(Path("out.png"));
  EXPECT_EQ(written.Pixel(1, 1), Color32(255, 0, 0));
  TBitmap32 strip;
  ComposeStrip(base, c.Strip, strip);
  EXPECT_NE(written, CaptureComposite(strip, {}));  // the captions are there
}

TEST_F(RenderCli, BatchWithOneBadPictureWritesTheOthersAndExits1) {
  const std::string a = Picture("a.png");
  const std::string b = Picture("b.png");
  ReplaceFileContents(Path("bad.jpg"), "not a picture at all");
  fs::create_directories(dir_ / "out");
  ReplaceFileContents(Path("out/bad.png"), "an earlier file");
  const TRun run = Render("--output-dir " + Quote(Path("out")) + " " + Quote(a) + " " + Quote(Path("bad.jpg")) + " " +
                          Quote(Path("missing.gif")) + " " + Quote(b));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find(Path("bad.jpg") + ": Unknown image file format.\n"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find(Path("missing.gif") + ": Cannot open file \""), std::string::npos) << run.Err;
  EXPECT_TRUE(fs::exists(dir_ / "out/a.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out/b.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out/missing.png"));
  EXPECT_EQ(ReadFileContents(Path("out/bad.png")), "an earlier file");
  EXPECT_EQ(ReadFileContents(Path("out/a.png")), ReadFileContents(Path("out/b.png")));
}

TEST_F(RenderCli, TwoPicturesOfOneNameDoNotOverwriteEachOther) {
  fs::create_directories(dir_ / "x");
  fs::create_directories(dir_ / "y");
  const std::string first = Picture("x/p.png");
  const std::string second = Picture("y/p.bmp");
  const TRun run = Render("--output-dir " + Quote(Path("x")) + " " + Quote(first) + " " + Quote(second));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("already written for " + first), std::string::npos) << run.Err;
}

TEST_F(RenderCli, SettingsBesideTheProgramAreTheDefault) {
  fs::copy_file(BRENVALE_RENDER_BIN, dir_ / "brenvale-render");
  ReplaceFileContents(Path("settings.ini"), "[frames]\ncolor_normal=65280\n");
  const std::string picture = Picture("p.png");
  ASSERT_EQ(Render("-o " + Quote(Path("o.png")) + " " + Quote(picture), Path("brenvale-render")).Status, 0);
  EXPECT_EQ(LoadImageFile(Path("o.png")).Pixel(0, 0), Color32(0, 255, 0));
  // Without one, every read default: a black normal frame.
  fs::remove(dir_ / "settings.ini");
  ASSERT_EQ(Render("-o " + Quote(Path("o.png")) + " " + Quote(picture), Path("brenvale-render")).Status, 0);
  EXPECT_EQ(LoadImageFile(Path("o.png")).Pixel(0, 0), Color32(0, 0, 0));
}

// The largest resident size, in bytes, of any child process this test has waited for (sh and the renderer).
long long PeakChildBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

TEST_F(RenderCli, HugeCaptionFontsInHugeBoxesStayWithinMemory) {
  // 700-point fonts drawn at 16 times their size, boxes of 2048 x 2048 pixels placed so that glyph strokes show
  // in the strip, all eight captions given.
  const std::string settings = Path("huge.ini");
  ReplaceFileContents(settings,
                      "[caption_primary]\nfontheight=700\naa_level=4\nleft=-40\ntop=-300\nwidth=2048\nheight=2048\n"
                      "fontcolor=16777215\n[caption_secondary]\nfontheight=700\nfontstyle=3\naa_level=4\nleft=-500\n"
                      "top=-250\nwidth=2048\nheight=2048\nfontcolor=255\n");
  const std::string picture = Picture("p.png");
  ASSERT_EQ(Render("--settings " + Quote(settings) + " -o " + Quote(Path("bare.png")) + " " + Quote(picture)).Status,
            0);
  constexpr long long kLimit = 300LL << 20;
  ASSERT_LT(PeakChildBytes(), kLimit);
  const TRun run = Render("--settings " + Quote(settings) +
                          " --primary 1=Hello --primary 2=World --primary 3=Brenvale --primary 4=Icons" +
                          " --secondary 1=ab --secondary 2=Qy --secondary 3=MW --secondary 4=Zz -o " +
                          Quote(Path("out.png")) + " " + Quote(picture));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_LT(PeakChildBytes(), kLimit);
  EXPECT_NE(ReadFileContents(Path("out.png")), ReadFileContents(Path("bare.png")));  // the glyphs show
}

TEST(RenderCliUsage, ExitsWithStatus2AndOneLine) {
  const char* cases[] = {
      "",                                       // no picture
      "p.png",                                  // no output
      "-o a.png --output-dir d p.png",          // both outputs
      "-o a.png p.png q.png",                   // -o with two pictures
      "--range 1,2,3 -o a.png p.png",           // three numbers
      "--range 5,0,5,44 -o a.png p.png",        // no width
      "--range 0,0,x,44 -o a.png p.png",        // not a number
      "--primary 5=x -o a.png p.png",           // icon 5
      "--secondary 1x -o a.png p.png",          // no '='
      "--frobnicate -o a.png p.png",            // unknown option
      "-o",                                     // missing value
      "--settings /nonexistent/s.ini -o /tmp/brenvale-never.png p.png",  // unreadable settings
  };
  for (const char* args : cases) {
    const TRun run = Render(args);
    EXPECT_EQ(run.Status, 2) << args;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << args << ": " << run.Err;
    EXPECT_EQ(run.Err.rfind("brenvale-render: ", 0), 0u) << run.Err;
  }
  EXPECT_EQ(Render("--help").Status, 0);
  EXPECT_EQ(Render("--version").Status, 0);
}

TEST(RenderCliUsage, ParsesEveryForm) {
  const TRenderRequest r = ParseRenderArguments({"--output-dir=out", "--range", "1.5,2,45.5,46", "--primary", "4=ab=c",
                                                 "--secondary=2=", "--settings", "s.ini", "--", "-odd.png", "b.gif"});
  EXPECT_EQ(r.OutputDir, "out");
  EXPECT_EQ(r.Range, (TFloatRect{1.5f, 2, 45.5f, 46}));
  EXPECT_EQ(r.Primary[3], std::u16string(u"ab=c"));
  EXPECT_EQ(r.Secondary[1], std::u16string());
  EXPECT_FALSE(r.Primary[0].has_value());
  EXPECT_EQ(r.Settings, "s.ini");
  EXPECT_EQ(r.Pictures, (std::vector<std::string>{"-odd.png", "b.gif"}));
  EXPECT_EQ(OutputFileFor("out/", "/a/b/photo.final.jpg"), "out/photo.final.png");
  EXPECT_EQ(OutputFileFor("out", ".hidden"), "out/.hidden.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
