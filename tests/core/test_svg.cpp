// SVG pictures: recognised by their content, sized by the size rules, drawn by the helper exactly as rsvg-convert
// draws them, drawn again at each strip scale, read as untrusted input, and ended when they cost too much.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "SvgTestSupport.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"
#include "codec/SvgPicture.h"
#include "raster/BaseIcon.h"
#include "test_imageloader_support.h"

namespace {

using svgtest::Bytes;
using svgtest::Gzip;
using svgtest::kHelper;
using svgtest::LoadOptions;
using TBytes = std::vector<std::uint8_t>;

// The root element is left open: whoever uses this adds the content and, where the document is to
// be well formed, the closing tag.
const std::string kSvgOpen = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)svg";
// A red square on a quarter of a 16x16 canvas, which opens at 48x48 by default. It is built from
// kSvgOpen, so it has to stay below it: strings like these are initialised in the order they stand
// in the file.
const std::string kSmall = kSvgOpen + R"svg(<rect width="8" height="8" fill="red"/></svg>)svg";

// A 1x1 opaque PNG of one colour.
TBytes OnePixelPng(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  // Only the samples are set here, so the picture's size and colour type are the fixture's own
  // defaults; EmbeddedPng sets them itself.
  imgtest::TPngFixture png;
  png.Samples = {r, g, b};
  return imgtest::MakePng(png);
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits. A lone last
// byte of 0xFF gives v = 0xFF0000, so the digits 63 and 48 and then two signs of padding: "/w==".
// Empty data gives an empty string.
std::string Base64(const TBytes& data) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // The last group may be short: a missing byte counts as zero, and the bounds are checked
    // before the data is read.
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                            (i + 2 < data.size() ? data[i + 2] : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < data.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < data.size() ? digits[v & 63] : '=';
  }
  return out;
}

// A 2x2 PNG of four colours, one of them half transparent.
std::string EmbeddedPng() {
  // Four samples to a pixel, row by row: red, then green with alpha 128 of 255, then blue and
  // yellow, both opaque.
  imgtest::TPngFixture png;
  png.Width = 2;
  png.Height = 2;
  png.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  png.Samples = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 0, 255};
  return "data:image/png;base64," + Base64(imgtest::MakePng(png));
}

// Icons as designers draw them: gradients, strokes, group opacity, a clip, a transform, an embedded picture, text.
std::vector<std::pair<std::string, std::string>> Drawings() {
  // The order matters: DrawsEveryScaleFromTheVector takes the first drawing by its position and
  // counts on it opening at 48x48 (16 x 3), so a new drawing belongs at the end.
  return {
      {"gradients and strokes",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#3465a4"/>
  <stop offset="1" stop-color="#fce94f" stop-opacity="0.4"/></linearGradient>
  <radialGradient id="r"><stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#000" stop-opacity="0"/>
  </radialGradient><clipPath id="c"><circle cx="8" cy="8" r="6.5"/></clipPath></defs>
  <rect x="0.5" y="0.5" width="15" height="15" rx="3" fill="url(#g)" stroke="#204a87"/>
  <g opacity="0.6" clip-path="url(#c)" transform="rotate(20 8 8)"><rect x="2" y="5" width="12" height="3" fill="url(#r)"/>
  <path d="M2 13 L8 3 L14 13 Z" fill="none" stroke="#cc0000" stroke-width="1.3" stroke-linejoin="round"/></g>
</svg>)svg"},
      {"embedded picture and text",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="20" height="12">
  <image x="1" y="1" width="10" height="10" xlink:href=")svg" +
           EmbeddedPng() + R"svg("/>
  <text x="11" y="10" font-family="DejaVu Sans" font-size="9" fill="#2e3436">Ab</text>
</svg>)svg"},
      {"viewBox only, not square",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-2 -1 30 17" preserveAspectRatio="xMinYMax meet">
  <ellipse cx="13" cy="7.5" rx="12" ry="6" fill="#73d216" fill-opacity="0.75" stroke="#4e9a06"/></svg>)svg"},
  };
}

// ---- recognition ---------------------------------------------------------------------------------

struct TDetectCase {
  std::string Name;
  TBytes Data;
  TImageKind Kind;
};

class SvgDetection : public testing::TestWithParam<TDetectCase> {};

TEST_P(SvgDetection, GoesByTheRootElement) {
  const TDetectCase& c = GetParam();
  // The detector is given bytes and no file name, so the answer can rest on the content alone.
  EXPECT_EQ(DetectImageKind(c.Data.data(), c.Data.size()), c.Kind);
}

