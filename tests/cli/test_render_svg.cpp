// brenvale-render with SVG pictures: --svg-width and the svg-width column, the strip drawn afresh from the vector at
// every scale (the core's bytes), and the messages of an SVG that gives no size, is damaged, or finds no helper.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "FontStackRasterizer.h"
#include "RenderCli.h"
#include "RenderRun.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "codec/SvgPicture.h"
#include "compose/Compose.h"
#include "files/SafeFile.h"
#include "files/ScaledName.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"

namespace fs = std::filesystem;

namespace {

// Checks how the renderer takes SVG pictures, from the parsing of the width option to the bytes of
// the finished PNG. The usage test calls the parser in this process; the others run the built
// program in a temporary folder that the fixture fills with an icon and a settings file. What the
// program writes is compared with strips made here by calling the core's functions on the same two
// files, or its error text is compared with the exact messages.
TEST(RenderSvgUsage, TakesAWidthInPixels) {
  EXPECT_EQ(ParseRenderArguments({"--svg-width", "96", "-o", "x.png", "p.svg"}).SvgWidth, 96);
  EXPECT_EQ(ParseRenderArguments({"--svg-width=1", "-o", "x.png", "p.svg"}).SvgWidth, 1);
  EXPECT_EQ(ParseRenderArguments({"-o", "x.png", "p.svg"}).SvgWidth, 0);
  // 0 and 65536 lie just outside the two ends of the range. "12px" and " 7" hold a usable number,
  // so a parser that stops at the first odd character or skips leading blanks would wrongly take
  // them.
  for (const char* bad : {"0", "-5", "65536", "12px", "", " 7"}) {
    try {
      ParseRenderArguments({"--svg-width", bad, "-o", "x.png", "p.svg"});
      ADD_FAILURE() << "no error for '" << bad << "'";
    } catch (const TUsageError& e) {
      EXPECT_EQ(e.Message, std::string("--svg-width takes a width in pixels from 1 to 65535, got '") + bad + "'");
    }
  }
  try {
    // Both widths are valid alone, so only the repetition can raise the error.
    ParseRenderArguments({"--svg-width", "9", "--svg-width", "10", "-o", "x.png", "p.svg"});
    ADD_FAILURE() << "no error";
  } catch (const TUsageError& e) {
    EXPECT_EQ(e.Message, "--svg-width given twice");
  }
}

// The raw string needs its own delimiter: url(#g) is followed by a quote, and that pair would end
// a plain R"( literal.
const std::string kIcon = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="12" viewBox="0 0 16 12">
  <defs><linearGradient id="g"><stop offset="0" stop-color="#3465a4"/><stop offset="1" stop-color="#729fcf"
  stop-opacity="0.5"/></linearGradient></defs>
  <rect x="0.5" y="0.5" width="15" height="11" rx="2" fill="url(#g)" stroke="#204a87"/>
  <path d="M3 9 L8 2.5 L13 9" fill="none" stroke="#fff" stroke-width="1.2"/></svg>)svg";

class RenderSvg : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("brenvale-svg-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ReplaceFileContents(Path("icon.svg"), kIcon);
    ReplaceFileContents(Path("s.ini"), "[graphics]\nicon2_sat=40\n[frames]\ndouble_width=1\n[picture]\nbackground=2\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The arguments are one command line, which may hold a redirection such as "< icon.svg", and
  // bare file names in it are looked up in dir_.
  TRun Render(const std::string& program, const std::string& args) const { return RunIn(dir_, program, args); }
  TRun Render(const std::string& args) const { return Render(BRENVALE_RENDER_BIN, args); }

  // The file the core makes of icon.svg drawn `width` wide (0: its default size) at `scale`, with the caption Go.
  std::string Expected(int width, const TFloatRect& range, int scale) {
    TConfig config(Path("s.ini"));
    config.Load();
    TComposition c = CompositionFromConfig(config);
    // These match the four --primary options, or the primary1 to primary4 columns, of the runs
    // compared with this.
    c.Primary.Text = {u"Go", u"Go", u"Go", u"Go"};
    TLoadOptions options;
    options.Svg.Width = width;
    // The helper is named outright here, while the runs of the program pass no option for it.
    options.Svg.Draw.Helper = BRENVALE_SVG_HELPER_BIN;
    const TPicture picture = LoadPicture(Path("icon.svg"), options);
    const TBitmap32 base = CutPictureBaseIcon(picture, range, c.Strip.CutStyle(scale), options.Svg.Draw);
    return EncodePng(RenderComposition(base, c, rasterizer_, scale), StripPngColor(c.Strip.Background));
  }

  fs::path dir_;
  TFontStackRasterizer rasterizer_;
};

TEST_F(RenderSvg, DrawsEveryScaleFromTheVector) {
  const std::string captions = " --primary 1=Go --primary 2=Go --primary 3=Go --primary 4=Go";
  // The default size: 16x12 brought to 48x36.
  TRun run = Render("--settings s.ini --scale 1,2,3 -o strip.png" + captions + " icon.svg");
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const int k : {1, 2, 3}) {
    // Without --range the strip must equal a cut of 0,0,44,44. On the 48x36 picture that leaves
    // out the right 4 columns and reaches 8 rows below the bottom edge.
    EXPECT_EQ(ReadFileContents(Path(ScaledFileName("strip.png", k))), Expected(0, {0, 0, 44, 44}, k)) << k;
  }
  // A chosen width and a range in its pixels, on the command line and in a manifest.
  run = Render("--settings s.ini --svg-width 100 --range 20.5,10,70,60.25 --scale 2 -o wide.png" + captions +
               " icon.svg");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // At width 100 the 16x12 icon is 75 high. The fractions 20.5 and 60.25 are exact in a float, so
  // these literals equal the values parsed from text.
  const std::string wide = Expected(100, {20.5f, 10, 70, 60.25f}, 2);
  EXPECT_EQ(ReadFileContents(Path("wide.png")), wide);
  // The range is quoted because its commas would otherwise split it into four columns.
  ReplaceFileContents(Path("m.csv"),
                      "picture,output,range,svg-width,scale,primary1,primary2,primary3,primary4\n"
                      "icon.svg,row.png,\"20.5,10,70,60.25\",100,2,Go,Go,Go,Go\n");
  run = Render("--settings s.ini --manifest m.csv");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFileContents(Path("row.png")), wide);
  // From standard input alike.
  run = Render("--settings s.ini --svg-width 100 --range 20.5,10,70,60.25 --scale 2 -o piped.png" + captions +
               " - < icon.svg");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFileContents(Path("piped.png")), wide);
}

