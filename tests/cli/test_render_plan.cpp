// The renderer's pure parts: which output each picture gets, and how a button-set manifest reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "Manifest.h"
#include "OutputPlan.h"
#include "ShownText.h"

namespace {

// A file system of a few names: regular files, a folder, a dangling link, standard output as a pipe.
TFileLook Look(const std::string& path, bool output) {
  // The values are an error number, the file's device and inode, whether it is a regular file,
  // whether it is a folder, and whether the name is taken. Two paths given the same inode stand
  // for one file, which is how the table below gives a file its second name.
  const auto file = [](ino_t inode) { return TFileLook{0, {1, inode}, true, false, true}; };
  // Built once on the first call and only read afterwards, so every case sees the same files.
  // Names left out of it, such as missing.jpg or new/a.png, fall through to the not-found look at
  // the end.
  static const std::map<std::string, TFileLook> files = {
      {"a.jpg", file(1)},
      {"gone.jpg", file(6)},
      {"dir.jpg", file(7)},
      {"./a.png", file(2)},    // the user's own picture beside a.jpg
      {"in/b.png", file(3)},   // a picture of the batch...
      {"out/b.png", file(3)},  // ...and the same file through a linked folder
      {"out/x.png", file(4)},  // a strip of an earlier run
      {"out/y.png", file(4)},  // a second name of it
      {"out/dir.png", {0, {1, 5}, false, true, true}},
      {"out/gone.png", {ENOENT, {}, false, false, true}},  // a dangling link
  };
  // Standard input and standard output get different identities, device 1 inode 8 against device 9
  // inode 9. With one identity for both, the StandardStreams case would look like an output that
  // is its own picture.
  if (path == "-") return output ? TFileLook{0, {9, 9}, false, false, true} : file(8);
  const auto found = files.find(path);
  // The false last flag marks a free name. out/gone.png carries the same ENOENT but a true last
  // flag, and that flag is what separates a dangling link, which counts as taken, from a name
  // nobody uses.
  return found != files.end() ? found->second : TFileLook{ENOENT, {}, false, false, false};
}

// Requests and Expected pair up by position, one plan for each request. Overwrite holds for the
// whole batch.
struct TPlanCase {
  const char* Name;
  std::vector<TOutputRequest> Requests;
  bool Overwrite;
  std::vector<TOutputPlan> Expected;
};

class PlanOutputsTest : public ::testing::TestWithParam<TPlanCase> {};

// Look is passed in as a function, so the planning rules run against the small table above and
// touch no real file. A case can therefore describe links and folders without creating them.
TEST_P(PlanOutputsTest, DecidesEachOutputBeforeAnyPictureIsRead) {
  const TPlanCase& c = GetParam();
  const std::vector<TOutputPlan> plans = PlanOutputs(c.Requests, c.Overwrite, Look);
  // Stops the test here on a mismatch, because the loop below indexes Expected by the position in
  // plans.
  ASSERT_EQ(plans.size(), c.Expected.size());
  for (std::size_t n = 0; n < plans.size(); ++n) {
    EXPECT_EQ(plans[n].Output, c.Expected[n].Output) << n;
    // In these cases a named output may be replaced even without Overwrite, while a derived one
    // may be replaced only with it. The flag is compared for failing plans too, so it does not
    // depend on Failure.
    EXPECT_EQ(plans[n].MayReplace, c.Expected[n].MayReplace) << n;
    EXPECT_EQ(plans[n].Failure, c.Expected[n].Failure) << n;
    // Holds the zero-based positions of earlier requests with the same output: {0} on the second
    // plan means that it collides with the first one.
    EXPECT_EQ(plans[n].EarlierSameOutput, c.Expected[n].EarlierSameOutput) << n;
  }
}

TOutputRequest Derived(const std::string& picture, const std::string& folder) {
  return {picture, "", folder, picture};
}
// Here the output is given and the folder is empty, so the name is taken as it stands. The user
// chose it, which is why an existing out/x.png is no failure.
TOutputRequest Named(const std::string& picture, const std::string& output) {
  return {picture, output, "", picture};
}

// Starts with a space because it is appended to the output path. The cases wrap the path in
// std::string first, since two character arrays cannot be joined with a plus sign.
const char kExists[] = " already exists (use --overwrite to replace it)";
// Both plans of the batch case expect this text: a.jpg's output reaches in/b.png through the
// linked folder, and in/b.png's own derived output lands on itself.
const char kSameAsB[] = "its output out/b.png is the same file as the picture in/b.png; nothing is written";

// A plan that fails still claims its output. In OutputIsAPictureOfTheBatch and
// MissingPictureStillClaimsItsOutput the second plan lists {0} although the first one has a
// Failure, so callers can report the clash as well. A claim on a new name counts like one on an
// existing file: in OneNewNameTwice nothing exists at new/a.png, yet the second request points
// back to the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanOutputsTest,
    ::testing::Values(
        TPlanCase{"DerivedNameIsFree", {Derived("a.jpg", "new/")}, false, {{"new/a.png", false, "", {}}}},
        // a.jpg's strip would replace the user's unrelated a.png.
        TPlanCase{"DerivedNameOverAnUnrelatedFile",
                  {Derived("a.jpg", ".")},
                  false,
                  {{"./a.png", false, std::string("./a.png") + kExists, {}}}},
        TPlanCase{"OverwriteReplacesIt", {Derived("a.jpg", ".")}, true, {{"./a.png", true, "", {}}}},
        TPlanCase{"DanglingLinkAtADerivedNameIsTaken",
                  {Derived("gone.jpg", "out")},
                  false,
                  {{"out/gone.png", false, std::string("out/gone.png") + kExists, {}}}},
        // A folder is nothing to keep from being replaced: the write itself says "Is a directory".
        TPlanCase{"FolderAtADerivedName", {Derived("dir.jpg", "out")}, false, {{"out/dir.png", false, "", {}}}},
        TPlanCase{"NamedOutputIsReplaced", {Named("a.jpg", "out/x.png")}, false, {{"out/x.png", true, "", {}}}},
        // Being one of the pictures outweighs -o and --overwrite alike.
        TPlanCase{"OutputIsAPictureOfTheBatch",
                  {Named("a.jpg", "out/b.png"), Derived("in/b.png", "out")},
                  true,
                  {{"out/b.png", true, kSameAsB, {}}, {"out/b.png", true, kSameAsB, {0}}}},
        TPlanCase{"OneNewNameTwice",
                  {Derived("a.jpg", "new"), Named("in/b.png", "new/a.png")},
                  false,
                  {{"new/a.png", false, "", {}}, {"new/a.png", true, "", {0}}}},
        TPlanCase{"TwoNamesOfOneExistingOutput",
                  {Named("a.jpg", "out/x.png"), Named("in/b.png", "out/y.png")},
                  false,
                  {{"out/x.png", true, "", {}}, {"out/y.png", true, "", {0}}}},
        TPlanCase{"MissingPictureStillClaimsItsOutput",
                  {Derived("missing.jpg", "out"), Derived("a/missing.gif", "out")},
                  false,
                  {{"out/missing.png", false, "Cannot open file \"missing.jpg\". No such file or directory", {}},
                   {"out/missing.png", false, "Cannot open file \"a/missing.gif\". No such file or directory", {0}}}},
        TPlanCase{"StandardStreams", {Named("-", "-")}, false, {{"-", true, "", {}}}}),
    [](const auto& param) { return std::string(param.param.Name); });

