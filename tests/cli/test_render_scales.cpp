// brenvale-render at several scales and backgrounds: its options and manifest columns, the names of the files, and
// the bytes, which are the core's strip for the same settings at every scale and background.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "FontStackRasterizer.h"
#include "OutputPlan.h"
#include "RenderCli.h"
#include "RenderRun.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "compose/Compose.h"
#include "files/SafeFile.h"
#include "files/ScaledName.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"

namespace fs = std::filesystem;

namespace {

TEST(RenderScaleUsage, ParsesScalesBackgroundAndSmooth) {
  // Mixes the forms with a space and with an equals sign, single scales and a list, and repeats
  // scale 2, so that one call covers how they add up.
  const TRenderRequest r = ParseRenderArguments(
      {"--scale", "2", "--scale=4,1", "--scale", "2", "--background", "#EFf0F1", "--smooth", "-o", "x.png", "p.png"});
  // Repeated --scale options are merged, sorted and freed of duplicates: 2, then 4 and 1, then 2
  // again become 1, 2, 4. The order matters later, because the smallest scale takes the plain file
  // name.
  EXPECT_EQ(r.Scales, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(r.Background, (TBackground{TBackgroundKind::Color, RGBColor(0xEF, 0xF0, 0xF1)}));
  EXPECT_EQ(r.Smooth, true);
  // Options that were not given must stay empty instead of taking a default. That is how a run can
  // tell "not said" from "black" or "not smooth" and let the settings file decide.
  const TRenderRequest plain = ParseRenderArguments({"-o", "x.png", "p.png"});
  EXPECT_TRUE(plain.Scales.empty());
  EXPECT_FALSE(plain.Background.has_value());
  EXPECT_FALSE(plain.Smooth.has_value());
  EXPECT_EQ(ParseRenderArguments({"--background=transparent", "-o", "x.png", "p.png"}).Background->Kind,
            TBackgroundKind::Transparent);
  // An explicit black equals a default-made TBackground, but here it is present, so it can
  // override a settings file.
  EXPECT_EQ(ParseRenderArguments({"--background", "black", "-o", "x.png", "p.png"}).Background, TBackground{});
  // One scale may go to standard output.
  EXPECT_EQ(ParseRenderArguments({"--scale", "3", "-o", "-", "p.png"}).Scales, std::vector<int>{3});
}

TEST(RenderScaleUsage, RefusesWhatItCannotUse) {
  // Each case holds the arguments and the full message. The value is quoted whole, so a list such
  // as 1,,2 is refused as one piece and not at its empty item.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--scale", "0"}, "--scale takes scales from 1 to 4 (K or a list K,K), got '0'"},
      {{"--scale", "5"}, "--scale takes scales from 1 to 4 (K or a list K,K), got '5'"},
      {{"--scale", "12"}, "--scale takes scales from 1 to 4 (K or a list K,K), got '12'"},
      {{"--scale", "1,,2"}, "--scale takes scales from 1 to 4 (K or a list K,K), got '1,,2'"},
      {{"--scale", "2x"}, "--scale takes scales from 1 to 4 (K or a list K,K), got '2x'"},
      {{"--scale="}, "--scale takes scales from 1 to 4 (K or a list K,K), got ''"},
      {{"--background", "white"}, "--background takes black, transparent or a colour #RRGGBB, got 'white'"},
      {{"--background", "#12345g"}, "--background takes black, transparent or a colour #RRGGBB, got '#12345g'"},
      {{"--background", "#FFF"}, "--background takes black, transparent or a colour #RRGGBB, got '#FFF'"},
      {{"--background", "black", "--background", "transparent"}, "--background given twice"},
      {{"--smooth=1"}, "option --smooth takes no value"},
      {{"--scale", "1,2", "-o", "-"}, "-o - writes one strip to standard output: give one --scale, or name a file"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> all = args;
    // Adds an output unless the case brings its own, so that a missing -o cannot be the error that
    // is raised. The last case has its own because standard output is its subject.
    if (std::find(all.begin(), all.end(), "-o") == all.end()) all.insert(all.end(), {"-o", "x.png"});
    all.push_back("p.png");
    try {
      ParseRenderArguments(all);
      // Unlike a fatal failure, this lets the loop go on with the remaining cases.
      ADD_FAILURE() << "no error for " << args[0];
    } catch (const TUsageError& e) {
      // Only usage errors are caught, and the whole text must match, not just a part of it.
      EXPECT_EQ(e.Message, message);
    }
  }
}

TEST(ScaledFileName, PutsTheScaleBeforeTheLastDotOfTheName) {
  // The dot counts only inside the last path component and not at its start: dir.v2/strip and .png
  // have no extension, so the scale goes at the end. A trailing dot does count, so "strip."
  // becomes "strip@2x.".
  const std::pair<std::string, std::string> cases[] = {
      {"strip.png", "strip@2x.png"},           {"out/strip.png", "out/strip@2x.png"},
      {"archive.tar.gz", "archive.tar@2x.gz"}, {"strip", "strip@2x"},
      {"dir.v2/strip", "dir.v2/strip@2x"},     {".png", ".png@2x"},
      {"icons/.hidden", "icons/.hidden@2x"},   {"strip.", "strip@2x."},
  };
  for (const auto& [file, scaled] : cases) EXPECT_EQ(ScaledFileName(file, 2), scaled) << file;
  EXPECT_EQ(ScaledFileName("strip.png", 3), "strip@3x.png");
  // Scale 1 adds nothing, so a set of scales keeps the plain name for its 1x file.
  EXPECT_EQ(ScaledFileName("strip.png", 1), "strip.png");
}

// A few files: the picture a.jpg, a strip of an earlier run beside it at 2x, and out/b@2x.png, a second name of
// the picture b.png.
TFileLook Look(const std::string& path, bool) {
  const auto file = [](ino_t inode) { return TFileLook{0, {1, inode}, true, false, true}; };
  static const std::map<std::string, TFileLook> files = {
      {"a.jpg", file(1)},        {"b.png", file(2)},        {"out/a@2x.png", file(3)},
      {"out/b@2x.png", file(2)}, {"named@2x.png", file(4)},
  };
  const auto found = files.find(path);
  // A path that is not in the table is a free name as an output and a missing file as a picture.
  return found != files.end() ? found->second : TFileLook{ENOENT, {}, false, false, false};
}

// Turns one request into one request per scale, in the order given. The scales must come in
// ascending order, because a named output leaves the first file's name unchanged.
std::vector<TOutputRequest> Scales(TOutputRequest request, std::vector<int> scales) {
  std::vector<TOutputRequest> files;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    TOutputRequest file = request;
    if (!file.Output.empty() && i > 0) file.Output = ScaledFileName(file.Output, scales[i]);
    if (file.Output.empty()) file.Scale = scales[i];
    files.push_back(file);
  }
  return files;
}

TEST(PlanPictureOutputs, EachScaleFollowsTheRuleOfTheNameItDerivesFrom) {
  // From --output-dir: a taken @2x name needs --overwrite, and the picture fails whole without it.
  const TOutputRequest derived{"a.jpg", "", "out", "a.jpg"};
  // The outer list has one entry per picture, the inner one an entry per scale. Failure belongs to
  // the picture, while the names and claims belong to its files.
  auto plans = PlanPictureOutputs({Scales(derived, {1, 2, 3})}, false, Look);
  ASSERT_EQ(plans[0].Files.size(), 3u);
  EXPECT_EQ(plans[0].Files[0].Output, "out/a.png");
  EXPECT_EQ(plans[0].Files[1].Output, "out/a@2x.png");
  EXPECT_EQ(plans[0].Files[2].Output, "out/a@3x.png");
  // The 1x and 3x names are free, yet the one taken name fails the whole picture, so no half set
  // of files is left behind.
  EXPECT_EQ(plans[0].Failure, "out/a@2x.png already exists (use --overwrite to replace it)");
  EXPECT_EQ(PlanPictureOutputs({Scales(derived, {1, 2})}, true, Look)[0].Failure, "");
  // Only the scales asked for: 2 and 3 alone make no 1x file.
  plans = PlanPictureOutputs({Scales(derived, {3})}, false, Look);
  EXPECT_EQ(plans[0].Files[0].Output, "out/a@3x.png");
  EXPECT_EQ(plans[0].Failure, "");
  // From -o: the smallest scale takes the name, the others their @Kx names, replaced like it.
  plans = PlanPictureOutputs({Scales({"a.jpg", "named.png", "", "a.jpg"}, {2, 4})}, false, Look);
  EXPECT_EQ(plans[0].Files[0].Output, "named.png");
  EXPECT_EQ(plans[0].Files[1].Output, "named@4x.png");
  EXPECT_EQ(plans[0].Failure, "");
  EXPECT_TRUE(plans[0].Files[0].MayReplace);
  // Never one of the inputs, whatever names it.
  plans = PlanPictureOutputs(
      {Scales({"a.jpg", "", "out", "a.jpg"}, {1}), Scales({"b.png", "", "out", "b.png"}, {1, 2})}, true, Look);
  EXPECT_EQ(plans[1].Failure, "its output out/b@2x.png is the same file as the picture b.png; nothing is written");
  // Two pictures of one name: each file of the second names the first as its earlier claim.
  plans = PlanPictureOutputs({Scales(derived, {1, 2}), Scales({"x/a.jpg", "", "out", "x/a.jpg"}, {1, 2})}, true,
                             [](const std::string& path, bool output) {
                               // Adds the second picture on top of the shared table. Without it
                               // x/a.jpg would be a missing file.
                               return path == "x/a.jpg" ? TFileLook{0, {1, 9}, true, false, true} : Look(path, output);
                             });
  EXPECT_EQ(plans[1].Files[0].EarlierSameOutput, std::vector<std::size_t>{0});
  // The number is the earlier picture's position, not that of a file: the 2x file also says 0,
  // although it clashes with the first picture's second file.
  EXPECT_EQ(plans[1].Files[1].EarlierSameOutput, std::vector<std::size_t>{0});
  EXPECT_TRUE(plans[0].Files[1].EarlierSameOutput.empty());
}

// Runs the real program in a folder of its own and compares its files byte by byte with what the
// core makes in this process. SetUp writes the inputs, Render starts the program there, and
// Expected repeats the same work through the library.
class RenderScales : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("brenvale-scales-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, as a stale output would
    // change the results.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A 90x70 picture with an alpha ramp and a hole, and settings with shifts, a double frame and captions.
    TBitmap32 p(90, 70);
    // The values stay within a byte: at most 178, 207 and 200 for the colours and 158 for the
    // alpha, which is x + y. Columns 31 to 49 have alpha 0 and form the hole.
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 90; ++x)
        p.SetPixel(
            x, y,
            Color32(static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3),
                    static_cast<std::uint8_t>(200 - x), x > 30 && x < 50 ? 0 : static_cast<std::uint8_t>(x + y)));
    ReplaceFileContents(Path("p.png"), EncodePng(p, TPngColor::Rgba));
    ReplaceFileContents(Path("s.ini"),
                        "[graphics]\nicon2_lock=0\nicon2_sat=40\nicon3_lum=-20\n[frames]\ndouble_width=1\n"
                        "[caption_primary]\naa_level=2\nfontcolor=16777215\n[caption_secondary]\naa_level=0\n");
  }
  // Also runs when an assertion has ended the test early, so the folder does not stay behind.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  TRun Render(const std::string& args) const { return RunIn(dir_, BRENVALE_RENDER_BIN, args); }

  // The file the core makes of p.png for `settings` with captions Go / 12 on every icon.
  std::string Expected(const std::string& settings, const TFloatRect& range, int scale, const TBackground& background,
                       bool smooth) {
    // Goes the same way as the program: load the settings, build the composition, override what
    // the options set, then cut, draw and encode. Since results are compared as bytes, any step
    // that differs from the program's shows up as a failure.
    TConfig config(settings);
    config.Load();
    TComposition c = CompositionFromConfig(config);
    // Must stay the same as the texts in kCaptions and in the manifest of the column test.
    c.Primary.Text = {u"Go", u"Go", u"Go", u"Go"};
    c.Secondary.Text = {u"12", u"12", u"12", u"12"};
    // Set after the settings are read, so these two win over the file. Callers therefore pass the
    // values they expect to be in force.
    c.Strip.Background = background;
    c.Strip.Smooth = smooth;
    // Cut anew from the full picture for each scale, so a 2x strip is not an enlarged 1x strip.
    // The cut style is asked for only after Background and Smooth are set.
    const TBitmap32 base = CutBaseIcon(LoadPicture(Path("p.png")), range, c.Strip.CutStyle(scale));
    // The PNG's colour type follows from the background, and a transparent one needs the alpha
    // channel.
    return EncodePng(RenderComposition(base, c, rasterizer_, scale), StripPngColor(background));
  }

  fs::path dir_;
  TFontStackRasterizer rasterizer_;
};