TEST_F(RenderSvg, SaysWhatKeepsAnSvgFromBeingDrawn) {
  ReplaceFileContents(Path("nosize.svg"),
                      R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/></svg>)");
  // This one has a size, so its failure comes from the unclosed g element.
  ReplaceFileContents(Path("damaged.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><g></svg>)");
  // A sound SVG inside an HTML page must not make the page count as an SVG.
  ReplaceFileContents(Path("page.html"), "<!DOCTYPE html><html><body>" + kIcon + "</body></html>");
  // The good picture comes last, so out/icon.png shows that the three failures before it do not
  // stop the run.
  TRun run = Render("--output-dir out nosize.svg damaged.svg page.html icon.svg");
  EXPECT_EQ(run.Status, 1);
  const std::string damaged = "damaged.svg: The SVG file is damaged or not supported (";
  // Only the text up to the bracket is compared, leaving the parser's detail open. If the message
  // is missing, npos plus its length wraps round to a prefix too short to match, so the check
  // still fails.
  EXPECT_EQ(run.Err.substr(0, run.Err.find(damaged) + damaged.size()),
            "nosize.svg: The SVG file gives no size; choose one with --svg-width.\n" + damaged);
  EXPECT_NE(run.Err.find("\npage.html: Unknown image file format.\n"), std::string::npos) << run.Err;
  EXPECT_TRUE(fs::exists(Path("out/icon.png")));
  EXPECT_FALSE(fs::exists(Path("out/nosize.png")));
  EXPECT_FALSE(fs::exists(Path("out/damaged.png")));
  // Given a width, the SVG without a size is drawn.
  EXPECT_EQ(Render("--svg-width 50 -o nosize.png nosize.svg").Status, 0);
  ReplaceFileContents(Path("m.csv"), "picture,output\nnosize.svg,row.png\n");
  run = Render("--manifest m.csv");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "m.csv:2: nosize.svg: The SVG file gives no size; choose one in the svg-width column.\n");
  ReplaceFileContents(Path("m.csv"), "picture,svg-width\nnosize.svg,wide\n");
  run = Render("--output-dir out --manifest m.csv");
  // A malformed width gives status 2, as opposed to 1 for a picture that cannot be drawn.
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err,
            "brenvale-render: m.csv:2: svg-width takes a width in pixels from 1 to 65535, got 'wide' (see "
            "brenvale-render --help)\n");
}

TEST_F(RenderSvg, NamesTheHelpersPackageWhenItIsNotInstalled) {
  // The renderer alone in a folder, as its package is installed without the helper's.
  fs::create_directories(Path("bin"));
  fs::copy_file(BRENVALE_RENDER_BIN, Path("bin/brenvale-render"));
  TBitmap32 picture(44, 44);
  ReplaceFileContents(Path("p.png"), EncodePng(picture));
  // The PNG needs no helper, so it must still be written after the SVG fails, and must add nothing
  // to the error text.
  const TRun run = Render(Path("bin/brenvale-render"), "--output-dir out icon.svg p.png");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err,
            "icon.svg: SVG pictures are drawn by the brenvale-svg package, which is not installed (sudo apt install "
            "brenvale-svg).\n");
  EXPECT_TRUE(fs::exists(Path("out/p.png")));
}

}  // namespace