const std::string kDoctype =
    R"svg(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)svg";

// The two long comments lie on either side of the 64 KiB (65536 bytes) searched for the root: with
// 60000 dots it starts at byte 60007 and is found, with 70000 at byte 70007 and is not. Plain text
// and gzip data follow the same rules, but a single layer of gzip is unpacked, so gzip inside gzip
// stays unknown.
std::vector<TDetectCase> DetectCases() {
  // In the internal subset, "]>" stands inside a quoted entity value, a comment and a processing
  // instruction; none of these may end the DOCTYPE, or the search would go on in the middle of it
  // and miss the root. The root there also takes its namespace from an entity.
  return {
      TDetectCase{"Plain", Bytes(kSmall), TImageKind::Svg},
      TDetectCase{"WithDeclaration", Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kSmall), TImageKind::Svg},
      TDetectCase{"WithDoctype", Bytes("<?xml version=\"1.0\"?>\n" + kDoctype + "\n" + kSmall), TImageKind::Svg},
      TDetectCase{"WithInternalSubset",
                  Bytes("<!DOCTYPE svg [ <!ENTITY ns \"http://www.w3.org/2000/svg\"> <!ENTITY gt \"]>\"> "
                        "<!-- ]> --> <?pi ]>?> ]>\n<svg xmlns=\"&ns;\"/>"),
                  TImageKind::Svg},
      TDetectCase{"WithByteOrderMarkCommentsAndWhitespace",
                  Bytes("\xEF\xBB\xBF \r\n\t<!-- drawn by hand <svg -->\n<?xml-stylesheet href=\"a.css\"?>" + kSmall),
                  TImageKind::Svg},
      TDetectCase{"PrefixedRoot", Bytes(R"svg(<svg:svg xmlns:svg="http://www.w3.org/2000/svg"/>)svg"), TImageKind::Svg},
      TDetectCase{"Gzip", Gzip("<?xml version=\"1.0\"?>" + kSmall), TImageKind::Svg},
      TDetectCase{"RootAfterALongComment", Bytes("<!--" + std::string(60000, '.') + "-->" + kSmall), TImageKind::Svg},
      TDetectCase{"HtmlWithAnInlineSvg", Bytes("<!DOCTYPE html>\n<html><body>" + kSmall + "</body></html>"),
                  TImageKind::Unknown},
      TDetectCase{"XhtmlRoot",
                  Bytes(R"svg(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml">)svg" + kSmall),
                  TImageKind::Unknown},
      TDetectCase{"TextBeforeTheRoot", Bytes("icon: " + kSmall), TImageKind::Unknown},
      TDetectCase{"AnotherNameStartingSvg", Bytes("<svgx xmlns=\"http://www.w3.org/2000/svg\"/>"), TImageKind::Unknown},
      TDetectCase{"RootBeyond64KiB", Bytes("<!--" + std::string(70000, '.') + "-->" + kSmall), TImageKind::Unknown},
      TDetectCase{"UnclosedComment", Bytes("<!-- " + kSmall), TImageKind::Unknown},
      TDetectCase{"TwoDoctypes", Bytes(kDoctype + kDoctype + kSmall), TImageKind::Unknown},
      TDetectCase{"GzipOfText", Gzip("hello, this is no picture\n"), TImageKind::Unknown},
      TDetectCase{"GzipOfHtml", Gzip("<html><body>" + kSmall + "</body></html>"), TImageKind::Unknown},
      TDetectCase{"GzipOfGzip",
                  Gzip(std::string(reinterpret_cast<const char*>(Gzip(kSmall).data()), Gzip(kSmall).size())),
                  TImageKind::Unknown}};
}

INSTANTIATE_TEST_SUITE_P(Content, SvgDetection, testing::ValuesIn(DetectCases()), TCaseName());

TEST(SvgFiles, AreReadByContentWhateverTheirName) {
  TTempDir dir;
  // An SVG under a PNG's name: if the name had a say, this load would go to the wrong decoder. The
  // same file is loaded again below through LoadImageFile.
  const TPicture svg = LoadPicture(dir.Write("icon.png", Bytes(kSmall)), LoadOptions());
  ASSERT_TRUE(svg.Vector);
  // 16 is brought to at least 44 by the smallest whole multiple: 2 gives 32, 3 gives 48.
  EXPECT_EQ(svg.Size(), (TSize{48, 48}));
  EXPECT_EQ(svg.Transparency.Rule, TTransparency::Alpha);
  const TPicture svgz = LoadPicture(dir.Write("icon.svgz", Gzip(kSmall)), LoadOptions());
  EXPECT_EQ(svgz.Straight, svg.Straight);
  EXPECT_EQ(svgz.Vector->Xml, kSmall);  // the document holds the plain text

  // From a pipe and from memory alike, and on black as the classic rules put an alpha picture.
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing waits until someone opens it for reading, so the writer needs a
  // thread of its own while this one loads. A pipe can't be rewound either, so the loader has to
  // manage with one pass over the bytes.
  std::thread writer([&] { WriteFile(fifo, kSmall); });
  EXPECT_EQ(LoadPicture(fifo, LoadOptions()).Straight, svg.Straight);
  writer.join();
  const TBytes bytes = Bytes(kSmall);
  EXPECT_EQ(LoadImageFile(dir / "icon.png", LoadOptions()), PictureOnBackground(svg, {}));
  EXPECT_EQ(DecodePicture(bytes.data(), bytes.size(), LoadOptions()).Straight, svg.Straight);

  try {
    // The page holds a valid SVG further in, yet its root is html, so it must be refused as an
    // unknown format and not as a damaged SVG. If the load went through, FAIL would record it and
    // leave the test.
    LoadPicture(dir.Write("page.svg", Bytes("<!DOCTYPE html><html><body>" + kSmall)), LoadOptions());
    FAIL() << "an HTML page loaded";
  } catch (const EUnknownImageFormat& e) {
    EXPECT_STREQ(e.what(), "Unknown image file format.");
  }
}

// ---- size ------------------------------------------------------------------------------------------

struct TSizeCase {
  std::string Name;
  std::string Root;  // the attributes of the root element
  int Width;         // chosen; 0: the default size
  TSize Expected;
};

class SvgSize : public testing::TestWithParam<TSizeCase> {};

TEST_P(SvgSize, FollowsTheSizeRules) {
  const TSizeCase& c = GetParam();
  const TBytes svg =
      Bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" " + c.Root + "><rect width=\"9\" height=\"9\"/></svg>");
  // The rectangle inside the document is 9x9 in each case, so a size taken from the content by
  // mistake would show up as a square where the root's attributes ask for another shape.
  const TImageHeader header = ReadImageHeader(svg.data(), svg.size(), LoadOptions(c.Width));
  EXPECT_EQ(header.Kind, TImageKind::Svg);
  EXPECT_EQ(header.Size, c.Expected);
}

