// The editing rules without a window: a table of edits, each with the document and the settings it must leave, and
// the undo history's steps (merging, the frame rule's single step, the reset, the picture and its range, loads).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SetRow.h"
#include "StripEditor.h"
#include "codec/Picture.h"
#include "raster/BaseIcon.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/IniFile.h"

namespace {

// A settings object read from `ini`, as the window finds it at start.
std::unique_ptr<TConfig> Settings(const std::string& ini) {
  // The ini text is handed over as a string, so a case depends on no settings file on disk; the
  // path only gives the objects a name.
  auto config = std::make_unique<TConfig>("/nonexistent/settings.ini");
  TIniFile file(config->FileName());
  file.LoadFromString(ini);
  config->ReadFrom(file);
  return config;
}

// Red is 3x and green 5y, both modulo 256: column 86 gives 258, stored as 2. As 3 and 5 are odd,
// neither repeats within 256 columns or rows, so no two pixels of a picture up to that size are
// alike and a cut from the wrong place has other colours to show.
std::shared_ptr<const TPicture> Picture(int w, int h) {
  TBitmap32 pixels(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels.SetPixel(x, y, Color32(static_cast<std::uint8_t>(3 * x), static_cast<std::uint8_t>(5 * y), 77));
  // The empty braces leave the transparency at its default. The picture is shared and const, so a
  // document can hold it in several fields without copying pixels.
  return std::make_shared<const TPicture>(TPicture{std::move(pixels), {}});
}

// Counts what the observers hear.
struct TRecorder final : TDocumentObserver {
  // One entry for each call, holding its mask of dp bits, so the size counts notifications and the
  // values say what they reported.
  std::vector<unsigned> Parts;
  void DocumentChanged(unsigned parts) override { Parts.push_back(parts); }
};

// One row of the table: Ini becomes the settings, Edits runs on a started editor, and Check sees
// the result before anything is undone. Icon numbers passed to the option helpers count from 1,
// while the arrays in the checks count from 0, so icon 3 is index 2.
struct TEditCase {
  std::string Name;
  std::string Ini;
  std::function<void(TStripEditor&)> Edits;
  std::function<void(const TStripDocument&, const TConfig&)> Check;
  int Steps;  // the undo steps the edits leave
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of a dump of its bytes.
void PrintTo(const TEditCase& c, std::ostream* out) {
  *out << c.Name;
}

using TShifts = std::array<std::int32_t, 4>;

const std::vector<TEditCase> kEdits = {
    {"TrackBarOnIconOneReachesTheLockedIcons", "[graphics]\nicon3_lock=0\nicon3_hue=-7\n",
     [](TStripEditor& e) { e.Set(TrackBarOption(0), 30); },
     [](const TStripDocument& d, const TConfig& c) {
       // Icon 1 is selected at the start, so the bar also drives the locked icons 2 and 4; icon 3,
       // unlocked by the ini text, keeps its -7.
       EXPECT_EQ(d.Composition.Strip.Hue, (TShifts{30, 30, -7, 30}));
       EXPECT_EQ(c.IconHue, d.Composition.Strip.Hue);
       EXPECT_EQ(d.TrackBars, (std::array<int, 3>{30, 0, 0}));
     },
     1},
    {"TrackBarOnAnotherIconReachesOnlyIt", "",
     [](TStripEditor& e) {
       e.Set(TOptionId(TOption::SelectedIcon), 2);
       // Icon 2 is still locked here, yet the bar moves it alone: only a change made on icon 1
       // spreads. Selecting the icon adds no step, which leaves one for the bar.
       e.Set(TrackBarOption(2), -40);
     },
     [](const TStripDocument& d, const TConfig& c) {
       EXPECT_EQ(d.Composition.Strip.Lum, (TShifts{0, -40, 0, 0}));
       EXPECT_EQ(c.IconLum, (TShifts{0, -40, 0, 0}));
       EXPECT_EQ(d.SelectedIcon, 2);
     },
     1},
    {"SelectingAnIconShowsItsShiftsAtTheBarsEndsAndStoresNothing", "[graphics]\nicon4_sat=250\n",
     [](TStripEditor& e) { e.Set(TOptionId(TOption::SelectedIcon), 4); },
     [](const TStripDocument& d, const TConfig& c) {
       // The stored shift of 250 lies beyond the bar's end, so the bar shows 100 while the
       // document and the settings keep 250. Writing the bar's value back on selection would lose
       // the shift.
       EXPECT_EQ(d.TrackBars, (std::array<int, 3>{0, 100, 0}));
       EXPECT_EQ(d.Composition.Strip.Sat[3], 250);
       EXPECT_EQ(c.IconSat[3], 250);
     },
     0},
    {"LockPressCopiesIconOnesShiftsOnceAndReleaseCopiesNothing",
     "[graphics]\nicon1_hue=10\nicon1_sat=20\nicon1_lum=30\nicon3_lock=0\nicon3_hue=-5\n",
     [](TStripEditor& e) {
       // Selecting icon 3 first puts its own shifts, -5, 0 and 0, on the bars, which is what the
       // last check of this case looks for.
       e.Set(TOptionId(TOption::SelectedIcon), 3);
       e.Set(IconOption(TOption::Lock, 3), true);
       e.Set(IconOption(TOption::Lock, 3), false);
     },
     [](const TStripDocument& d, const TConfig& c) {
       // The press replaced icon 3's -5 with icon 1's 10; the release clears the lock but does not
       // bring the old shift back.
       EXPECT_EQ(d.Composition.Strip.Hue[2], 10);
       EXPECT_EQ(d.Composition.Strip.Lum[2], 30);
       EXPECT_EQ(c.IconSat[2], 20);
       EXPECT_FALSE(d.Locks[2]);
       EXPECT_EQ(d.TrackBars, (std::array<int, 3>{-5, 0, 0}));  // the bars keep what they showed
     },
     1},  // press and release of one lock in one gesture
    {"DoubleWidthUnticksRoundedCornersInItsOwnStep", "",
     [](TStripEditor& e) { e.Set(TOptionId(TOption::FrameDoubleWidth), true); },
     [](const TStripDocument& d, const TConfig&) {
       // The tick and the corners it clears belong to one step, so a single undo has to restore
       // both.
       EXPECT_EQ(d.Composition.Strip.Frame, (TFrameOptions{true, true, false}));
     },
     1},
    {"RoundedCornersCannotBeTickedUnderDoubleWidth", "[frames]\ndouble_width=1\n",
     [](TStripEditor& e) { e.Set(TOptionId(TOption::FrameRoundedCorners), true); },
     [](const TStripDocument& d, const TConfig&) { EXPECT_FALSE(d.Composition.Strip.Frame.RoundedCorners); }, 0},
    {"SettingsWithBothTickedStartWithoutRoundedCorners", "[frames]\ndouble_width=1\nrounded_corners=1\n",
     [](TStripEditor&) {},
     [](const TStripDocument& d, const TConfig&) {
       // Start applies the frame rule to what it reads, with no edit made and therefore nothing to
       // undo.
       EXPECT_EQ(d.Composition.Strip.Frame, (TFrameOptions{true, true, false}));
     },
     0},
    {"LevelOutOfTheListsReadsAsNoneAndStyleBitsBeyondTheFourAreDropped",
     "[caption_primary]\naa_level=9\nfontstyle=243\n", [](TStripEditor&) {},
     [](const TStripDocument& d, const TConfig& c) {
       // Level 9 becomes -1. Style 243 is 15 * 16 + 3, so keeping the low four bits leaves 3.
       EXPECT_EQ(d.Composition.Primary.AALevel, -1);
       EXPECT_EQ(d.Composition.Primary.Font.Style, 3);
       EXPECT_EQ(c.PrimaryFontStyle, 243);  // the settings keep what they read until close
     },
     0},
    {"ResetTakesTheSettingsBackButKeepsBoxesAndShiftsAndEmptiesTexts", "[frames]\nvisible=0\n",
     [](TStripEditor& e) {
       // Five steps result: the frame, the bar, the text, the box and the reset itself. Selecting
       // icon 2 adds none. The bar is moved while icon 1 is still selected, so its 12 lands in the
       // first shift.
       e.Set(TOptionId(TOption::FrameVisible), true);
       e.Set(TrackBarOption(1), 12);
       e.Set(CaptionOption(TOption::CaptionText, 2, 3), std::u16string(u"Go"));
       e.SetCaptionBox(1, {2.5f, 3, 30, 17});
       e.Set(TOptionId(TOption::SelectedIcon), 2);
       e.ResetFromSettings();
     },
     [](const TStripDocument& d, const TConfig&) {
       EXPECT_FALSE(d.Composition.Strip.Frame.Visible);
       EXPECT_EQ(d.Composition.Strip.Sat[0], 12);  // the settings follow the shifts during the run
       EXPECT_TRUE(d.Composition.Secondary.Text[2].empty());
       EXPECT_EQ(d.Composition.PrimaryBox, (TFloatRect{2.5f, 3, 30, 17}));
       EXPECT_TRUE(d.BoxesMoved[0]);
       // The reset also returns the selection to icon 1, so the bars show that icon's shifts, the
       // 12 among them.
       EXPECT_EQ(d.SelectedIcon, 1);
       EXPECT_EQ(d.TrackBars, (std::array<int, 3>{0, 12, 0}));
     },
     5},
    {"CopyCaptionGivesIconOnesTextToTheOthers", "",
     [](TStripEditor& e) {
       // The typed text and the copy are separate steps: one undo empties the other three icons'
       // texts, the next empties this one.
       e.Set(CaptionOption(TOption::CaptionText, 1, 1), std::u16string(u"Buy"));
       e.CopyCaptionToAll(1);
     },
     [](const TStripDocument& d, const TConfig&) {
       EXPECT_EQ(d.Composition.Primary.Text, (std::array<std::u16string, 4>{u"Buy", u"Buy", u"Buy", u"Buy"}));
     },
     2},
    {"FontKeepsTheCaptionsColour", "[caption_secondary]\nfontcolor=255\n",
     [](TStripEditor& e) {
       // The colour passed in, 0x00FF00, is ignored; the caption stays at the 255 read from the
       // settings, while face, style and size are taken over.
       e.SetCaptionFont(2, TFont{"DejaVu Serif", 1, 13, 0x00FF00, 0});
     },
     [](const TStripDocument& d, const TConfig&) {
       EXPECT_EQ(d.Composition.Secondary.Font, (TFont{"DejaVu Serif", 1, 13, 255, 0}));
     },
     1},
    {"NewPictureResetsItsRangeAndTheAcceptedRangeCutsTheBaseIcon", "",
     [](TStripEditor& e) {
       // The scope makes one step of the three calls. It closes when the lambda returns, so the
       // edit is complete before Check reads the document.
       const TStripEditor::TScope scope(e, nullptr);
       e.SetPicture(Picture(100, 80), "/pictures/a.png");
       e.ResetRange();
       // The range reaches below the picture's 80 rows and is still stored as given, not clipped.
       e.AcceptRange({10.5f, 4, 98, 91.25f});
     },
     [](const TStripDocument& d, const TConfig&) {
       EXPECT_EQ(d.SourceRect, (TFloatRect{10.5f, 4, 98, 91.25f}));
       // Cutting again with a default style gives the expected icon, which holds because this case
       // starts from empty settings.
       EXPECT_EQ(d.BaseIcon, CutBaseIcon(*d.Picture, d.SourceRect, TCutStyle{}));
       EXPECT_EQ(d.PictureName, "/pictures/a.png");
     },
     1},
};

class EditTable : public ::testing::TestWithParam<TEditCase> {};

// Runs one row forwards, checks it, then undoes everything. The editor keeps a plain pointer to
// the settings and writes shifts into them, so the settings are declared first to outlive it and
// are built anew for each row.
TEST_P(EditTable, LeavesTheDocumentAndSettings) {
  const TEditCase& c = GetParam();
  const auto config = Settings(c.Ini);
  TStripEditor editor(config.get());
  editor.Start();
  c.Edits(editor);
  c.Check(editor.Document(), *config);
  // Each step undone puts back the document before it; all of them, the document of a fresh start.
  const auto freshConfig = Settings(c.Ini);
  // The comparison needs settings of its own, because the edits have already changed the shifts in
  // the first ones.
  TStripEditor fresh(freshConfig.get());
  fresh.Start();
  int steps = 0;
  // Counting the undos measures the history from outside: merged edits count once, and an edit
  // that recorded nothing does not count.
  while (editor.CanUndo()) {
    editor.Undo();
    ++steps;
  }
  EXPECT_EQ(steps, c.Steps);
  // The content compared leaves out the selection and the bars: the row that only selects icon 4
  // has no step to undo and must still equal a fresh start.
  EXPECT_TRUE(editor.Document().SameContent(fresh.Document()));
  // Undo has to write the shifts back into the settings too, not just into the document.
  EXPECT_EQ(config->IconHue, editor.Document().Composition.Strip.Hue);
}

// The name becomes part of the test's name, so a new row needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Edits, EditTable, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<TEditCase>& param) { return param.param.Name; });

TEST(StripEditor, ConsecutiveChangesOfOneOptionMergeUntilTheGestureEnds) {
  const auto config = Settings("");
  TStripEditor editor(config.get());
  editor.Start();
  const TOptionId text = CaptionOption(TOption::CaptionText, 1, 1);
  editor.Set(text, std::u16string(u"a"));
  editor.Set(text, std::u16string(u"ab"));
  editor.AppendToCaption(1, 1, u'\u00a7');  // the currency character extends the typing
  editor.Set(CaptionOption(TOption::CaptionText, 1, 2), std::u16string(u"x"));
  // This is the same option as before, but the edit of icon 2 came between, so it starts a new
  // step instead of joining the first.
  editor.Set(text, std::u16string(u"ab\u00a7c"));
  editor.BreakMerge();
  editor.Set(text, std::u16string(u"ab\u00a7cd"));
  editor.Undo();
  EXPECT_EQ(editor.Document().Composition.Primary.Text[0], u"ab\u00a7c");
  editor.Undo();
  EXPECT_EQ(editor.Document().Composition.Primary.Text[0], u"ab\u00a7");
  editor.Undo();
  EXPECT_TRUE(editor.Document().Composition.Primary.Text[1].empty());
  editor.Undo();
  EXPECT_TRUE(editor.Document().Composition.Primary.Text[0].empty());
  EXPECT_FALSE(editor.CanUndo());

  // A merged run that ends where it began leaves no step; the track bars merge per bar.
  editor.Redo();
  editor.Redo();
  editor.Redo();
  editor.Redo();
  editor.BreakMerge();
  editor.Set(TrackBarOption(0), 5);
  editor.Set(TrackBarOption(0), 0);
  EXPECT_FALSE(editor.CanRedo());
  // The bar went from 0 to 5 and back, leaving no step, so this undo takes away the "d" at once.
  // An empty step left behind would make it appear to do nothing.
  editor.Undo();
  EXPECT_EQ(editor.Document().Composition.Primary.Text[0], u"ab\u00a7c");
}

TEST(StripEditor, SettingsFollowTheShiftsInOneDirectionOnly) {
  const auto config = Settings("[graphics]\nicon3_lock=0\n");
  TStripEditor editor(config.get());
  editor.Start();
  // What other code writes into the settings never comes back into the document.
  config->IconHue[2] = -7;
  editor.Set(TrackBarOption(0), 11);
  // Icon 3 is unlocked and stays at 0 in the document; the -7 written into the settings is not
  // picked up.
  EXPECT_EQ(editor.Document().Composition.Strip.Hue, (TShifts{11, 11, 0, 11}));
  // All four shifts are written, not just the changed ones, so the foreign -7 is replaced by the
  // document's 0.
  EXPECT_EQ(config->IconHue, (TShifts{11, 11, 0, 11}));
  editor.Undo();
  EXPECT_EQ(config->IconHue, (TShifts{0, 0, 0, 0}));
  editor.Redo();
  EXPECT_EQ(config->IconHue, (TShifts{11, 11, 0, 11}));

  // At close the settings get every option, the locks and only the boxes the user moved.
  editor.Set(TOptionId(TOption::FrameColorNormal), TColor{0x123456});
  editor.Set(IconOption(TOption::Lock, 2), false);
  editor.SetCaptionBox(2, {1.25f, 2, 20, 12});
  // A second settings object, unknown to the editor, so what it holds after the call is either its
  // default, the 3 set here, or what StoreInSettings wrote.
  TConfig closed("/nonexistent/settings.ini");
  closed.PrimaryCaptionLeft = 3;
  editor.StoreInSettings(closed);
  EXPECT_EQ(closed.FrameColorNormal, 0x123456u);
  EXPECT_FALSE(closed.IconLock[1]);
  EXPECT_EQ(CaptionBoxOf(closed, 2), (TFloatRect{1.25f, 2, 20, 12}));
  // Only box 2 was moved, so box 1's stored position must survive; writing both boxes would
  // overwrite this 3.
  EXPECT_EQ(closed.PrimaryCaptionLeft, 3);
}

TEST(StripEditor, UndoAndRedoWaitWhileAPictureLoadsAndEditsGoOn) {
  const auto config = Settings("");
  TStripEditor editor(config.get());
  editor.Start();
  editor.Set(TOptionId(TOption::FrameVisible), false);
  editor.SetHistoryHeld(true);
  EXPECT_FALSE(editor.CanUndo());
  // While the history is held, Undo does nothing even when called directly, without asking CanUndo
  // first.
  editor.Undo();
  EXPECT_FALSE(editor.Document().Composition.Strip.Frame.Visible);
  editor.Set(CaptionOption(TOption::CaptionVisible, 2, 4), false);  // recorded as a step of its own
  editor.SetHistoryHeld(false);
  // The edit made during the hold is the newest step, so it goes first and the frame stays hidden
  // until the second undo.
  editor.Undo();
  EXPECT_TRUE(editor.Document().Composition.Secondary.Visible[3]);
  EXPECT_FALSE(editor.Document().Composition.Strip.Frame.Visible);
  editor.Undo();
  EXPECT_TRUE(editor.Document().Composition.Strip.Frame.Visible);
}

TEST(StripEditor, ObserversHearOnceAnEditIsCompleteWithWhatChanged) {
  const auto config = Settings("");
  TStripEditor editor(config.get());
  TRecorder recorder;
  // Observing before Start lets the recorder hear the first notification, which reports everything
  // as changed.
  editor.Observe(&recorder);
  editor.Start();
  ASSERT_EQ(recorder.Parts, std::vector<unsigned>{dpAll});
  recorder.Parts.clear();
  {
    const TStripEditor::TScope scope(editor, nullptr);
    editor.Set(CaptionOption(TOption::CaptionColor, 2), TColor{0xFF});
    editor.SetCaptionBox(1, {0, 0, 20, 20});
    EXPECT_TRUE(recorder.Parts.empty());
  }
  ASSERT_EQ(recorder.Parts.size(), 1u);
  // Both edits of the scope arrive in one call with their bits combined: the caption's colour
  // gives dpFont2, the moved box dpBox1, and the new step dpHistory.
  EXPECT_EQ(recorder.Parts[0], dpOptions | dpStrip | dpFont2 | dpBox1 | dpHistory);
  recorder.Parts.clear();
  editor.Set(TOptionId(TOption::SelectedIcon), 3);
  // Selecting an icon records no step, so dpHistory is absent.
  EXPECT_EQ(recorder.Parts, std::vector<unsigned>{dpSelection});
  editor.Forget(&recorder);
  editor.Undo();
  // The count is still the one from the selection: the undo did change the document, but a
  // forgotten observer no longer hears it.
  EXPECT_EQ(recorder.Parts.size(), 1u);
}

}  // namespace

namespace {

// A document that a row can reproduce: the icon's picture, name and range equal the current ones.
// The tests below break one condition at a time.
TStripDocument RowDocument() {
  TStripDocument d;
  d.Picture = Picture(100, 80);
  // The comma and double quotes force quoting in the row; the blank, the apostrophe and the quotes
  // force it in the shell command.
  d.PictureName = "/work/my pictures/it's, \"here\".png";
  d.SourceRect = {0.1f, 2, 46.75f, 44};
  d.IconPicture = d.Picture;
  d.IconPictureName = d.PictureName;
  d.IconRange = d.SourceRect;
  d.BaseIcon = CutBaseIcon(*d.Picture, d.SourceRect, TCutStyle{});
  // One text for each case of the cell rule: plain, with a separator, with a quote, with a line
  // break. The secondary texts add an empty cell, an outer blank and characters beyond ASCII.
  d.Composition.Primary.Text = {u"Buy", u"a,b", u"say \"hi\"", u"two\nlines"};
  d.Composition.Secondary.Text = {u"\u00a79", u"", u" pad", u"\u65e5\u672c"};
  return d;
}

}  // namespace

// The row and the command carry every text exactly: the range reads back as its floats, a cell is quoted where it
// holds a separator, a quote, a line break or an outer blank, and a shell word where the shell would change it.
TEST(SetRow, RowAndCommandCarryTheStripExactly) {
  const TStripDocument d = RowDocument();
  // 0.1f is not exactly a tenth, so the range is written as a short decimal that reads back to the
  // same float, not with the digits of its exact value.
  EXPECT_EQ(RangeText(d.SourceRect), "0.1,2,46.75,44");
  EXPECT_TRUE(RowMakesTheStrip(d));
  EXPECT_EQ(SetHeader(),
            "picture,range,primary1,primary2,primary3,primary4,secondary1,secondary2,secondary3,secondary4,settings,"
            "scale\n");
  // Quotes inside a cell are doubled, and the range is quoted because of its own commas. The empty
  // secondary text still takes its place between two commas, or later columns would shift.
  EXPECT_EQ(SetRow(d, "/styles/a.ini"),
            "\"/work/my pictures/it's, \"\"here\"\".png\",\"0.1,2,46.75,44\",Buy,\"a,b\",\"say \"\"hi\"\"\","
            "\"two\nlines\",\u00a79,,\" pad\",\u65e5\u672c,/styles/a.ini,1\n");
  // The empty caption gets no option at all. The apostrophe closes the quoted word, is escaped
  // alone and opens it again, and the -- ends the options before the picture's name.
  EXPECT_EQ(RenderCommand(d, "/styles/a b.ini", "/out/-x.png"),
            "brenvale-render --settings '/styles/a b.ini' --range 0.1,2,46.75,44 --primary 1=Buy --primary 2=a,b "
            "--primary '3=say \"hi\"' --primary '4=two\nlines' --secondary '1=\u00a79' --secondary '3= pad' "
            "--secondary '4=\u65e5\u672c' -o /out/-x.png -- '/work/my pictures/it'\\''s, \"here\".png'\n");
}

TEST(SetRow, NothingForAPastedPictureANameThatIsNotTextOrAnIconFromElsewhere) {
  TStripDocument d = RowDocument();
  // A picture without a name has no file the row could point to, so both the row and the command
  // come out empty.
  d.PictureName.clear();
  EXPECT_FALSE(RowMakesTheStrip(d));
  EXPECT_EQ(SetRow(d, "/s.ini"), "");
  EXPECT_EQ(RenderCommand(d, "/s.ini", "/o.png"), "");
  d = RowDocument();
  // The byte 0xFF never occurs in UTF-8, so this file name cannot be written as text.
  d.PictureName = "/pictures/\xff.png";
  EXPECT_EQ(SetRow(d, "/s.ini"), "");
  d = RowDocument();
  // Half of a surrogate pair has no valid UTF-8 form, so the caption could not be carried exactly
  // and no row is given.
  d.Composition.Primary.Text[0] = std::u16string(1, u'\xd800');
  EXPECT_EQ(SetRow(d, "/s.ini"), "");
  // The icon of an earlier range (the range selection of a new one cancelled) is not what the row would make.
  d = RowDocument();
  // IconRange still holds 0.1, 2, 46.75, 44, so the base icon no longer belongs to the current
  // range.
  d.SourceRect = {0, 0, 44, 44};
  EXPECT_FALSE(RowMakesTheStrip(d));
}