// What a manifest reads as: its rows, or the line and reason of its first fault.
struct TManifestCase {
  // Becomes part of the test's name, so it must be unique within its suite and made of letters and
  // digits.
  const char* Name;
  // A std::string rather than a C string, because the NulByte case needs a zero byte in the middle
  // of the text.
  std::string Text;
  // Left empty in cases that expect an error, where the rows are not compared.
  std::vector<TManifestRow> Rows;
  std::size_t ErrorLine = 0;  // 0: no error
  std::string Reason = {};    // a part of the error's reason
};

class ParseManifestTest : public ::testing::TestWithParam<TManifestCase> {};

// A case takes one of two paths: with an ErrorLine the parser must throw a TManifestError, and
// without one each field of each row must match. An exception in the second path is not caught
// here, so the framework reports it as a failure of that case.
TEST_P(ParseManifestTest, ReadsRowsOrNamesTheLine) {
  const TManifestCase& c = GetParam();
  if (c.ErrorLine != 0) {
    try {
      ParseManifest(c.Text);
      // Reached only when ParseManifest returns normally. It ends the test at once, so a missing
      // exception cannot pass unnoticed.
      FAIL() << "no error";
    } catch (const TManifestError& e) {
      EXPECT_EQ(e.Line, c.ErrorLine) << e.Reason;
      // Searches for a part of the message, so a case can quote just the words that matter to it.
      // An empty Reason would match any message, so an error case has to give one.
      EXPECT_NE(e.Reason.find(c.Reason), std::string::npos) << e.Reason;
    }
    return;
  }
  const std::vector<TManifestRow> rows = ParseManifest(c.Text);
  // The loop reads c.Rows at the same positions, so a different count has to end the test before
  // it.
  ASSERT_EQ(rows.size(), c.Rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TManifestRow& got = rows[i];
    const TManifestRow& want = c.Rows[i];
    EXPECT_EQ(got.Line, want.Line) << i;
    EXPECT_EQ(got.Picture, want.Picture) << i;
    EXPECT_EQ(got.Output, want.Output) << i;
    EXPECT_EQ(got.Range, want.Range) << i;
    EXPECT_EQ(got.Primary, want.Primary) << i;
    EXPECT_EQ(got.Secondary, want.Secondary) << i;
    EXPECT_EQ(got.Settings, want.Settings) << i;
    // The captions for all icons stay apart from the four single ones: a primary cell "All" beside
    // a primary3 cell "Third" leaves the other three Primary entries empty. Deciding which one an
    // icon shows is not the parser's work.
    EXPECT_EQ(got.PrimaryAll, want.PrimaryAll) << i;
    EXPECT_EQ(got.SecondaryAll, want.SecondaryAll) << i;
  }
}