// Some sizes worked out: 10.5x7.3 is rounded up to 11x8 first and then taken 4 times, 44x32. 12pt
// by 24pt is 16x32 pixels, doubled to 32x64. A side in percent takes the viewBox's side whole, so
// 50% of 100 still counts as 100. A width of 32 with a 16:8 viewBox gives 32x16, doubled to 64x32.
// A chosen width of 33 at 16:8 needs a height of 16.5, so 17.
INSTANTIATE_TEST_SUITE_P(
    Rules, SvgSize,
    testing::Values(
        // The default: the natural size rounded up, brought to at least 44 by the smallest whole multiple.
        TSizeCase{"IconOf16OpensAt48", R"svg(width="16" height="16")svg", 0, {48, 48}},
        TSizeCase{"WideIconKeepsItsShape", R"svg(width="16" height="8")svg", 0, {48, 24}},
        TSizeCase{"FractionsRoundUpFirst", R"svg(width="10.5" height="7.3")svg", 0, {44, 32}},
        TSizeCase{"LargerSideOf44Stays", R"svg(width="44" height="10")svg", 0, {44, 10}},
        TSizeCase{"LargerSideJustBelow44", R"svg(width="43.2" height="20")svg", 0, {44, 20}},
        TSizeCase{"LargeStays", R"svg(width="300" height="200")svg", 0, {300, 200}},
        TSizeCase{"PointsAt96Dpi", R"svg(width="12pt" height="24pt")svg", 0, {32, 64}},
        TSizeCase{"Inches", R"svg(width="1in" height="0.5in")svg", 0, {96, 48}},
        TSizeCase{"ViewBoxGivesBothSides", R"svg(viewBox="0 0 24 12")svg", 0, {48, 24}},
        TSizeCase{
            "PercentSidesFromTheViewBox", R"svg(width="100%" height="50%" viewBox="5 5 50 100")svg", 0, {50, 100}},
        TSizeCase{"MissingSideInTheViewBoxProportion", R"svg(width="32" viewBox="0 0 16 8")svg", 0, {64, 32}},
        TSizeCase{
            "PercentSideInTheViewBoxProportion", R"svg(width="50%" height="30" viewBox="0 0 20 10")svg", 0, {60, 30}},
        // A chosen width: the height in proportion, rounded up.
        TSizeCase{"ChosenWidth", R"svg(width="16" height="8")svg", 100, {100, 50}},
        TSizeCase{"ChosenWidthRoundsTheHeightUp", R"svg(width="16" height="8")svg", 33, {33, 17}},
        TSizeCase{"ChosenWidthBelow44IsKept", R"svg(width="16" height="16")svg", 20, {20, 20}},
        TSizeCase{"ChosenWidthOfAViewBox", R"svg(viewBox="0 0 30 17")svg", 60, {60, 34}},
        TSizeCase{"ChosenWidthOfADocumentWithoutSize", R"svg(width="100%")svg", 36, {36, 36}}),
    TCaseName());