// Starts with a space so that it can follow an option directly. Its texts are those that Expected
// puts on the icons.
const char kCaptions[] =
    " --primary 1=Go --primary 2=Go --primary 3=Go --primary 4=Go --secondary 1=12"
    " --secondary 2=12 --secondary 3=12 --secondary 4=12";

// Three backgrounds, with and without smoothing, at three scales make 18 comparisons.
TEST_F(RenderScales, EveryScaleAndBackgroundIsTheCoresStrip) {
  const struct {
    const char* Option;
    TBackground Background;
  } backgrounds[] = {{"black", {}},
                     {"'#EFF0F1'", {TBackgroundKind::Color, RGBColor(0xEF, 0xF0, 0xF1)}},
                     {"transparent", {TBackgroundKind::Transparent, 0xFFFFFF}}};
  // The same four numbers as in the --range option below. 5.5 is exact in binary, so both sides
  // cut at the same place.
  const TFloatRect range{5.5f, 3, 85, 66};
  for (const auto& b : backgrounds) {
    for (const bool smooth : {false, true}) {
      const std::string what = std::string(b.Option) + (smooth ? " smooth" : "");
      const TRun run = Render(std::string("--settings s.ini --range 5.5,3,85,66 --scale 1,2,3 --background ") +
                              b.Option + (smooth ? " --smooth" : "") + kCaptions + " -o strip.png p.png");
      // Each round writes the same three names, so a failed run must stop here, or the checks
      // below would read the files of the round before.
      ASSERT_EQ(run.Status, 0) << what << ": " << run.Err;
      EXPECT_EQ(ReadFileContents(Path("strip.png")), Expected(Path("s.ini"), range, 1, b.Background, smooth)) << what;
      EXPECT_EQ(ReadFileContents(Path("strip@2x.png")), Expected(Path("s.ini"), range, 2, b.Background, smooth))
          << what;
      EXPECT_EQ(ReadFileContents(Path("strip@3x.png")), Expected(Path("s.ini"), range, 3, b.Background, smooth))
          << what;
    }
  }
  // The transparent file is RGBA, with transparent pixels where the picture has its hole.
  const TPicture kept = LoadPicture(Path("strip@2x.png"));
  // Four icons of 44 pixels side by side, doubled: 4 x 44 x 2 = 352 wide and 88 high.
  EXPECT_EQ(kept.Size(), (TSize{352, 88}));
  EXPECT_EQ(kept.Transparency.Rule, TTransparency::Alpha);
  // At 2x the second icon starts at x = 88. Its column 35 of 88 falls at about 5.5 + 35 / 88 x
  // 79.5 = 37 in the picture, inside the hole.
  EXPECT_EQ(kept.Straight.Pixel(88 + 35, 40), 0u);
}