// The caption comes before the output in the parameter list, so a row with an output but no
// caption must pass "" in between. Fields not named here keep their defaults, which is what the
// parser must leave for columns that the header lacks.
TManifestRow Row(std::size_t line, const std::string& picture, const std::string& primary1 = "",
                 const std::string& output = "") {
  TManifestRow row;
  row.Line = line;
  row.Picture = picture;
  // Array positions start at 0 while the columns start at 1, so primary1 is entry 0.
  row.Primary[0] = primary1;
  row.Output = output;
  return row;
}

// Repeats a whole string, which std::string's own fill constructor cannot do. The cases need this
// for characters of several bytes: 16384 copies of a four-byte character make 65536 bytes but
// 32768 UTF-16 units.
std::string Repeat(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// The values follow the order of the fields in TManifestRow, while the case's header shuffles the
// columns. The row matches only if cells are assigned by column name and not by position.
TManifestRow EveryColumn() {
  TManifestRow row{2, "p.jpg", "o.png", "1,2,45,46", {"P1", "P2", "P3", "P4"}, {"S1", "S2", "S3", "S4"}, "s.ini"};
  return row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseManifestTest,
    ::testing::Values(
        TManifestCase{"EveryColumnInAnyOrder",
                      "settings,secondary4,primary1,range,output,picture,primary2,primary3,primary4,secondary1,"
                      "secondary2,secondary3\n"
                      "s.ini,S4,P1,\"1,2,45,46\",o.png,p.jpg,P2,P3,P4,S1,S2,S3\n",
                      {EveryColumn()}},
        // Fields in quotes hold commas, doubled quotes and line breaks, which count as lines.
        TManifestCase{"Quoting",
                      "picture,primary1,output\r\n\"a,b.png\",\"Say \"\"hi\"\"\",\"two\r\nlines\"\r\nc.png,x,\r\n",
                      {Row(2, "a,b.png", "Say \"hi\"", "two\r\nlines"), Row(4, "c.png", "x")}},
        TManifestCase{"ByteOrderMarkBlankLinesNoFinalBreak",
                      "\xEF\xBB\xBF\npicture,primary1\n\na.png,\xC2\xA7"
                      "9 Gr\xC3\xBC\xC3\x9F"
                      "e\n,\n \t, \nb.png,",
                      {Row(4, "a.png",
                           "\xC2\xA7"
                           "9 Gr\xC3\xBC\xC3\x9F"
                           "e"),
                       Row(7, "b.png")}},
        TManifestCase{"LoneCarriageReturns",
                      "picture,output\ra.png,o.png\rb.png,\r",
                      {Row(2, "a.png", "", "o.png"), Row(3, "b.png")}},
        TManifestCase{"HeaderOnly", "picture\n", {}}, TManifestCase{"Empty", "", {}, 1, "no header row"},
        TManifestCase{"UnknownColumn", "\n\nPictures,output\n", {}, 3, "unknown column 'Pictures'"},
        TManifestCase{"PrimaryFive", "picture,primary5\n", {}, 1, "unknown column 'primary5'"},
        TManifestCase{"RepeatedColumn", "picture,output,picture\n", {}, 1, "'picture' is named twice"},
        TManifestCase{"NoPictureColumn", "output,range\n", {}, 1, "no picture column"},
        TManifestCase{"TooFewFields", "picture,output\na.png,o.png\nb.png\n", {}, 3, "1 fields, the header 2"},
        TManifestCase{
            "TooManyFieldsAfterALineBreakInAField", "picture,primary1\na.png,\"x\ny\"\nb.png,1,2\n", {}, 4, "3 fields"},
        TManifestCase{"UnclosedQuote", "picture,primary1\na.png,\"open\nb.png,x\n", {}, 2, "not closed"},
        TManifestCase{"TextAfterClosingQuote", "picture\n\"a\"b.png\n", {}, 2, "closing quote"},
        TManifestCase{"NotUtf8", "picture\na.png\n\xFF.png\n", {}, 3, "not UTF-8"},
        TManifestCase{"OverlongUtf8", "picture\r\na.png\r\n\xC0\xAF.png\r\n", {}, 3, "not UTF-8"},
        TManifestCase{"Surrogate", "picture\n\xED\xA0\x80.png\n", {}, 2, "not UTF-8"},
        TManifestCase{"CutUtf8", "picture\na\xC3", {}, 2, "not UTF-8"},
        TManifestCase{"NulByte", std::string("picture\na\0.png\n", 15), {}, 2, "not UTF-8"},
        TManifestCase{"RowWithoutPicture", "picture,output\n,o.png\n", {}, 2, "names no picture"},
        TManifestCase{"TooManyRows",
                      "picture\n" + Repeat("a.png\n", kMaxManifestRows + 1),
                      {},
                      kMaxManifestRows + 2,
                      "more than 10000 rows"}),
    [](const auto& param) { return std::string(param.param.Name); });

// Builds on Row without its caption, then sets the two captions for all icons. The single primary
// captions can be given as well, for headers that mix both kinds of column.
TManifestRow AllIcons(std::size_t line, const std::string& picture, const std::string& primary,
                      const std::string& secondary, std::array<std::string, 4> primaries = {}) {
  TManifestRow row = Row(line, picture);
  row.PrimaryAll = primary;
  row.SecondaryAll = secondary;
  // Replaces the whole array, including the entry that Row has set. With the default argument,
  // four empty strings remain.
  row.Primary = primaries;
  return row;
}

// Manifests as spreadsheets write them: semicolons or tabs between the fields (the first of them on the header line
// decides), header names in any case with blanks around them, and a caption for all four icons at once.
INSTANTIATE_TEST_SUITE_P(
    Spreadsheets, ParseManifestTest,
    ::testing::Values(
        TManifestCase{"Semicolons",
                      "picture;primary;output\r\na,b.png;Buy; o.png \r\n\"c;d.png\";\"x;y\";\r\n",
                      {[] {
                         // A lambda called on the spot, because the helper has no parameter for
                         // the output.
                         TManifestRow row = AllIcons(2, "a,b.png", "Buy", "");
                         row.Output = " o.png ";  // cells are taken as they stand
                         return row;
                       }(),
                       AllIcons(3, "c;d.png", "x;y", "")}},
        TManifestCase{"Tabs",
                      "picture\tsecondary\tprimary2\na.png\t\u00a79\tSell\n",
                      {AllIcons(2, "a.png", "", "\u00a79", {"", "Sell", "", ""})}},
        TManifestCase{"QuotedSeparatorOnTheHeaderLine", "\"pic,ture\";output\n", {}, 1, "unknown column 'pic,ture'"},
        TManifestCase{"HeaderNamesInAnyCase", "\n Picture ,PRIMARY, Secondary3\na.png,Go,x\n", {[] {
                        TManifestRow row = AllIcons(3, "a.png", "Go", "");
                        // Entry 2 is the column secondary3, which the header writes as "
                        // Secondary3".
                        row.Secondary[2] = "x";
                        return row;
                      }()}},
        TManifestCase{"AllIconsAndOneIconTogether",
                      "picture,primary,primary3\na.png,All,Third\n",
                      {AllIcons(2, "a.png", "All", "", {"", "", "Third", ""})}},
        TManifestCase{"OneColumnTwiceInAnotherCase", "picture,Primary,PRIMARY\n", {}, 1, "'primary' is named twice"}),
    [](const auto& param) { return std::string(param.param.Name); });

// Cells are bounded as they are read, and a row with more fields than its header fails at its first extra one;
// a message quotes at most 200 code points of a cell.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ParseManifestTest,
    ::testing::Values(
        TManifestCase{"CaptionAtTheLimit",
                      "picture,primary1\na.png," + std::string(32767, 'x') + "\n",
                      {Row(2, "a.png", std::string(32767, 'x'))}},
        TManifestCase{"CaptionOneTooLong",
                      "picture,secondary4\na.png,b\nb.png," + std::string(32768, 'x') + "\n",
                      {},
                      3,
                      "caption too long (32768 characters, at most 32767)"},
        // Counted as the window counts: a character beyond the basic plane is two UTF-16 units.
        TManifestCase{"CaptionInUnits",
                      "picture,primary2\na.png,\"" + Repeat("\xF0\x9F\x98\x80", 16384) + "\"\n",
                      {},
                      2,
                      "caption too long (32768 characters, at most 32767)"},
        TManifestCase{"PathAtTheLimit", "picture\n" + std::string(4095, 'p') + "\n", {Row(2, std::string(4095, 'p'))}},
        TManifestCase{"PictureTooLong",
                      "picture\n" + std::string(5000, 'p') + "\n",
                      {},
                      2,
                      "picture too long (5000 bytes, at most 4095)"},
        TManifestCase{"SettingsTooLong",
                      "picture,settings\na.png,\"" + std::string(4096, 's') + "\"\n",
                      {},
                      2,
                      "settings too long (4096 bytes, at most 4095)"},
        TManifestCase{"RangeTooLong",
                      "picture,range\na.png," + std::string(4096, '1') + "\n",
                      {},
                      2,
                      "range too long (4096 bytes, at most 4095)"},
        TManifestCase{"RowOfCommas",
                      "picture,output\na.png,\n" + std::string(100000, ',') + "\n",
                      {},
                      3,
                      "the row has 3 fields or more, the header 2"},
        // A line of commas before the header is blank, and skipped however long it is.
        TManifestCase{
            "BlankLineOfCommasBeforeTheHeader", std::string(100000, ',') + "\npicture\na.png\n", {Row(3, "a.png")}},
        TManifestCase{"HeaderWithManyColumns",
                      "picture" + Repeat(",output", 100) + "\n",
                      {},
                      1,
                      "the column 'output' is named twice"},
        TManifestCase{"BlankFieldsThenAName", ",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,picture\n", {}, 1, "unknown column ''"},
        TManifestCase{"LongUnknownColumnIsQuotedShort",
                      "picture," + std::string(5000, 'c') + "\n",
                      {},
                      1,
                      "unknown column '" + std::string(200, 'c') + "...' (the columns are"}),
    [](const auto& param) { return std::string(param.param.Name); });