TEST(SvgSize, IsChosenForADocumentThatGivesNone) {
  TTempDir dir;
  // No viewBox and a side in percent: only what is drawn (a 9x9 rect) has a size, which is no size to open at.
  const std::string file = dir.Write("nosize.svg", Bytes(R"svg(<svg xmlns="http://www.w3.org/2000/svg" height="100%">
  <rect width="9" height="6" fill="#c00"/></svg>)svg"));
  // Declared outside the try because the exception hands over the parsed document: the shared
  // pointer keeps it alive after the exception is gone, so that it can be drawn without reading
  // the file again.
  std::shared_ptr<const TSvgDocument> document;
  try {
    LoadPicture(file, LoadOptions());
    FAIL() << "opened without a size";
  } catch (const ESvgNoSize& e) {
    EXPECT_STREQ(e.what(), "The SVG file gives no size.");
    document = e.Document;
  }
  ASSERT_TRUE(document);
  // The window asks for a width and draws the document it was handed; the renderer's --svg-width does the same.
  const TPicture picture = DrawSvgPicture(document, 27, svgtest::DrawOptions());
  // The proportion comes from what is drawn, the 9x6 rectangle: 27 x 6 / 9 = 18.
  EXPECT_EQ(picture.Size(), (TSize{27, 18}));
  // Only this comparison needs the tool; the rest of the test still runs where it is not
  // installed.
  if (svgtest::HaveRsvgConvert()) {
    EXPECT_EQ(picture.Straight, svgtest::RsvgConvert(dir, file, 27, 18));
  }
  EXPECT_EQ(LoadPicture(file, LoadOptions(27)).Straight, picture.Straight);

  // A side of zero counts as no size. Choosing a width doesn't help here, since a root of zero
  // width gives no proportion to work out the height from, so the second call must fail as well.
  for (const char* root : {R"svg(width="0" height="16")svg", R"svg(viewBox="0 0 0 10")svg"}) {
    const TBytes svg = Bytes(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + root + "/>");
    EXPECT_THROW(DecodePicture(svg.data(), svg.size(), LoadOptions()), ESvgNoSize) << root;
    EXPECT_THROW(DecodePicture(svg.data(), svg.size(), LoadOptions(40)), EImageError) << root;
  }
}

// ---- drawing ---------------------------------------------------------------------------------------

class SvgDrawing : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so the tests below can call RsvgConvert
    // without asking first.
    if (!svgtest::HaveRsvgConvert()) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  }
  TTempDir dir_;
};

TEST_F(SvgDrawing, EqualsRsvgConvertAtTheDefaultAndAChosenSize) {
  for (const auto& [name, svg] : Drawings()) {
    SCOPED_TRACE(name);
    const std::string file = dir_.Write("drawing.svg", Bytes(svg));
    // 0 stands for the default size; 64 and 23 are chosen widths, above and below the 44 that the
    // default size is brought to.
    for (const int width : {0, 64, 23}) {
      SCOPED_TRACE(width);
      const TPicture picture = LoadPicture(file, LoadOptions(width));
      // The tool is asked for the size the loader arrived at, so this compares pixels only; the
      // size itself is checked by the SvgSize cases.
      EXPECT_EQ(picture.Straight, svgtest::RsvgConvert(dir_, file, picture.Size().cx, picture.Size().cy));
    }
  }
}