// A manifest's scale, background and smooth cells make what the command line makes; the settings file's choices
// stand where neither says otherwise.
TEST_F(RenderScales, ManifestColumnsAndSettingsChooseAlike) {
  // The settings of s.ini with a transparent background and smoothing added, so a row using it
  // shows which of its cells override the file.
  ReplaceFileContents(Path("t.ini"), ReadFileContents(Path("s.ini")) + "[picture]\nbackground=2\nsmooth=1\n");
  // The first row fills every cell. The second leaves the background to t.ini but turns smoothing
  // off, and the third leaves out the scale and smoothing but sets black.
  ReplaceFileContents(Path("m.csv"),
                      "picture,output,range,scale,background,smooth,settings,primary1,primary2,primary3,primary4,"
                      "secondary1,secondary2,secondary3,secondary4\n"
                      "p.png,a.png,\"0,0,88,66\",\"1,2\",#102030,1,s.ini,Go,Go,Go,Go,12,12,12,12\n"
                      "p.png,b.png,\"0,0,88,66\",2,,no,t.ini,Go,Go,Go,Go,12,12,12,12\n"
                      "p.png,c.png,\"0,0,88,66\",,black,,t.ini,Go,Go,Go,Go,12,12,12,12\n");
  // The command line's scale is only a fallback for rows whose scale cell is empty, which here is
  // just the third one.
  const TRun run = Render("--scale 3 --manifest m.csv");
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TFloatRect range{0, 0, 88, 66};
  const TBackground dark{TBackgroundKind::Color, RGBColor(0x10, 0x20, 0x30)};
  EXPECT_EQ(ReadFileContents(Path("a.png")), Expected(Path("s.ini"), range, 1, dark, true));
  EXPECT_EQ(ReadFileContents(Path("a@2x.png")), Expected(Path("s.ini"), range, 2, dark, true));
  // The row asks for scale 2 alone, so the plain name b.png holds the 2x strip. Its "no" wins over
  // smooth=1 in t.ini.
  EXPECT_EQ(ReadFileContents(Path("b.png")),
            Expected(Path("t.ini"), range, 2, {TBackgroundKind::Transparent, 0xFFFFFF}, false));
  // Scale 3 comes from the command line, black from the cell, and smoothing from t.ini.
  EXPECT_EQ(ReadFileContents(Path("c.png")), Expected(Path("t.ini"), range, 3, {}, true));
  // With one scale and a named output there is no second file.
  EXPECT_FALSE(fs::exists(Path("b@2x.png")));

  // The same from the command line, as the settings file says.
  ASSERT_EQ(Render("--settings t.ini --range 0,0,88,66 --scale 2" + std::string(kCaptions) + " -o d.png p.png").Status,
            0);
  EXPECT_EQ(ReadFileContents(Path("d.png")),
            Expected(Path("t.ini"), range, 2, {TBackgroundKind::Transparent, 0xFFFFFF}, true));
}