// What the renderer prints of a name or cell: text stays text, and what a terminal would act on is shown escaped.
TEST(ShownText, EscapesWhatATerminalActsOnAndKeepsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.png", "plain name.png"},
      {"caf\xC3\xA9 \xC2\xA7 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\xA0",
       "caf\xC3\xA9 \xC2\xA7 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\xA0"},
      {"title\x1B]0;owned\x07", "title\\u{1b}]0;owned\\u{7}"},                    // OSC 0
      {"\x1B[2J\x1B]52;c;aGk=\x1B\\", "\\u{1b}[2J\\u{1b}]52;c;aGk=\\u{1b}\\\\"},  // clear, clipboard
      {"tab\there\nline\r\x7F", "tab\\u{9}here\\u{a}line\\u{d}\\u{7f}"},
      {"\xC2\x85\xC2\x9B\xC2\x9F", "\\u{85}\\u{9b}\\u{9f}"},  // C1 controls
      {"a\xE2\x80\xAEgnp.exe", "a\\u{202e}gnp.exe"},          // right-to-left override
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F", "\\u{202a}\\u{2066}\\u{2069}\xE2\x80\x8F"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"latin1 caf\xE9 \xFF\xFE", "latin1 caf\\xe9 \\xff\\xfe"},
      {"cut \xE4\xB8", "cut \\xe4\\xb8"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ShownText(text), shown) << text;

  // Exactly 200 characters pass unchanged, and from 201 on the first 200 are kept and three dots
  // added.
  EXPECT_EQ(CellExcerpt(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(CellExcerpt(std::string(201, 'x')), std::string(200, 'x') + "...");
  // Cut between code points, whatever their length.
  EXPECT_EQ(CellExcerpt(Repeat("\xE2\x82\xAC", 250)), Repeat("\xE2\x82\xAC", 200) + "...");
  // These 200 characters take 600 bytes and still pass uncut, so the limit counts code points and
  // not bytes.
  EXPECT_EQ(CellExcerpt(Repeat("\xE2\x82\xAC", 200)), Repeat("\xE2\x82\xAC", 200));
}

// Every file the batch reads is an input: an output that is the manifest or a settings file fails as one that
// is a picture does. A new file is known by its folder and name: any spelling of it is one output.
TEST(PlanOutputs, ProtectsEveryInputAndKnowsANewFileByItsFolder) {
  const auto file = [](ino_t inode) { return TFileLook{0, {1, inode}, true, false, true}; };
  // Ignores whether the path is an input or an output. Paths with the same file number are one
  // file, whatever their spelling.
  const auto look = [&](const std::string& path, bool) -> TFileLook {
    if (path == "a.jpg") return file(1);
    if (path == "m.csv" || path == "./m.csv") return file(2);
    if (path == "s.ini") return file(3);
    // A file that does not exist has no inode to compare, so the look can carry the identity of
    // its folder instead.
    TFileLook none{ENOENT, {}, false, false, false};
    // new.png, ./new.png and sub/../new.png: one folder; other/new.png another.
    if (path == "new.png" || path == "./new.png" || path == "sub/../new.png") none.FolderId = TFileId{1, 10};
    // The file name is the same as above but the folder is not, so this must count as a separate
    // output.
    if (path == "other/new.png") none.FolderId = TFileId{1, 11};
    return none;
  };
  // Each input pairs an identity with the words that name it in the message. {1, 2} matches the
  // look of ./m.csv, and its text ends up after "is the same file as".
  const std::vector<TNamedInput> inputs = {{{1, 2}, "the manifest m.csv"}, {{1, 3}, "the settings file s.ini"}};
  // All six requests name their outputs and Overwrite is off. Positions matter below: 0 and 1 hit
  // the inputs, 2 to 4 are three spellings of one new file, and 5 is a file of the same name
  // elsewhere.
  const std::vector<TOutputPlan> plans =
      PlanOutputs({Named("a.jpg", "./m.csv"), Named("a.jpg", "s.ini"), Named("a.jpg", "new.png"),
                   Named("a.jpg", "./new.png"), Named("a.jpg", "sub/../new.png"), Named("a.jpg", "other/new.png")},
                  false, look, inputs);
  ASSERT_EQ(plans.size(), 6u);
  // A named output may normally replace an existing file, but an input is protected even then. The
  // match is by identity: the output is written ./m.csv and the input m.csv.
  EXPECT_EQ(plans[0].Failure, "its output ./m.csv is the same file as the manifest m.csv; nothing is written");
  EXPECT_EQ(plans[1].Failure, "its output s.ini is the same file as the settings file s.ini; nothing is written");
  EXPECT_EQ(plans[2].EarlierSameOutput, std::vector<std::size_t>{});
  EXPECT_EQ(plans[3].EarlierSameOutput, std::vector<std::size_t>{2});
  // Lists both earlier claims and not just the nearest one. The extra parentheses keep the macro
  // from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(plans[4].EarlierSameOutput, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(plans[5].EarlierSameOutput, std::vector<std::size_t>{});
  // Sharing an output is recorded in EarlierSameOutput but is no Failure of the plan itself, so
  // whoever uses the plans has to look at both.
  for (std::size_t n = 2; n < 6; ++n) EXPECT_EQ(plans[n].Failure, "") << n;
  // The identity of the existing file behind the output is kept even though this plan has failed.
  // A new file has none yet, so the next check expects an empty value.
  EXPECT_EQ(plans[1].PlannedFile, (std::optional<TFileId>{TFileId{1, 3}}));
  EXPECT_EQ(plans[2].PlannedFile, std::nullopt);
}

}  // namespace