TEST_F(SvgDrawing, DrawsEveryScaleFromTheVector) {
  const std::string file = dir_.Write("drawing.svg", Bytes(Drawings().front().second));
  const TPicture picture = LoadPicture(file, LoadOptions());  // 48x48
  const TSize size = picture.Size();
  for (const TFloatRect& range :
       {TFloatRect{0, 0, 44, 44}, TFloatRect{3.3f, 2.7f, 40.1f, 47.9f}, TFloatRect{-10, 20.5f, 30, 60}}) {
    for (const TCutStyle style : {TCutStyle{}, TCutStyle{1, {TBackgroundKind::Transparent, 0}, true},
                                  TCutStyle{1, {TBackgroundKind::Color, 0xFFFFFF}, false}}) {
      // One load makes the icons of all these scales, and they come back in this order: Icon(i)
      // belongs to scales[i].
      std::vector<int> scales = {1, 2, 3, 4};
      TBaseIconOptions options;
      options.Scales = scales;
      options.Style = style;
      options.Svg.Draw = svgtest::DrawOptions();
      const TBaseIconLoad load = LoadBaseIcon(file, range, options);
      EXPECT_EQ(load.PictureSize, size);
      for (std::size_t i = 0; i < scales.size(); ++i) {
        const int k = scales[i];
        SCOPED_TRACE("scale " + std::to_string(k) + " of " + std::to_string(range.Left) + "," +
                     std::to_string(range.Top));
        // librsvg's drawing at k times the size, cut at Trunc(k x range) with D = 44k.
        const TBitmap32 drawn = svgtest::RsvgConvert(dir_, file, k * size.cx, k * size.cy);
        // The style given to the loader keeps its own scale; for the expected icon and the
        // window's cut, a copy is set to k.
        TCutStyle scaled = style;
        scaled.Scale = k;
        // The expected icon is made by hand from the tool's drawing. The transparency rule is set
        // before the first row goes in, the rows go in from top to bottom, and Take collects the
        // icon after the last one.
        TBaseIconCutter cutter(drawn.Width(), drawn.Height(), ScaledRange(range, k), scaled);
        cutter.SetTransparency({TTransparency::Alpha, 0});
        for (int y = 0; y < drawn.Height(); ++y) cutter.AddRow(y, drawn.ScanLine(y));
        const TBitmap32 expected = cutter.Take();
        EXPECT_EQ(load.Icon(i), expected);                                                        // the renderer's way
        EXPECT_EQ(CutPictureBaseIcon(picture, range, scaled, svgtest::DrawOptions()), expected);  // the window's
      }
    }
  }
  // Trunc(k x range) is taken in double from the 32-bit floats: 0.33333334f x 3 is just above 1.
  EXPECT_EQ(ScaledRange({0.33333334f, 0, 14.999999f, 1}, 3), (TWholeRange{1, 0, 44, 3}));
}

TEST_F(SvgDrawing, CutsALargeDrawingFromItsRegionAsFromTheWhole) {
  // Beyond the whole drawing's size (lowered here from 16 megapixels) only the range's region is drawn, in bands of
  // whole rows; fills, strokes and dashes come out as in the whole drawing.
  const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect width="300" height="200" fill="#5c3566"/><rect x="140" y="160" width="30" height="20" fill="#ad7fa8" opacity="0.5"/>
  <circle cx="160" cy="180" r="40" fill="none" stroke="#fce94f" stroke-width="3" stroke-dasharray="5 2"/></svg>)svg";
  const std::string file = dir_.Write("large.svg", Bytes(svg));
  const TFloatRect range{1010.5f, 1150.25f, 1100, 1240.75f};
  TBaseIconOptions options;
  options.Scales = {1, 2};
  options.Style.Smooth = true;
  // This replaces the drawing options as a whole, so the two lowered limits have to be set after
  // it. A width of 2100 makes the 300x200 drawing 2100x1400.
  options.Svg = {2100, svgtest::DrawOptions()};
  // 1 << 20 is 1048576 pixels. The drawing has 2940000 at scale 1 and four times that at scale 2,
  // so both are beyond it.
  options.Svg.Draw.WholeDrawingPixels = 1 << 20;
  // 1 << 14 is 16384 pixels, room for 7 whole rows of 2100 pixels (14700) but not for 8 (16800),
  // so the picture takes many bands and a fault where two of them meet would show.
  options.Svg.Draw.BandPixels = 1 << 14;
  const TBaseIconLoad load = LoadBaseIcon(file, range, options);
  // The lambda is called on the spot to add the same lowered limits to a copy of the options, so
  // that the window's way is tested under the same conditions as the renderer's.
  const TPicture picture = LoadPicture(file, [&] {
    TLoadOptions o = LoadOptions(2100);
    o.Svg.Draw = options.Svg.Draw;
    return o;
  }());
  for (const int k : {1, 2}) {
    const TBitmap32 drawn = svgtest::RsvgConvert(dir_, file, 2100 * k, 1400 * k);
    // The range lies within the pale rectangle (980 to 1190 by 1120 to 1260 at this width) and
    // does not reach the ring, so it is the whole picture that compares the dashed stroke.
    if (k == 1) {
      EXPECT_EQ(picture.Straight, drawn);  // a whole picture drawn in bands
    }
    TCutStyle style = options.Style;
    style.Scale = k;
    TBaseIconCutter cutter(drawn.Width(), drawn.Height(), ScaledRange(range, k), style);
    cutter.SetTransparency({TTransparency::Alpha, 0});
    for (int y = 0; y < drawn.Height(); ++y) cutter.AddRow(y, drawn.ScanLine(y));
    const TBitmap32 expected = cutter.Take();
    // The scales are 1 and 2 in that order, so scale k is found at k - 1.
    EXPECT_EQ(load.Icon(static_cast<std::size_t>(k - 1)), expected) << "scale " << k;
    EXPECT_EQ(CutPictureBaseIcon(picture, range, style, options.Svg.Draw), expected) << "scale " << k;
  }
}

