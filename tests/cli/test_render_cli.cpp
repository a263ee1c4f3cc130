// brenvale-render: its command line, and the files it writes checked against the core composite.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "FontStackRasterizer.h"
#include "RenderCli.h"
#include "RenderRun.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "compose/Compose.h"
#include "files/SafeFile.h"
#include "raster/BaseIcon.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/ConfigComposition.h"

namespace fs = std::filesystem;

namespace {

const std::string kRender = Quote(BRENVALE_RENDER_BIN);

TRun Render(const std::string& args, const std::string& binary = BRENVALE_RENDER_BIN) {
  return Shell(Quote(binary) + " " + args + " >/dev/null");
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
        p.SetPixel(x, y,
                   Color32(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4),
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
  TFontStackRasterizer rasterizer;
  const TBitmap32 expected = RenderComposition(base, c, rasterizer);
  EXPECT_EQ(ReadFileContents(Path("out.png")), EncodePng(expected));
  // The file holds what the settings say: captions drawn, the red double frame of the normal icons.
  const TBitmap32 written = LoadImageFile(Path("out.png"));
  EXPECT_EQ(written.Pixel(1, 1), Color32(255, 0, 0));
  TBitmap32 strip;
  ComposeStrip(base, c.Strip, strip);
  EXPECT_NE(written, CaptureComposite(strip, {}));  // the captions are there
}

// Fontconfig is loaded only when a visible caption has text: with its configuration file missing, only a run that
// draws text meets (and reports) that.
TEST_F(RenderCli, LoadsTheFontConfigurationOnlyForCaptionText) {
  const std::string picture = Picture("photo.png");
  const std::string settings = Path("s.ini");
  ReplaceFileContents(settings, "[caption_primary]\nicon2_vis=0\n");
  const std::string env = "FONTCONFIG_FILE=" + Quote(Path("missing/fonts.conf")) + " ";
  const std::string common = " --settings " + Quote(settings) + " -o " + Quote(Path("out.png")) + " " + Quote(picture);
  for (const std::string& captions : {std::string(), std::string(" --primary 2=Hidden --secondary 1=")}) {
    const TRun run = Shell(env + kRender + captions + common);
    EXPECT_EQ(run.Status, 0) << captions;
    EXPECT_EQ(run.Err, "") << captions;
  }
  const TRun drawn = Shell(env + kRender + " --primary 1=Go" + common);
  EXPECT_EQ(drawn.Status, 0);
  EXPECT_NE(drawn.Err.find("Fontconfig"), std::string::npos) << drawn.Err;
}

TEST_F(RenderCli, BatchWithOneBadPictureWritesTheOthersAndExits1) {
  const std::string a = Picture("a.png");
  const std::string b = Picture("b.png");
  ReplaceFileContents(Path("bad.jpg"), "not a picture at all");
  fs::create_directories(dir_ / "out");
  ReplaceFileContents(Path("out/bad.png"), "an earlier file");
  const TRun run = Render("--overwrite --output-dir " + Quote(Path("out")) + " " + Quote(a) + " " +
                          Quote(Path("bad.jpg")) + " " + Quote(Path("missing.gif")) + " " + Quote(b));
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
  const TRun run = Render("--output-dir " + Quote(Path("out")) + " " + Quote(first) + " " + Quote(second));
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

// The renderer never destroys what it was given, and says exactly what it did not write, in command-line order.
// Each case runs in a folder holding x.png (a 70x60 picture), with relative names so that stderr is exact.
struct TInputCase {
  const char* Name;
  std::function<void(const fs::path& dir)> Prepare;
  std::string Args;
  int Status;
  std::string Err;
  std::vector<std::string> Written = {};  // files this run must have made
};

class RenderCliInputs : public RenderCli, public ::testing::WithParamInterface<TInputCase> {};

TEST_P(RenderCliInputs, KeepsEveryInputAndReportsInOrder) {
  const TInputCase& c = GetParam();
  Picture("x.png");
  c.Prepare(dir_);
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (entry.is_regular_file()) before[entry.path().string()] = ReadFileContents(entry.path().string());
  }
  const TRun run = Shell("cd " + Quote(dir_.string()) + " && timeout 60 " + kRender + " " + c.Args + " >/dev/null");
  EXPECT_EQ(run.Status, c.Status) << run.Err;
  EXPECT_EQ(run.Err, c.Err);
  for (const auto& [path, content] : before) EXPECT_EQ(ReadFileContents(path), content) << path << " changed";
  for (const std::string& name : c.Written) {
    EXPECT_EQ(LoadImageFile(Path(name)).Width(), 176) << name;
    EXPECT_FALSE(before.contains(Path(name))) << name << " was there before";
  }
}

void CopyPicture(const fs::path& dir, const std::string& from, const std::string& to) {
  fs::create_directories((dir / to).parent_path());
  fs::copy_file(dir / from, dir / to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderCliInputs,
    ::testing::Values(
        // A folder of pictures rendered into itself.
        TInputCase{"OutputDirIsTheInputFolder", [](const fs::path& d) { CopyPicture(d, "x.png", "y.png"); },
                   "--output-dir . x.png y.png", 1,
                   "x.png: its output ./x.png is the same file as the picture x.png; nothing is written\n"
                   "y.png: its output ./y.png is the same file as the picture y.png; nothing is written\n"},
        // a.jpg's strip would land on the input a.png.
        TInputCase{"JpegBesidePngOfOneName",
                   [](const fs::path& d) {
                     CopyPicture(d, "x.png", "a.jpg");
                     CopyPicture(d, "x.png", "a.png");
                   },
                   "--output-dir . a.jpg a.png", 1,
                   "a.jpg: its output ./a.png is the same file as the picture a.png; nothing is written\n"
                   "a.png: its output ./a.png is the same file as the picture a.png; nothing is written\n"},
        TInputCase{"DotSlashForm", [](const fs::path&) {}, "-o x.png ./x.png", 1,
                   "./x.png: its output x.png is the same file as the picture ./x.png; nothing is written\n"},
        TInputCase{"SymlinkedFolder", [](const fs::path& d) { fs::create_directory_symlink(".", d / "link"); },
                   "-o link/x.png x.png", 1,
                   "x.png: its output link/x.png is the same file as the picture x.png; nothing is written\n"},
        TInputCase{"HardLink", [](const fs::path& d) { fs::create_hard_link(d / "x.png", d / "y.png"); },
                   "-o y.png x.png", 1,
                   "x.png: its output y.png is the same file as the picture x.png; nothing is written\n"},
        // Another picture's input, named through a linked folder: the batch goes on with the others.
        TInputCase{"OtherPictureOfTheBatch",
                   [](const fs::path& d) {
                     CopyPicture(d, "x.png", "in/p.png");
                     CopyPicture(d, "x.png", "q.bmp");
                     fs::create_directory_symlink("in", d / "out");
                   },
                   "--output-dir out q.bmp x.png in/p.png",
                   1,
                   "in/p.png: its output out/p.png is the same file as the picture in/p.png; nothing is written\n",
                   {"in/q.png", "in/x.png"}},
        TInputCase{"OutputDirIsCreatedWithParents",
                   [](const fs::path&) {},
                   "--output-dir new/deeper x.png",
                   0,
                   "",
                   {"new/deeper/x.png"}},
        TInputCase{
            "OutputDirCannotBeCreated", [](const fs::path& d) { ReplaceFileContents((d / "file").string(), ""); },
            "--output-dir file/sub x.png", 1, "brenvale-render: Cannot create folder \"file/sub\". Not a directory\n"},
        // Only an output really written by this run keeps its name from later pictures.
        TInputCase{"AlreadyWrittenOnlyWhenWritten",
                   [](const fs::path& d) {
                     fs::create_directory(d / "bad");
                     ReplaceFileContents((d / "bad/p.png").string(), "not a picture");
                     CopyPicture(d, "x.png", "x/p.png");
                     CopyPicture(d, "x.png", "y/p.bmp");
                   },
                   "--output-dir out bad/p.png x/p.png y/p.bmp",
                   1,
                   "bad/p.png: Unknown image file format.\n"
                   "y/p.bmp: its output out/p.png is already written for x/p.png\n",
                   {"out/p.png"}},
        // Derived names that are taken stay as they are without --overwrite; the rest of the batch goes on.
        TInputCase{"DerivedNameOfAnUnrelatedPicture",
                   [](const fs::path& d) {
                     CopyPicture(d, "x.png", "a.jpg");
                     CopyPicture(d, "x.png", "a.png");  // the user's own picture, no input of this batch
                   },
                   "--output-dir . a.jpg", 1, "a.jpg: ./a.png already exists (use --overwrite to replace it)\n"},
        TInputCase{"DerivedNamesThatAreTaken",
                   [](const fs::path& d) {
                     for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) CopyPicture(d, "x.png", name);
                     CopyPicture(d, "x.png", "out/a.png");
                     fs::create_symlink("nowhere.png", d / "out/c.png");
                   },
                   "--output-dir out a.jpg b.jpg c.jpg",
                   1,
                   "a.jpg: out/a.png already exists (use --overwrite to replace it)\n"
                   "c.jpg: out/c.png already exists (use --overwrite to replace it)\n",
                   {"out/b.png"}},
        TInputCase{"WriteFailureGivesTheReason", [](const fs::path& d) { fs::create_directories(d / "out/x.png"); },
                   "--output-dir out x.png", 1, "x.png: Cannot create file \"out/x.png\". Is a directory\n"},
        TInputCase{"RangeOutsideThePicture", [](const fs::path&) {}, "--range 70,0,114,44 -o o.png x.png", 1,
                   "x.png: the range 70,0,114,44 lies outside the picture (70x60)\n"},
        TInputCase{"RangeTruncatedToNoPixel", [](const fs::path&) {}, "--range=-0.5,0,0.9,44 -o o.png x.png", 1,
                   "x.png: the range -0.5,0,0.9,44 lies outside the picture (70x60)\n"},
        TInputCase{
            "RangePartlyOutside", [](const fs::path&) {}, "--range 69,59,113,103 -o o.png x.png", 0, "", {"o.png"}},
        // However the cores share the work, stderr follows the command line.
        TInputCase{"ErrorsInCommandLineOrder",
                   [](const fs::path& d) {
                     for (int i = 0; i < 12; ++i) {
                       const std::string name = "p" + std::to_string(i);
                       if (i % 3 == 0) ReplaceFileContents((d / (name + ".png")).string(), "bad");
                       if (i % 3 == 1) CopyPicture(d, "x.png", name + ".png");
                     }
                   },
                   "--output-dir out p0.png p1.png p2.png p3.png p4.png p5.png p6.png p7.png p8.png p9.png p10.png "
                   "p11.png",
                   1,
                   "p0.png: Unknown image file format.\n"
                   "p2.png: Cannot open file \"p2.png\". No such file or directory\n"
                   "p3.png: Unknown image file format.\n"
                   "p5.png: Cannot open file \"p5.png\". No such file or directory\n"
                   "p6.png: Unknown image file format.\n"
                   "p8.png: Cannot open file \"p8.png\". No such file or directory\n"
                   "p9.png: Unknown image file format.\n"
                   "p11.png: Cannot open file \"p11.png\". No such file or directory\n",
                   {"out/p1.png", "out/p4.png", "out/p7.png", "out/p10.png"}}),
    [](const auto& param) { return std::string(param.param.Name); });

// Every input is kept, not only the pictures: the manifest, a row's settings file, the --settings file and
// standard input, whichever name the output gives them. A new file is one output however it is spelled.
INSTANTIATE_TEST_SUITE_P(
    OtherInputs, RenderCliInputs,
    ::testing::Values(
        TInputCase{
            "ManifestAsOutput",
            [](const fs::path& d) { ReplaceFileContents((d / "m.csv").string(), "picture,output\nx.png,m.csv\n"); },
            "--manifest m.csv", 1,
            "m.csv:2: x.png: its output m.csv is the same file as the manifest m.csv; nothing is written\n"},
        TInputCase{
            "ManifestFromStandardInputAsOutput",
            [](const fs::path& d) { ReplaceFileContents((d / "m.csv").string(), "picture,output\nx.png,./m.csv\n"); },
            "--manifest - <m.csv", 1,
            "(standard input):2: x.png: its output ./m.csv is the same file as the manifest (standard input); "
            "nothing is written\n"},
        TInputCase{"RowSettingsAsAnotherRowsOutput",
                   [](const fs::path& d) {
                     ReplaceFileContents((d / "s.ini").string(), "[frames]\nvisible=0\n");
                     ReplaceFileContents((d / "m.csv").string(),
                                         "picture,output,settings\nx.png,a.png,s.ini\nx.png,s.ini,\n");
                   },
                   "--settings /dev/null --manifest m.csv",
                   1,
                   "m.csv:3: x.png: its output s.ini is the same file as the settings file s.ini; nothing is written\n",
                   {"a.png"}},
        TInputCase{"SettingsOptionAsOutput",
                   [](const fs::path& d) { ReplaceFileContents((d / "s.ini").string(), "[frames]\nvisible=0\n"); },
                   "--settings s.ini -o s.ini x.png", 1,
                   "x.png: its output s.ini is the same file as the settings file s.ini; nothing is written\n"},
        TInputCase{"SettingsThroughAHardLinkAsOutput",
                   [](const fs::path& d) {
                     ReplaceFileContents((d / "s.ini").string(), "[frames]\nvisible=0\n");
                     fs::create_hard_link(d / "s.ini", d / "t.ini");
                   },
                   "--settings s.ini -o t.ini x.png", 1,
                   "x.png: its output t.ini is the same file as the settings file s.ini; nothing is written\n"},
        TInputCase{"SettingsFromStandardInputAsOutput",
                   [](const fs::path& d) { ReplaceFileContents((d / "s.ini").string(), "[frames]\nvisible=0\n"); },
                   "--settings - -o s.ini x.png <s.ini", 1,
                   "x.png: its output s.ini is the same file as the settings file (standard input); nothing is "
                   "written\n"},
        TInputCase{"TwoSpellingsOfANewFile",
                   [](const fs::path& d) {
                     fs::create_directory(d / "sub");
                     ReplaceFileContents((d / "m.csv").string(),
                                         "picture,output\nx.png,new.png\nx.png,./new.png\nx.png,sub/../new.png\n");
                   },
                   "--manifest m.csv",
                   1,
                   "m.csv:3: x.png: its output ./new.png is already written for line 2\n"
                   "m.csv:4: x.png: its output sub/../new.png is already written for line 2\n",
                   {"new.png"}},
        TInputCase{"RangeLessThanAPixel", [](const fs::path&) {}, "--range 10.2,10,10.8,54 -o o.png x.png", 1,
                   "x.png: the range 10.2,10,10.8,54 is less than one pixel wide or high\n"},
        // Names reach the terminal as text: escape sequences (a title, a clear, a clipboard write), bidi
        // controls, bytes that are not UTF-8 and backslashes are shown escaped, in the renderer's own lines.
        TInputCase{
            "PictureNameIsEscaped",
            [](const fs::path& d) { CopyPicture(d, "x.png", "evil\x1B]0;owned\x07\x1B[2J\xE2\x80\xAE\xFF\\.png"); },
            "--range 500,0,544,44 -o o.png evil*", 1,
            "evil\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\u{202e}\\xff\\\\.png: the range 500,0,544,44 lies outside "
            "the picture (70x60)\n"},
        TInputCase{"ManifestCellIsEscaped",
                   [](const fs::path& d) {
                     ReplaceFileContents((d / "m.csv").string(), "picture\n\"ti\x1B]52;c;aGk=\x07tle\"\n");
                   },
                   "--manifest m.csv", 1,
                   "m.csv:2: ti\\u{1b}]52;c;aGk=\\u{7}tle: Cannot open file \"ti\\u{1b}]52;c;aGk=\\u{7}tle\". No such "
                   "file or directory\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

// Two output names of one existing file (a link in the output folder) are one output: the second picture does not
// overwrite the first one's strip.
TEST_F(RenderCli, TwoNamesOfOneExistingOutputAreOneOutput) {
  const std::string p = Picture("p.png");
  const std::string q = Picture("q.bmp");
  fs::create_directories(dir_ / "out");
  ReplaceFileContents(Path("out/p.png"), "an earlier strip");
  fs::create_symlink("p.png", dir_ / "out/q.png");
  const TRun run = Render("--overwrite --output-dir " + Quote(Path("out")) + " " + Quote(p) + " " + Quote(q));
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, q + ": its output " + Path("out/q.png") + " is already written for " + p + "\n");
  EXPECT_EQ(LoadImageFile(Path("out/p.png")).Width(), 176);
  EXPECT_TRUE(fs::is_symlink(dir_ / "out/q.png"));
}

TEST_F(RenderCli, StandardInputAndOutput) {
  const std::string picture = Picture("x.png");
  ASSERT_EQ(Render("-o " + Quote(Path("file.png")) + " " + Quote(picture)).Status, 0);
  const std::string expected = ReadFileContents(Path("file.png"));

  // -o - writes the PNG to standard output.
  TRun run = Shell(kRender + " -o - " + Quote(picture) + " >" + Quote(Path("stdout.png")));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFileContents(Path("stdout.png")), expected);

  // Standard output appending to the input picture itself is refused like any other output.
  run = Shell(kRender + " -o - " + Quote(picture) + " >>" + Quote(picture));
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, picture + ": its output (standard output) is the same file as the picture " + picture +
                         "; nothing is written\n");
  EXPECT_EQ(LoadImageFile(picture).Width(), 70);

  // A picture named - is read from standard input, to its end however slowly it comes.
  run = Shell("{ head -c 100 " + Quote(picture) + "; sleep 0.5; tail -c +101 " + Quote(picture) + "; } | " + kRender +
              " -o - - >" + Quote(Path("piped.png")));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFileContents(Path("piped.png")), expected);

  // A named pipe as output is written into, once a reader comes, and stays a pipe.
  ASSERT_EQ(::mkfifo(Path("fifo.png").c_str(), 0600), 0);
  run = Shell("cat " + Quote(Path("fifo.png")) + " >" + Quote(Path("read.png")) + " & timeout 60 " + kRender + " -o " +
              Quote(Path("fifo.png")) + " " + Quote(picture) + "; wait");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFileContents(Path("read.png")), expected);
  EXPECT_TRUE(fs::is_fifo(Path("fifo.png")));
}