TEST_F(RenderScales, ManifestCellsThatCannotBeUsedWriteNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"picture,scale\np.png,1\np.png,5\n", "m.csv:3: scale takes scales from 1 to 4 (K or a list K,K), got '5'"},
      {"picture,background\np.png,\np.png,white\n",
       "m.csv:3: background takes black, transparent or a colour #RRGGBB, got 'white'"},
      {"picture,smooth\np.png,yes\np.png,maybe\n", "m.csv:3: smooth takes 1 or 0 (yes or no), got 'maybe'"},
  };
  for (const auto& [manifest, message] : cases) {
    ReplaceFileContents(Path("m.csv"), manifest);
    const TRun run = Render("--output-dir out --manifest m.csv");
    // Status 2 is for a command or manifest that cannot be used, while a picture that fails by
    // itself gives 1, as in the next test.
    EXPECT_EQ(run.Status, 2) << manifest;
    EXPECT_EQ(run.Err, "brenvale-render: " + message + " (see brenvale-render --help)\n");
    // Not even the output folder is made, so the whole manifest is checked before anything is
    // written.
    EXPECT_FALSE(fs::exists(dir_ / "out")) << manifest;
  }
}

// A derived @Kx name that is taken fails the picture without --overwrite, and nothing of it is written.
TEST_F(RenderScales, ATakenScaledNameKeepsThePictureFromBeingWritten) {
  fs::create_directories(dir_ / "out");
  ReplaceFileContents(Path("out/p@2x.png"), "the user's own");
  TRun run = Render("--scale 1,2 --output-dir out p.png");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "p.png: out/p@2x.png already exists (use --overwrite to replace it)\n");
  // The 1x name was free, but it must not be written when its 2x partner cannot be.
  EXPECT_FALSE(fs::exists(Path("out/p.png")));
  EXPECT_EQ(ReadFileContents(Path("out/p@2x.png")), "the user's own");
  run = Render("--overwrite --scale 1,2 --output-dir out p.png");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(LoadPicture(Path("out/p@2x.png")).Size(), (TSize{352, 88}));
  EXPECT_EQ(LoadPicture(Path("out/p.png")).Size(), (TSize{176, 44}));
}