// ---- untrusted input ---------------------------------------------------------------------------------

TEST(SvgUntrusted, NeverOpensAReferencedFile) {
  TTempDir dir;
  // Everything the document refers to is red, so a reference that was followed would show in the
  // pixels as well as in the list of opened files.
  const TBytes png = OnePixelPng(255, 0, 0);
  dir.Write("secret.png", png);
  dir.Write("other.svg", Bytes(kSvgOpen + R"svg(<rect id="shape" width="16" height="16" fill="red"/></svg>)svg"));
  WriteFile(dir / "style.css", "rect { fill: red; }");
  // Each way out of the document is tried once: a style import, a picture by relative name and by
  // file address, an element and a paint from another document, and an XInclude.
  const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
      xmlns:xi="http://www.w3.org/2001/XInclude" width="16" height="16">
  <style>@import url(style.css);</style>
  <image width="8" height="8" xlink:href="secret.png"/>
  <image x="8" width="8" height="8" href="file://)svg" +
                          dir.File("secret.png") + R"svg("/>
  <use y="8" href="other.svg#shape"/>
  <rect x="8" y="8" width="8" height="8" fill="url(other.svg#paint)"/>
  <xi:include href="other.svg"/>
</svg>)svg";
  const std::string file = dir.Write("refs.svg", Bytes(svg));
  // Relative names would resolve against the working folder if anything resolved them.
  const auto before = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back below, before the temporary
  // folder goes away.
  std::filesystem::current_path(dir.Path());
  // Without IN_NONBLOCK the reading loop below would wait for ever once the events are used up;
  // with it, read returns -1 and the loop ends. The watch starts after the referenced files are
  // written, so writing them leaves no trace in the result.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_OPEN | IN_ACCESS), 0);
  TPicture picture;
  EXPECT_NO_THROW(picture = LoadPicture(file, LoadOptions()));
  // External entities are not defined by librsvg's parser: such a document is refused, the file left unread.
  const std::string entities = dir.Write("entities.svg", Bytes(R"svg(<?xml version="1.0"?>
<!DOCTYPE svg [ <!ENTITY a SYSTEM "style.css"> <!ENTITY b SYSTEM "file://)svg" +
                                                               dir.File("style.css") + R"svg("> ]>
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><text y="9">&a;&b;</text></svg>)svg"));
  EXPECT_THROW(LoadPicture(entities, LoadOptions()), EImageError);
  std::filesystem::current_path(before);

  std::set<std::string> touched;
  // Events are read in place through a pointer to inotify_event, so the buffer must be aligned for
  // that type.
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Events about the watched folder itself carry no name and are passed over.
      if (event->len > 0) touched.insert(event->name);
      // Records differ in length: the fixed part is followed by len bytes of name, padding
      // included, and the next record starts after them.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The two documents have to be in the set: that shows the watch was working, and that the
  // absence of the other files means something.
  EXPECT_EQ(touched, (std::set<std::string>{"refs.svg", "entities.svg"}));
  // Every referenced area stays empty.
  EXPECT_EQ(picture.Straight, TBitmap32(48, 48));
}