// Run as an installed copy: the program's folder is the system's, so the settings come from the user's
// configuration folder. Root may write anywhere: as root the copy runs as the user nobody.
TEST_F(RenderCli, InstalledCopyTakesTheSettingsOfTheUserConfigurationFolder) {
  fs::create_directories(dir_ / "bin");
  fs::copy_file(BRENVALE_RENDER_BIN, dir_ / "bin/brenvale-render");
  fs::create_directories(dir_ / "xdg/brenvale");
  ReplaceFileContents(Path("xdg/brenvale/settings.ini"), "[frames]\ncolor_normal=65280\n");
  const std::string picture = Picture("p.png");
  fs::create_directories(dir_ / "out");
  fs::permissions(dir_ / "out", fs::perms::all);
  std::string prefix;
  if (::geteuid() == 0) {
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else {
    fs::permissions(dir_ / "bin", fs::perms::owner_read | fs::perms::owner_exec);
  }
  const TRun run = Shell(prefix + "env XDG_CONFIG_HOME=" + Quote(Path("xdg")) + " " +
                         Quote(Path("bin/brenvale-render")) + " -o " + Quote(Path("out/o.png")) + " " + Quote(picture));
  fs::permissions(dir_ / "bin", fs::perms::owner_all);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(LoadImageFile(Path("out/o.png")).Pixel(0, 0), Color32(0, 255, 0));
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
      "",                                                                // no picture
      "p.png",                                                           // no output
      "-o a.png --output-dir d p.png",                                   // both outputs
      "-o a.png p.png q.png",                                            // -o with two pictures
      "--range 1,2,3 -o a.png p.png",                                    // three numbers
      "--range 5,0,5,44 -o a.png p.png",                                 // no width
      "--range 0,0,x,44 -o a.png p.png",                                 // not a number
      "--primary 5=x -o a.png p.png",                                    // icon 5
      "--secondary 1x -o a.png p.png",                                   // no '='
      "--frobnicate -o a.png p.png",                                     // unknown option
      "-o",                                                              // missing value
      "--settings /nonexistent/s.ini -o /tmp/brenvale-never.png p.png",  // unreadable settings
      "-o a.png - -",                                                    // standard input twice
      "--output-dir d a.png -",                                          // standard input has no name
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

// A settings file named by --settings that cannot be used stops the run at once, saying why.
TEST_F(RenderCli, RefusesEverySettingsFileThatCannotBeUsed) {
  const std::string picture = Picture("p.png");
  fs::create_directory(dir_ / "folder.ini");
  ReplaceFileContents(Path("huge.ini"), std::string((16 << 20) + 1, ';'));
  const std::pair<std::string, std::string> cases[] = {
      {Path("missing.ini"), "No such file or directory"},
      {"/dev/zero", "It is larger than 16 MiB, far more than any settings file"},  // endless, read up to the limit
      {Path("folder.ini"), "Is a directory"},
      {Path("huge.ini"), "It is larger than 16 MiB, far more than any settings file"},
      {"/proc/self/mem", "Input/output error"},  // a regular file whose reading fails, for root as well
  };
  for (const auto& [settings, reason] : cases) {
    const TRun run = Shell("timeout 60 " + kRender + " --settings " + Quote(settings) + " -o " + Quote(Path("o.png")) +
                           " " + Quote(picture));
    EXPECT_EQ(run.Status, 2) << settings;
    EXPECT_EQ(run.Err, "brenvale-render: cannot use settings file " + settings + ": " + reason +
                           " (see brenvale-render --help)\n");
    EXPECT_FALSE(fs::exists(Path("o.png")));
  }
}

// --settings reads what cat reads: generated settings through process substitution or a pipe, a named pipe whose
// writer comes late, /dev/null for no settings at all. Each strip is the one the same text gives from a file.
TEST_F(RenderCli, ReadsSettingsAsCatReadsThem) {
  const std::string picture = Picture("p.png");
  ReplaceFileContents(Path("s.ini"), "[frames]\nvisible=0\n[graphics]\nicon1_hue=40\n");
  ReplaceFileContents(Path("empty.ini"), "");
  ASSERT_EQ(::mkfifo(Path("fifo.ini").c_str(), 0600), 0);
  const auto render = [&](const std::string& before, const std::string& settings, const std::string& out) {
    return Shell("bash -c " + Quote(before + "timeout 60 " + kRender + " --settings " + settings + " -o " +
                                    Quote(Path(out)) + " " + Quote(picture) + "; status=$?; wait; exit $status"));
  };
  ASSERT_EQ(render("", Quote(Path("s.ini")), "file.png").Status, 0);
  ASSERT_EQ(render("", Quote(Path("empty.ini")), "defaults.png").Status, 0);
  ASSERT_NE(ReadFileContents(Path("file.png")), ReadFileContents(Path("defaults.png")));
  const struct {
    std::string Before, Settings, SameAs;
  } cases[] = {
      {"", "<(cat " + Quote(Path("s.ini")) + ")", "file.png"},
      {"cat " + Quote(Path("s.ini")) + " | ", "/dev/stdin", "file.png"},
      {"(sleep 0.3; cat " + Quote(Path("s.ini")) + " >" + Quote(Path("fifo.ini")) + ") & ", Quote(Path("fifo.ini")),
       "file.png"},
      {"", "/dev/null", "defaults.png"},
  };
  for (const auto& c : cases) {
    fs::remove(Path("out.png"));
    const TRun run = render(c.Before, c.Settings, "out.png");
    ASSERT_EQ(run.Status, 0) << c.Settings << ": " << run.Err;
    EXPECT_EQ(ReadFileContents(Path("out.png")), ReadFileContents(Path(c.SameAs))) << c.Settings;
  }
}

// A picture from a named pipe is read as cat reads it: the renderer waits for the writer and reads to the end; a
// writer that sends nothing leaves a file of unknown kind.
TEST_F(RenderCli, APictureFromANamedPipeWaitsForItsWriter) {
  const std::string picture = Picture("p.png");
  ASSERT_EQ(Render("-o " + Quote(Path("direct.png")) + " " + Quote(picture)).Status, 0);
  ASSERT_EQ(::mkfifo(Path("in.png").c_str(), 0600), 0);
  const auto run = [&](const std::string& writer) {
    return Shell("(sleep 0.3; " + writer + " >" + Quote(Path("in.png")) + ") & timeout 60 " + kRender + " -o " +
                 Quote(Path("out.png")) + " " + Quote(Path("in.png")) + "; status=$?; wait; exit $status");
  };
  const TRun late = run("cat " + Quote(picture));
  ASSERT_EQ(late.Status, 0) << late.Err;
  EXPECT_EQ(ReadFileContents(Path("out.png")), ReadFileContents(Path("direct.png")));
  fs::remove(Path("out.png"));
  const TRun empty = run(":");
  EXPECT_EQ(empty.Status, 1);
  EXPECT_NE(empty.Err.find("Unknown image file format."), std::string::npos) << empty.Err;
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

// The user nobody with HOME=/root: the settings folder cannot be searched and no settings file is anywhere, so
// the strip takes the defaults, as without a file.
TEST_F(RenderCli, ASettingsFolderThatCannotBeSearchedMeansDefaults) {
  if (::geteuid() != 0 || Shell("command -v setpriv >/dev/null").Status != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as the user nobody";
  }
  const std::string picture = Picture("p.png");
  ReplaceFileContents(Path("empty.ini"), "");
  ASSERT_EQ(
      Render("--settings " + Quote(Path("empty.ini")) + " -o " + Quote(Path("defaults.png")) + " " + Quote(picture))
          .Status,
      0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const TRun run = Shell("env -u XDG_CONFIG_HOME HOME=/root setpriv --reuid=65534 --regid=65534 --clear-groups " +
                         kRender + " -o " + Quote(Path("nobody.png")) + " " + Quote(picture));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFileContents(Path("nobody.png")), ReadFileContents(Path("defaults.png")));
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

// An output named by the user is replaced; a derived one only with --overwrite, which is how a batch is run again.
TEST_F(RenderCli, NamedOutputsAndOverwriteReplaceExistingFiles) {
  const std::string picture = Picture("p.png");
  fs::create_directories(dir_ / "out");
  ReplaceFileContents(Path("out/named.png"), "old");
  ASSERT_EQ(Render("-o " + Quote(Path("out/named.png")) + " " + Quote(picture)).Status, 0);
  const std::string strip = ReadFileContents(Path("out/named.png"));
  EXPECT_EQ(LoadImageFile(Path("out/named.png")).Width(), 176);

  ReplaceFileContents(Path("out/p.png"), "old");
  const std::string batch = "--output-dir " + Quote(Path("out")) + " " + Quote(picture);
  EXPECT_EQ(Render(batch).Status, 1);
  EXPECT_EQ(ReadFileContents(Path("out/p.png")), "old");
  ASSERT_EQ(Render("--overwrite " + batch).Status, 0);
  EXPECT_EQ(ReadFileContents(Path("out/p.png")), strip);
  const TRun again = Render("--overwrite " + batch);
  EXPECT_EQ(again.Status, 0) << again.Err;
}

// A picture of any size, each pixel its own colour, saved as PNG whatever the name says (the renderer goes by the
// first bytes).
void SavePicture(const std::string& path, int width, int height, int seed) {
  TBitmap32 p(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.SetPixel(x, y,
                 Color32(static_cast<std::uint8_t>(x + seed), static_cast<std::uint8_t>(y * 2),
                         static_cast<std::uint8_t>(x * y + seed)));
  fs::create_directories(fs::path(path).parent_path());
  SavePngFile(path, p);
}

// The README's renderer examples, run as written in a fresh folder holding the pictures they name, by a copy of
// the renderer that has no settings file.
TEST_F(RenderCli, ReadmeExamplesRunAsWritten) {
  const std::string readme = ReadFileContents(BRENVALE_SOURCE_DIR "/README.md");
  const auto section = readme.find("\n## brenvale-render\n");
  ASSERT_NE(section, std::string::npos);
  const std::string text = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::vector<std::string> blocks;
  for (auto start = text.find("```sh\n"); start != std::string::npos; start = text.find("```sh\n", start)) {
    start += 6;
    const auto end = text.find("```", start);
    blocks.push_back(text.substr(start, end - start));
    start = end + 3;
  }
  ASSERT_EQ(blocks.size(), 2u);
  // The inline one as well.
  blocks.push_back("cat photos/a.jpg | brenvale-render -o - - > strip.png\n");
  ASSERT_NE(text.find("`" + blocks.back().substr(0, blocks.back().size() - 1) + "`"), std::string::npos);

  fs::create_directories(dir_ / "bin");
  fs::copy_file(BRENVALE_RENDER_BIN, dir_ / "bin/brenvale-render");
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "work");
  SavePicture(Path("work/photos/a.jpg"), 320, 200, 0);
  SavePicture(Path("work/photos/b.jpg"), 200, 150, 80);
  for (const std::string& block : blocks) {
    const TRun run = Shell("cd " + Quote(Path("work")) + " && env -u XDG_CONFIG_HOME HOME=" + Quote(Path("home")) +
                           " PATH=" + Quote(Path("bin")) + ":\"$PATH\" bash -e -c " + Quote(block));
    EXPECT_EQ(run.Status, 0) << block << run.Err;
    EXPECT_EQ(run.Err, "") << block;
  }
  for (const char* strip : {"strips/a.png", "strips/b.png", "strip.png", "buy.png", "sell.png", "buttons/b.png"}) {
    EXPECT_EQ(LoadImageFile(Path(std::string("work/") + strip)).Width(), 176) << strip;
  }
  EXPECT_NE(ReadFileContents(Path("work/buy.png")), ReadFileContents(Path("work/sell.png")));
}

// Every column of a manifest, paths relative to its folder and absolute, quoted fields: each row's strip is the
// single-picture command's, byte for byte.
TEST_F(RenderCli, ManifestRowsAreTheSinglePictureCommandsStrips) {
  SavePicture(Path("set/pics/a.jpg"), 120, 90, 10);
  SavePicture(Path("b.png"), 80, 70, 40);
  ReplaceFileContents(Path("shared.ini"), "[frames]\ncolor_normal=255\n[caption_primary]\naa_level=2\n");
  ReplaceFileContents(Path("set/row.ini"), "[graphics]\nicon2_hue=120\n[frames]\ndouble_width=1\n");
  fs::create_directories(dir_ / "set/out");
  const std::string manifest =
      "\xEF\xBB\xBFoutput,picture,range,primary1,primary2,primary3,primary4,secondary1,secondary2,secondary3,"
      "secondary4,settings\r\n"
      "out/1.png,pics/a.jpg,\"10.5,5,65.9,50\",Go,\"Say \"\"hi\"\", you\",\xC2\xA7"
      "9,x,1,2,3,4,\r\n"
      "\r\n" +
      Path("abs.png") + "," + Path("b.png") +
      ",,\"two\nlines\",,,,,,,,row.ini\r\n"
      "," +
      Path("b.png") + ",\"0,0,88,88\",,,,,,,,,\r\n";
  ReplaceFileContents(Path("set/m.csv"), manifest);
  const std::string common = "--settings " + Quote(Path("shared.ini")) + " --range 2,2,46,46 ";
  const TRun run = Render(common + "--output-dir " + Quote(Path("strips")) + " --manifest " + Quote(Path("set/m.csv")));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");

  const std::pair<std::string, std::string> singles[] = {
      {"set/out/1.png", common + "--range 10.5,5,65.9,50 --primary 1=Go --primary " + Quote("2=Say \"hi\", you") +
                            " --primary 3=§9 --primary 4=x --secondary 1=1 --secondary 2=2 --secondary 3=3 "
                            "--secondary 4=4 " +
                            Quote(Path("set/pics/a.jpg"))},
      {"abs.png", "--settings " + Quote(Path("set/row.ini")) + " --range 2,2,46,46 --primary " + Quote("1=two\nlines") +
                      " " + Quote(Path("b.png"))},
      {"strips/b.png", common + "--range 0,0,88,88 " + Quote(Path("b.png"))},
  };
  for (const auto& [output, args] : singles) {
    ASSERT_EQ(Render(args + " -o " + Quote(Path("single.png"))).Status, 0) << args;
    EXPECT_EQ(ReadFileContents(Path(output)), ReadFileContents(Path("single.png"))) << output;
  }
  // The shared settings and the row's own both took effect.
  EXPECT_EQ(LoadImageFile(Path("set/out/1.png")).Pixel(0, 0), Color32(255, 0, 0));
  EXPECT_NE(ReadFileContents(Path("abs.png")), ReadFileContents(Path("strips/b.png")));
}

// A manifest as a spreadsheet in many locales exports it: semicolons, capitalised headers, one caption cell for all
// four icons that an icon's own cell overrides, an output in a folder that does not exist yet. Each row gives the
// single command's strip.
TEST_F(RenderCli, SpreadsheetManifestsGiveTheSingleCommandsStrips) {
  SavePicture(Path("a.png"), 90, 80, 20);
  ReplaceFileContents(Path("m.csv"),
                      "Picture; Output ;Range;PRIMARY;Primary3;Secondary\r\n"
                      "a.png;new/deep/buy.png;2.5,3,46.5,47;Buy;Now;\u00a79\r\n");
  const TRun run = Render("--manifest " + Quote(Path("m.csv")));
  ASSERT_EQ(run.Status, 0) << run.Err;
  ASSERT_EQ(Render("--range 2.5,3,46.5,47 --primary 1=Buy --primary 2=Buy --primary 3=Now --primary 4=Buy "
                   "--secondary 1=\u00a79 --secondary 2=\u00a79 --secondary 3=\u00a79 --secondary 4=\u00a79 -o " +
                   Quote(Path("single.png")) + " " + Quote(Path("a.png")))
                .Status,
            0);
  EXPECT_EQ(ReadFileContents(Path("new/deep/buy.png")), ReadFileContents(Path("single.png")));
  // A decimal comma is no number: in a semicolon file it gives a range of more than four numbers.
  ReplaceFileContents(Path("m.csv"), "picture;range\na.png;2,5,3,5,46,47\n");
  EXPECT_EQ(Render("--manifest " + Quote(Path("m.csv"))).Status, 2);
}

// Failing rows are named with their line, in row order; the other rows are written.
TEST_F(RenderCli, ManifestRowFailuresComeInRowOrder) {
  Picture("x.png");
  ReplaceFileContents(Path("taken.png"), "the user's own");
  ReplaceFileContents(Path("m.csv"),
                      "picture,output,settings\n"
                      "x.png,first.png,\n"
                      "missing.png,,\n"
                      "x.png,second.png,nowhere.ini\n"
                      "\"x.png\",\"first.png\",\n"
                      "x.png,x.png,\n"
                      "x.png,third.png,\n");
  fs::create_directories(dir_ / "sub");
  fs::copy_file(dir_ / "x.png", dir_ / "sub/taken.jpg");
  ReplaceFileContents(Path("m2.csv"), "picture\nsub/taken.jpg\n");
  TRun run = Shell("cd " + Quote(dir_.string()) + " && " + kRender + " --manifest m.csv");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err,
            "m.csv:3: missing.png: Cannot open file \"missing.png\". No such file or directory\n"
            "m.csv:4: x.png: cannot use settings file nowhere.ini: No such file or directory\n"
            "m.csv:5: x.png: its output first.png is already written for line 2\n"
            "m.csv:6: x.png: its output x.png is the same file as the picture x.png; nothing is written\n");
  EXPECT_TRUE(fs::exists(Path("first.png")));
  EXPECT_TRUE(fs::exists(Path("third.png")));
  EXPECT_FALSE(fs::exists(Path("second.png")));
  EXPECT_EQ(LoadImageFile(Path("x.png")).Width(), 70);

  // From standard input, paths are the working folder's, where a derived output goes; a taken one is kept.
  run = Shell("cd " + Quote(dir_.string()) + " && " + kRender + " --manifest - < m2.csv");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "(standard input):2: sub/taken.jpg: ./taken.png already exists (use --overwrite to replace it)\n");
  EXPECT_EQ(ReadFileContents(Path("taken.png")), "the user's own");
  run = Shell("cd " + Quote(dir_.string()) + " && " + kRender + " --overwrite --manifest - < m2.csv");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(LoadImageFile(Path("taken.png")).Width(), 176);
}

// A manifest or command line that cannot be used stops everything: exit 2, one line naming the line, nothing
// written (row 2 is good in each manifest).
TEST_F(RenderCli, ManifestUsageErrorsWriteNothing) {
  Picture("x.png");
  const std::pair<std::string, std::string> cases[] = {
      {"picture,range\nx.png,\nx.png,\"1,2,3\"\n", "m.csv:3: range takes four numbers L,T,R,B, got '1,2,3'"},
      {"picture,range\nx.png,\nx.png,\"5,0,5,44\"\n", "m.csv:3: range needs R > L and B > T, got '5,0,5,44'"},
      {"picture,output\nx.png,\nx.png\n", "m.csv:3: the row has 1 fields, the header 2"},
      {"picture,colour\nx.png,red\n",
       "m.csv:1: unknown column 'colour' (the columns are picture, output, range, primary, "
       "primary1 to primary4, secondary, secondary1 to secondary4, settings, scale, background, smooth and "
       "svg-width)"},
      {"picture,primary1\nx.png,\nx.png,\"open\n", "m.csv:3: a quoted field is not closed"},
      {"picture,primary1\nx.png,\nx.png,caf\xE9\n", "m.csv:3: the manifest is not UTF-8 text"},
  };
  for (const auto& [manifest, message] : cases) {
    ReplaceFileContents(Path("m.csv"), manifest);
    const TRun run = Shell("cd " + Quote(dir_.string()) + " && " + kRender + " --output-dir out --manifest m.csv");
    EXPECT_EQ(run.Status, 2) << manifest;
    EXPECT_EQ(run.Err, "brenvale-render: " + message + " (see brenvale-render --help)\n");
    EXPECT_FALSE(fs::exists(dir_ / "out")) << manifest;
  }
  ReplaceFileContents(Path("m.csv"), "picture\nx.png\n");
  const std::pair<std::string, std::string> commands[] = {
      {"--manifest m.csv x.png", "--manifest takes no picture arguments: its rows name the pictures"},
      {"--manifest m.csv -o o.png",
       "--manifest does not mix with -o: give rows an output column, or use "
       "--output-dir DIR"},
      {"--manifest m.csv --secondary 1=x",
       "--manifest does not mix with --primary or --secondary: give rows caption columns"},
      {"--manifest missing.csv", "cannot read manifest missing.csv: No such file or directory"},
      {"--manifest .", "cannot read manifest .: Is a directory"},
      {"--manifest /dev/zero", "cannot read manifest /dev/zero: it is larger than 64 MiB"},
  };
  for (const auto& [args, message] : commands) {
    const TRun run = Shell("cd " + Quote(dir_.string()) + " && timeout 60 " + kRender + " " + args);
    EXPECT_EQ(run.Status, 2) << args;
    EXPECT_EQ(run.Err, "brenvale-render: " + message + " (see brenvale-render --help)\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.png.png"));
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

// A manifest from a pipe (process substitution, a FIFO, standard input, a /dev/fd entry) has no folder of its
// own: its relative paths are the working folder's. One read from its file keeps its folder's.
TEST_F(RenderCli, ManifestFromAPipeTakesPathsFromTheWorkingFolder) {
  Picture("x.png");
  fs::create_directory(dir_ / "sub");
  ReplaceFileContents(Path("sub/m.csv"), "picture,output\nx.png,out.png\n");
  ASSERT_EQ(::mkfifo(Path("sub/m.fifo").c_str(), 0600), 0);
  const std::string cd = "cd " + Quote(dir_.string()) + " && ";
  const std::string ways[] = {
      "bash -c " + Quote(kRender + " --manifest <(cat sub/m.csv)"),
      "{ cat sub/m.csv >sub/m.fifo & } ; timeout 60 " + kRender + " --manifest sub/m.fifo",
      "cat sub/m.csv | " + kRender + " --manifest -",
      kRender + " --manifest /dev/stdin <sub/m.csv",
  };
  for (const std::string& way : ways) {
    fs::remove(Path("out.png"));
    const TRun run = Shell(cd + way);
    EXPECT_EQ(run.Status, 0) << way << ": " << run.Err;
    EXPECT_EQ(LoadImageFile(Path("out.png")).Width(), 176) << way;
  }
  const TRun file = Shell(cd + kRender + " --manifest sub/m.csv");
  EXPECT_EQ(file.Status, 1);
  EXPECT_EQ(file.Err, "sub/m.csv:2: x.png: Cannot open file \"sub/x.png\". No such file or directory\n");
}

// Text is bounded as the window bounds it: a caption of more than 32767 UTF-16 units is a usage error on the
// command line and a manifest error in a cell; a row with more fields than its header stops at its first extra
// one; nothing is written, and a message quotes at most 200 code points of a cell.
TEST_F(RenderCli, CaptionAndCellBoundsStopTheRun) {
  Picture("x.png");
  const std::string over(32768, 'x');
  ReplaceFileContents(Path("caption.csv"), "picture,primary1\nx.png,ok\nx.png," + std::string(40000, 'y') + "\n");
  ReplaceFileContents(Path("commas.csv"), "picture,output\nx.png,a.png\n" + std::string(1 << 20, ',') + "\n");
  ReplaceFileContents(Path("range.csv"), "picture,range\nx.png,\"" + std::string(300, '9') + "\"\n");
  const std::pair<std::string, std::string> cases[] = {
      {"--primary 2=" + over + " -o out/o.png x.png",
       "--primary 2: caption too long (32768 characters, at most 32767)"},
      {"--secondary=4=" + over + " -o out/o.png x.png",
       "--secondary 4: caption too long (32768 characters, at most 32767)"},
      {"--output-dir out --manifest caption.csv", "caption.csv:3: caption too long (40000 characters, at most 32767)"},
      {"--output-dir out --manifest commas.csv", "commas.csv:3: the row has 3 fields or more, the header 2"},
      {"--output-dir out --manifest range.csv",
       "range.csv:2: range takes four numbers L,T,R,B, got '" + std::string(200, '9') + "...'"},
  };
  for (const auto& [args, message] : cases) {
    const TRun run = Shell("cd " + Quote(dir_.string()) + " && " + kRender + " " + args);
    EXPECT_EQ(run.Status, 2) << message;
    EXPECT_EQ(run.Err, "brenvale-render: " + message + " (see brenvale-render --help)\n");
    EXPECT_FALSE(fs::exists(dir_ / "out")) << message;
  }
  // At the limit, the caption is drawn.
  const TRun limit =
      Render("--primary 1=" + std::string(32767, 'x') + " -o " + Quote(Path("limit.png")) + " " + Quote(Path("x.png")));
  EXPECT_EQ(limit.Status, 0) << limit.Err;
  EXPECT_EQ(LoadImageFile(Path("limit.png")).Width(), 176);
}

// --settings - reads the settings from standard input as cat does; standard input is read once, so it does not
// mix with the picture - or --manifest -, under any of its names.
TEST_F(RenderCli, SettingsFromStandardInput) {
  const std::string picture = Picture("x.png");
  ReplaceFileContents(Path("s.ini"), "[frames]\nvisible=0\n[graphics]\nicon1_hue=40\n");
  ReplaceFileContents(Path("m.csv"), "picture\nx.png\n");
  ASSERT_EQ(
      Render("--settings " + Quote(Path("s.ini")) + " -o " + Quote(Path("file.png")) + " " + Quote(picture)).Status, 0);
  const TRun piped = Shell("cat " + Quote(Path("s.ini")) + " | " + kRender + " --settings - -o " +
                           Quote(Path("piped.png")) + " " + Quote(picture));
  ASSERT_EQ(piped.Status, 0) << piped.Err;
  EXPECT_EQ(ReadFileContents(Path("piped.png")), ReadFileContents(Path("file.png")));

  const std::pair<std::string, std::string> twice[] = {
      {"cat x.png | " + kRender + " --settings - -o o.png -",
       "standard input (-) can be read only once: --settings - does not mix with the picture -"},
      {kRender + " --settings - --manifest - <m.csv",
       "standard input (-) can be read only once: --settings - does not mix with --manifest -"},
      {"cat x.png | " + kRender + " --settings /dev/stdin -o o.png -",
       "standard input can be read only once: --settings /dev/stdin is standard input, as the picture - is"},
      {"cat m.csv | " + kRender + " --settings /proc/self/fd/0 --manifest -",
       "standard input can be read only once: --settings /proc/self/fd/0 is standard input, as --manifest - is"},
  };
  for (const auto& [command, message] : twice) {
    const TRun run = Shell("cd " + Quote(dir_.string()) + " && " + command);
    EXPECT_EQ(run.Status, 2) << command;
    EXPECT_EQ(run.Err, "brenvale-render: " + message + " (see brenvale-render --help)\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
  EXPECT_FALSE(fs::exists(dir_ / "x.png.png"));
}

// An output is looked at again when it is written: two names that the plan could not tell are one file (here a
// link to a file that does not exist yet; on a file system that ignores case, two spellings of one name) are one
// output then. Whichever row writes it first keeps it, and the other is "already written", every time.
TEST_F(RenderCli, AnOutputIsKnownAgainWhenItIsWritten) {
  Picture("x.png");
  ReplaceFileContents(Path("m.csv"), "picture,output\nx.png,new.png\nx.png,link.png\n");
  for (int round = 0; round < 8; ++round) {
    fs::remove(Path("new.png"));
    fs::remove(Path("link.png"));
    fs::create_symlink("new.png", dir_ / "link.png");
    const TRun run = Shell("cd " + Quote(dir_.string()) + " && " + kRender + " --manifest m.csv");
    EXPECT_EQ(run.Status, 1) << run.Err;
    const bool first = run.Err == "m.csv:3: x.png: its output link.png is already written for line 2\n";
    const bool second = run.Err == "m.csv:2: x.png: its output new.png is already written for line 3\n";
    EXPECT_TRUE(first || second) << run.Err;
    EXPECT_EQ(LoadImageFile(Path("new.png")).Width(), 176);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// --verbose names each caption text its box cuts off, after the strip's row and in row order, and changes no byte
// of any strip.
TEST_F(RenderCli, VerboseNamesTheCutCaptionsAndWritesTheSameStrips) {
  Picture("x.png");
  // The secondary box is 6 pixels high: capitals reach below it, and "Hi" is narrow enough for its 40 pixels.
  ReplaceFileContents(Path("s.ini"), "[caption_secondary]\nwidth=40\nheight=6\n");
  ReplaceFileContents(Path("m.csv"),
                      "picture,output,primary1,primary2,primary3,primary4,secondary2\n"
                      "x.png,cut.png,Ausschneiden,Ausschneiden,Ausschneiden,Ausschneiden,Hi\n"
                      "x.png,fits.png,OK,OK,,,\n"
                      "missing.png,gone.png,Ausschneiden,,,,\n"
                      "x.png,quoted.png,\"Tell \"\"A\"\"\tnow at last\",,,,\n");
  const std::string command = "cd " + Quote(dir_.string()) + " && " + kRender + " --settings s.ini --manifest m.csv";
  ASSERT_EQ(Shell(command).Status, 1);
  const std::map<std::string, std::string> quiet = {{"cut.png", ReadFileContents(Path("cut.png"))},
                                                    {"fits.png", ReadFileContents(Path("fits.png"))},
                                                    {"quoted.png", ReadFileContents(Path("quoted.png"))}};
  const TRun run = Shell(command + " --verbose");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err,
            "m.csv:2: x.png: the primary caption \"Ausschneiden\" of icons 1, 2, 3 and 4 is cut off at the right edge "
            "of its box\n"
            "m.csv:2: x.png: the secondary caption \"Hi\" of icon 2 is cut off at the bottom edge of its box\n"
            "m.csv:4: missing.png: Cannot open file \"missing.png\". No such file or directory\n"
            "m.csv:5: x.png: the primary caption \"Tell \"A\"\\u{9}now at last\" of icon 1 is cut off at the right "
            "edge of its box\n");
  for (const auto& [name, bytes] : quiet) EXPECT_EQ(ReadFileContents(Path(name)), bytes) << name;
  EXPECT_TRUE(ParseRenderArguments({"--verbose", "-o", "a.png", "p.png"}).Verbose);
  EXPECT_EQ(Render("--verbose=1 -o a.png p.png").Status, 2);
}

// Finding the cuts of huge captions (700 points at level 4 in 2048-pixel boxes) costs no more memory than drawing
// them.
TEST_F(RenderCli, VerboseOverHugeCaptionsStaysWithinMemory) {
  ReplaceFileContents(Path("huge.ini"),
                      "[caption_primary]\nfontheight=700\naa_level=4\nleft=-40\ntop=-300\nwidth=2048\nheight=2048\n"
                      "[caption_secondary]\nfontheight=700\naa_level=4\nwidth=4\nheight=6\n");
  const std::string picture = Picture("p.png");
  const TRun run = Render("--verbose --settings " + Quote(Path("huge.ini")) +
                          " --primary 1=Hello --primary 2=Brenvale --secondary 1=ab -o " + Quote(Path("out.png")) +
                          " " + Quote(picture));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("primary caption \"Brenvale\" of icon 2 is cut off at the right edge of its box"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("secondary caption \"ab\" of icon 1 is cut off at the right and bottom edges"),
            std::string::npos)
      << run.Err;
  EXPECT_LT(PeakChildBytes(), 300LL << 20);
}

}  // namespace