// The README's example of a 1x and @2x set, run as written in a folder of icons with transparency.
TEST_F(RenderScales, ReadmeExampleRunsAsWritten) {
  const std::string readme = ReadFileContents(BRENVALE_SOURCE_DIR "/README.md");
  // Finds the first shell block whose command starts with --scale, so moving the example or
  // changing its first option breaks this test.
  const auto start = readme.find("```shell\nbrenvale-render --scale");
  ASSERT_NE(start, std::string::npos);
  // Skips the opening fence, which is 9 characters: three backticks, the word shell and the line
  // break.
  const auto body = start + 9;
  // The search for the closing fence starts at the body, as it would otherwise find the opening
  // one again.
  const std::string block = readme.substr(body, readme.find("```", body) - body);
  fs::create_directories(dir_ / "icons");
  TBitmap32 icon(256, 256);
  // An opaque disc of radius 90 around the middle at 128, 128. The corner at 0, 0 is 32768 in
  // squared distance against 8100, so it is transparent.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      icon.SetPixel(x, y,
                    Color32(static_cast<std::uint8_t>(x), 40, static_cast<std::uint8_t>(y),
                            (x - 128) * (x - 128) + (y - 128) * (y - 128) < 90 * 90 ? 255 : 0));
  ReplaceFileContents(Path("icons/open.png"), EncodePng(icon, TPngColor::Rgba));
  ReplaceFileContents(Path("icons/save.png"), EncodePng(icon, TPngColor::Rgba));
  fs::create_directories(dir_ / "bin");
  // The example calls the program by its plain name, so the binary is copied under that name into
  // a folder that comes first in PATH.
  fs::copy_file(BRENVALE_RENDER_BIN, dir_ / "bin/brenvale-render");
  // HOME points into the test's folder and XDG_CONFIG_HOME is unset, so the user's own settings
  // cannot change the result. With -e, bash stops at the first command that fails and hands back
  // its status, which a later command would otherwise hide.
  const std::string command = "cd " + Quote(dir_.string()) + " && env -u XDG_CONFIG_HOME HOME=" + Quote(Path("home")) +
                              " PATH=" + Quote(Path("bin")) + ":\"$PATH\" bash -e -c " + Quote(block) + " 2>" +
                              Quote(Path("err.txt"));
  ASSERT_EQ(std::system(command.c_str()), 0) << block << ReadFileContents(Path("err.txt"));
  for (const char* name : {"open", "save"}) {
    const TPicture one = LoadPicture(Path(std::string("toolbar/") + name + ".png"));
    const TPicture two = LoadPicture(Path(std::string("toolbar/") + name + "@2x.png"));
    EXPECT_EQ(one.Size(), (TSize{176, 44}));
    EXPECT_EQ(two.Size(), (TSize{352, 88}));
    EXPECT_EQ(two.Transparency.Rule, TTransparency::Alpha);
    // 44 * 2 - 80 is row 8, in the middle column of the second icon. The disc begins at row 38 of
    // 256, so this point near the top edge lies outside it.
    EXPECT_EQ(two.Straight.Pixel(88 + 44, 44 * 2 - 80), 0u) << "a corner of the round icon stays transparent";
  }
}

}  // namespace