TEST(SvgUntrusted, RefusesSizesBeyondTheLimitsBeforeDrawing) {
  // A drawing that would take far longer than its time (see SvgHelper below) is refused by its size first.
  const std::string slow = R"svg(<filter id="t"><feTurbulence baseFrequency="0.01" numOctaves="30"/></filter>
  <rect width="100%" height="100%" filter="url(#t)"/></svg>)svg";
  const TBytes huge = Bytes(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="10">)svg" + slow);
  TLoadOptions options = LoadOptions();
  // Should the drawing be started after all, it would soon be stopped for its time, with another
  // message than the one about size expected here.
  options.Svg.Draw.ProcessorSeconds = 0.5;
  try {
    DecodePicture(huge.data(), huge.size(), options);
    FAIL() << "drawn";
  } catch (const EPictureTooLarge& e) {
    EXPECT_NE(std::string(e.what()).find("100000x10"), std::string::npos) << e.what();
  }
  const TBytes wide = Bytes(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)svg" + slow);
  // By default the 20x10 document opens at 60x30, well within these limits. The chosen width of
  // 5000 makes it 5000x2500, so it is the size to be drawn that is checked and not the one in the
  // file.
  options.Limits = {1000, 100000};
  EXPECT_THROW(DecodePicture(wide.data(), wide.size(),
                             [&] {
                               TLoadOptions o = options;
                               o.Svg.Width = 5000;
                               return o;
                             }()),
               EPictureTooLarge);

  // An embedded picture is checked against the limits too: this 2-byte-deep PNG claims 70000x1 pixels.
  TBytes claim = OnePixelPng(0, 0, 0);
  // The width is a big-endian number at byte 16, after the 8-byte signature and the chunk's length
  // and type: 0x00011170 is 65536 + 4464 = 70000. The chunk's check value stays as it was, and the
  // claimed size must still be what is reported.
  claim[16] = 0, claim[17] = 1, claim[18] = 0x11, claim[19] = 0x70;  // IHDR width 70000
  const TBytes embeds = Bytes(kSvgOpen + R"svg(<image width="8" height="8" href="data:image/png;base64,)svg" +
                              Base64(claim) + R"svg("/></svg>)svg");
  try {
    DecodePicture(embeds.data(), embeds.size(), LoadOptions());
    FAIL() << "drawn";
  } catch (const EPictureTooLarge& e) {
    EXPECT_STREQ(e.what(),
                 "The SVG file embeds a picture that is too large (70000x1 pixels); at most 65535 pixels on a side "
                 "and 268435456 pixels in all are supported.");
  }
  // A refusal must leave no helper process behind, neither running nor waiting to be collected.
  EXPECT_TRUE(svgtest::NoChildLeft());
}

// ---- the helper ----------------------------------------------------------------------------------------

const std::string kTurbulence = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1500" height="1500">
  <filter id="t" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.01" numOctaves="30"/></filter>
  <rect width="1500" height="1500" filter="url(#t)"/></svg>)svg";

TEST(SvgHelper, EndsADrawingThatRunsOutOfTimeOrMemory) {
  const TBytes slow = Bytes(kTurbulence);
  TLoadOptions options = LoadOptions();
  // The limit given here is the number the message must quote.
  options.Svg.Draw.ProcessorSeconds = 0.2;
  try {
    DecodePicture(slow.data(), slow.size(), options);
    FAIL() << "drawn";
  } catch (const EImageError& e) {
    EXPECT_STREQ(e.what(), "The SVG drawing took more than 0.2 s of processor time and was stopped.");
  }
  EXPECT_TRUE(svgtest::NoChildLeft());

  // Group opacity makes librsvg draw into a surface of the whole drawing's size: 3000x3000 pixels, 36 MB.
  const TBytes big = Bytes(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="3000">
    <g opacity="0.5"><rect width="3000" height="3000" fill="#000"/></g></svg>)svg");
  // Fresh options, so that the time limit of 0.2 s from the first half can't end this drawing
  // before the memory limit does.
  options = LoadOptions();
  // 24 << 20 is 25165824 bytes, less than the 36000000 that one surface of 3000x3000 pixels takes
  // at 4 bytes each.
  options.Svg.Draw.DataBytes = std::uint64_t{24} << 20;
  try {
    DecodePicture(big.data(), big.size(), options);
    FAIL() << "drawn";
  } catch (const EImageError& e) {
    EXPECT_STREQ(e.what(), "The SVG drawing needed more than 24 MiB of memory and was stopped.");
  }
  EXPECT_TRUE(svgtest::NoChildLeft());
}

TEST(SvgHelper, EndsWhenTheLoadIsCancelled) {
  const TBytes slow = Bytes(kTurbulence);
  TLoadOptions options = LoadOptions();
  // Far longer than the 100 ms until the cancellation, so that the time limit can't be what ends
  // the drawing.
  options.Svg.Draw.ProcessorSeconds = 60;
  const auto start = std::chrono::steady_clock::now();
  // The load asks this again and again while it waits for the helper: the answer is no for the
  // first 100 ms and yes from then on.
  options.Cancelled = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); };
  EXPECT_THROW(DecodePicture(slow.data(), slow.size(), options), ELoadCancelled);
  EXPECT_TRUE(svgtest::NoChildLeft());
}

TEST(SvgHelper, NamesItsPackageWhenMissing) {
  const TBytes svg = Bytes(kSmall);
  TLoadOptions options;
  options.Svg.Draw.Helper = "/nonexistent/brenvale-svg";
  try {
    DecodePicture(svg.data(), svg.size(), options);
    FAIL() << "drawn";
  } catch (const EImageError& e) {
    EXPECT_STREQ(e.what(),
                 "SVG pictures are drawn by the brenvale-svg package, which is not installed (sudo apt install "
                 "brenvale-svg).");
  }
  // With no helper named at all the load must end in an image error too; the wording is left open.
  options.Svg.Draw.Helper.clear();
  EXPECT_THROW(DecodePicture(svg.data(), svg.size(), options), EImageError);
}

struct TDamagedCase {
  std::string Name;
  TBytes Data;
  // Only the beginning is compared, because some messages go on in brackets with details that are
  // not fixed here.
  std::string Message;  // what the message starts with
};

class SvgDamaged : public testing::TestWithParam<TDamagedCase> {};

TEST_P(SvgDamaged, GetsTheDamagedMessageAndChangesNothing) {
  const TDamagedCase& c = GetParam();
  TTempDir dir;
  try {
    LoadPicture(dir.Write("damaged.svg", c.Data), LoadOptions());
    FAIL() << "loaded";
  } catch (const EImageError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, c.Message.size()), c.Message) << e.what();
  }
}

// Letters that do not compress much.
std::string Noise(std::size_t count) {
  // The seed is fixed, so the text is the same on every run. The letter is taken from the upper
  // bits of the state, since the low bits of such a generator repeat after a few steps.
  std::string text;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

TBytes Truncated(TBytes data, std::size_t keep) {
  // The data must be longer than keep, or resize would add zeros instead of cutting. 20000 random
  // letters hold about 4.7 bits each, over 11000 bytes even when compressed, so keeping 5000
  // really cuts the stream.
  data.resize(keep);
  return data;
}

// The gzip data with its check value (the CRC-32 before the length at its end) damaged.
TBytes FlipCheck(TBytes data) {
  // Gzip data ends in 4 bytes of CRC-32 and 4 bytes of length, so the eighth byte from the end is
  // the first of the CRC. The compressed data itself stays whole: only comparing the check value
  // can reveal the damage.
  data[data.size() - 8] ^= 0xFF;
  return data;
}

// In both gzip cases the small drawing comes first and the filler after it, so the start still
// unpacks to an svg root and the file is taken for an SVG. Otherwise it would be refused as an
// unknown format before the damage was noticed.
INSTANTIATE_TEST_SUITE_P(
    Files, SvgDamaged,
    testing::Values(TDamagedCase{"UnclosedElement", Bytes(kSvgOpen + "<rect width=\"8\" height=\"8\"></svg>"),
                                 "The SVG file is damaged or not supported ("},
                    TDamagedCase{"TextEndsInsideTheRoot",
                                 Bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\""),
                                 "The SVG file is damaged or not supported ("},
                    TDamagedCase{"UndefinedEntity", Bytes(kSvgOpen + "<title>&nothing;</title></svg>"),
                                 "The SVG file is damaged or not supported ("},
                    TDamagedCase{"TruncatedSvgz", Truncated(Gzip(kSmall + "<!--" + Noise(20000) + "-->"), 5000),
                                 "The SVG file is truncated."},
                    TDamagedCase{"DamagedSvgz", FlipCheck(Gzip(kSmall + "<!--" + std::string(20000, 'x') + "-->")),
                                 "The SVG file is damaged or not supported (its gzip data is damaged)."}),
    TCaseName());

}  // namespace
