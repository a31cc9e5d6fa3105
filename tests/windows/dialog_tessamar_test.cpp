// Tessamar's setup dialog under Wine and Xvfb: the opening on a new and on an
// existing instance, the two panels on the Black Matte places with a
// screenshot of each, a slider step and the title clicks, the sample-driven
// buttons, and the preview views against the native backing correction.
#include <gtest/gtest.h>

#include <filesystem>

#include "effects/tessamar/correct.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

tessamar::CntrlRecord FactoryScreenRecord() { return test_support::FactoryRecord<tessamar::CntrlRecord>(); }
tessamar::CntrlRecord ScreenRecordOf(const std::string& hex) { return RecordOfHex<tessamar::CntrlRecord>(hex); }

// The corrected foreground and the coverage of the preview pass.
struct CorrectPreview {
  cv::Image corrected, coverage;
};
CorrectPreview NativePreview(const tessamar::CntrlRecord& record, const cv::Image& fg, const cv::Image& reference) {
  CorrectPreview out{fg, fg};
  tessamar::CorrectBuffers buffers;
  buffers.foreground = fg.pixels.data();
  buffers.reference = reference.pixels.data();
  buffers.output = out.corrected.pixels.data();
  buffers.coverage = out.coverage.pixels.data();
  const tessamar::CorrectJob job =
      tessamar::MakeCorrectJob(record, tessamar::CorrectMode::kPreview, buffers, fg.width, fg.height);
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = tessamar::CorrectPasses(job, passes);
  EXPECT_EQ(count, 1);
  RunPassesInOneZone(passes, count, fg.height);
  return out;
}

// Slot rows: the Black Matte rows' template rectangles (dialog units) of the
// number box, scrollbar, title, left and right end label.
const std::vector<SlotRow> kSlotRects = {
    {{{134, 19, 17, 12}, {41, 35, 110, 11}, {41, 23, 54, 8}, {6, 31, 30, 17}, {158, 31, 30, 17}}},
    {{{134, 51, 17, 12}, {41, 67, 110, 11}, {41, 55, 54, 8}, {6, 63, 29, 17}, {158, 63, 29, 17}}},
};
const std::vector<DluRect> kButtonSlots = SampleButtonSlots();

const std::vector<LayoutPanel> kPanels = {
    {"Black Matte", {{101, 103, 105, 107, 108}, {102, 104, 106, 109, 110}}, {{15, 1}, {16, 2}, {17, 3}, {18, 4}}, {}},
    PreferencesLayout(),
};

class TessamarDialog : public DialogTest {
 protected:
  TessamarDialog() { UsePlugin(Tessamar()); }
  // An existing instance: the factory record in a file handed to the host.
  std::vector<std::string> ExistingInstance() {
    return ExistingInstanceArgs("record.tmr", BytesOf(FactoryScreenRecord()));
  }
};

TEST_F(TessamarDialog, NewInstanceOpensOnBlackMatteWithTheForegroundAndWritesThePreferenceFile) {
  const Report r = Run(
      "record; cursel 12; cursel 14; items 12; items 14; items 37; enabled 15; enabled 16; enabled 17; enabled 18; "
      "renders; frames; text 101; thumb 103; text 102; thumb 104; window; click 20");
  EXPECT_EQ(r.Get("result"), "0");
  const std::vector<uint8_t> factory = BytesOf(FactoryScreenRecord());
  EXPECT_EQ(HexBytes(r.Get("record")), factory);
  EXPECT_EQ(ReadBytes(session().folder() + "/Preference.tmr"), factory);
  EXPECT_EQ(ReadBytes(session().folder() + "/Preference.tmr").size(), 120u);
  EXPECT_EQ(r.Get("cursel-12"), "0");
  EXPECT_EQ(r.Get("cursel-14"), "0");
  EXPECT_EQ(r.Get("items-12"), "Black Matte|Preferences");
  EXPECT_EQ(r.Get("items-14"), "Foreground|Tessamar|Matte|Corrected Foreground");
  EXPECT_EQ(r.Get("items-37"), kResolutionItems);
  for (const char* id : {"15", "16", "17", "18"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "0") << id;
  EXPECT_EQ(r.Get("renders"), "0");
  // The foreground, then the screen reference.
  EXPECT_EQ(r.All("frame-call"),
            (std::vector<std::string>{"0 0 320 240 1511 host-thread", "0 1 320 240 1511 host-thread"}));
  EXPECT_EQ(r.Get("text-101"), "50");
  EXPECT_EQ(r.Get("thumb-103"), "50");
  EXPECT_EQ(r.Get("text-102"), "0");
  EXPECT_EQ(r.Get("thumb-104"), "0");
  EXPECT_EQ(r.Get("caption"), "CORVALINE  Tessamar 2.0.3  -  Multiprocessing support");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(TessamarDialog, BothPanelsStandOnTheBlackMattePlacesWithoutOverlapAndEachIsPhotographed) {
  const Report r = Run("window; " + SlotRectSteps(kSlotRects, kButtonSlots) + "controls; " +
                       PanelShotSteps("tessamar-panel-%zu.png", kPanels.size()) + "select 12 0; controls; click 20");
  ExpectScreenshotsSaved(r);
  // The opening, each panel chosen, Black Matte again.
  ExpectPanelLayouts(r, kPanels, {0, 0, 1, 0}, kSlotRects, kButtonSlots);
}

// Every template rectangle of Tessamar's dialog, as far as the opening keeps
// it: Black Matte is shown on its own template places.
TEST_F(TessamarDialog, TheOpeningKeepsEveryTemplateRectangle) {
  ExpectOpeningKeeps({
      {12, {54, 3, 74, 32}, kKeepList},
      {14, {326, 10, 86, 51}, kKeepY | kKeepWidth},  // its right edge is moved
      {9, {194, 189, 22, 12}, kKeepSize},
      {10, {229, 191, 74, 8}, kKeepHeight},
      // A bitmap static takes the size of its bitmap: the logo is 326 pixels
      // wide (the other templates' 217 units), not the 219 units given here.
      {30, {194, 205, 219, 39}, kKeepX | kKeepHeight},
      {33, {459, 50, 159, 20}, kKeepAll}, {34, {459, 74, 159, 20}, kKeepAll},
      {35, {459, 98, 159, 20}, kKeepAll}, {36, {459, 122, 159, 20}, kKeepAll},
      {37, {539, 146, 74, 52}, kKeepList}, {42, {465, 149, 66, 10}, kKeepAll},
      // Rows: left end label, title, scrollbar, number box, right end label.
      {107, {6, 31, 30, 17}, kKeepAll}, {105, {41, 23, 54, 8}, kKeepAll}, {103, {41, 35, 110, 11}, kKeepAll},
      {101, {134, 19, 17, 12}, kKeepAll}, {108, {158, 31, 30, 17}, kKeepAll},
      {109, {6, 63, 29, 17}, kKeepAll}, {106, {41, 55, 54, 8}, kKeepAll}, {104, {41, 67, 110, 11}, kKeepAll},
      {102, {134, 51, 17, 12}, kKeepAll}, {110, {158, 63, 29, 17}, kKeepAll},
  });
}

TEST_F(TessamarDialog, SliderStepStoresThroughTheTableAndTheTitleResetsIt) {
  const Report r =
      Run("scroll 103 lineright; scroll 104 pageright; record; lbutton-at 105; record; text 101; click 20");
  const std::vector<std::string> hex = r.All("record");
  ASSERT_EQ(hex.size(), 2u);
  const tessamar::CntrlRecord factory = FactoryScreenRecord();
  tessamar::CntrlRecord want = factory;
  const tessamar::SliderRow& density = tessamar::kScreenSliders[tessamar::kSliderMatteDensity];
  const tessamar::SliderRow& gloss = tessamar::kScreenSliders[tessamar::kSliderBlackGloss];
  cv::ApplySliderPosition(want, density, cv::SliderPosition(factory, density) + 1);
  cv::ApplySliderPosition(want, gloss, cv::SliderPosition(factory, gloss) + 10);
  EXPECT_EQ(BytesOf(ScreenRecordOf(hex[0])), BytesOf(want));
  EXPECT_FLOAT_EQ(ScreenRecordOf(hex[0]).matteDensity, 1.02f);  // position 51 x 0.02
  EXPECT_EQ(ScreenRecordOf(hex[0]).blackGloss, 5.0f);           // position 10 x 0.5
  // The Matte Density title restores 1.0 and leaves Black Gloss alone.
  EXPECT_EQ(ScreenRecordOf(hex[1]).matteDensity, 1.0f);
  EXPECT_EQ(ScreenRecordOf(hex[1]).blackGloss, 5.0f);
  EXPECT_EQ(r.Get("text-101"), "50");
}

TEST_F(TessamarDialog, OnPreferencesAPressWhereTheTitleStandsChangesNothingButRenders) {
  const Report r0 = Run("window; " + DluRectStep(kSlotRects[0][2]) + "; click 20");
  const std::string at = CentreOf(BoxOf(r0.Get(DluRectKey(kSlotRects[0][2]))));
  const Report r =
      Run("scroll 103 pageleft; select 12 1; record; renders; lbutton " + at + "; record; renders; click 20");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));
}

TEST_F(TessamarDialog, BackingColorPickShowsTheCorrectedForegroundAndBlackMatteDisablesTheButtons) {
  // The dropper's part is played by "enable": the sample held is the set's
  // initial average, nothing having been sampled in this run.
  const Report r = Run(
      "select 14 0; enable 15; enable 16; click 15; cursel 14; enabled 15; enabled 16; enabled 17; enabled 18; "
      "record; renders; enable 16; enable 17; click 16; enabled 16; enabled 17; renders; click 20",
      ExistingInstance());
  EXPECT_EQ(r.Get("cursel-14"), "3");  // Corrected Foreground
  EXPECT_EQ(r.Get("enabled-18"), "1");
  for (const std::string& state : r.All("enabled-15")) EXPECT_EQ(state, "0");
  for (const std::string& state : r.All("enabled-16")) EXPECT_EQ(state, "0");
  for (const std::string& state : r.All("enabled-17")) EXPECT_EQ(state, "0");
  tessamar::CntrlRecord want = FactoryScreenRecord();
  tessamar::ApplyBackingColor(want, 0, 0, 0);
  EXPECT_EQ(BytesOf(ScreenRecordOf(r.Get("record"))), BytesOf(want));
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));  // Black Matte renders
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(TessamarDialog, DropperIsRefusedOnReferenceAndCorrectedAndSamplesTheForegroundThroughTheMatte) {
  // The left half backing, the right half a bright blue-dominant foreground
  // colour (its fit gives Matte Density 1.3, which shows 64 right after the
  // fit and 65 through the converter).
  WriteImage(Path("halves.png"), HalvesShot({50, 100, 200}, {130, 126, 169}));
  std::vector<std::string> args = ExistingInstance();
  args.insert(args.end(), {"--fg", Path("halves.png")});
  const Report r = Run(
      "pointer 20 20; lbutton 335 157; select 14 1; lbutton 335 157; select 14 2; lbutton 555 157; enabled 15; "
      "enabled 16; enabled 17; click 16; record; text 101; thumb 103; text 102; enabled 16; click 20",
      args);
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  const std::vector<std::string> boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 2u) << r.output;  // on Corrected Foreground, then on Tessamar
  for (const std::string& box : boxes) ExpectDropperRefusal(box);
  for (const char* id : {"15", "16", "17"}) EXPECT_EQ(r.All(std::string("enabled-") + id).front(), "1") << id;
  EXPECT_EQ(r.All("enabled-16").back(), "0");
  // The Matte click sampled the foreground colour, not the grey coverage.
  tessamar::CntrlRecord want = FactoryScreenRecord();
  cv::FitReferences references;
  ASSERT_TRUE(tessamar::FitBlackMatte(want, 130, 126, 169, references));
  EXPECT_EQ(BytesOf(ScreenRecordOf(r.Get("record"))), BytesOf(want));
  // Right after the fit the density shows without the converter's nudge.
  const int32_t density = tessamar::DensityPositionAfterFit(want.matteDensity);
  ASSERT_NE(density, cv::SliderPosition(want, tessamar::kScreenSliders[tessamar::kSliderMatteDensity]));
  EXPECT_EQ(r.Get("text-101"), std::to_string(density));
  EXPECT_EQ(r.Get("thumb-103"), std::to_string(density < 0 ? 0 : density > 100 ? 100 : density));
  EXPECT_EQ(r.Get("text-102"),
            std::to_string(cv::SliderPosition(want, tessamar::kScreenSliders[tessamar::kSliderBlackGloss])));
}

TEST_F(TessamarDialog, ANewInstanceSampleEnablesBackingColorAndIgnoreButNotBlackMatte) {
  const Report r = Run("pointer 20 20; lbutton 400 150; enabled 15; enabled 16; enabled 17; click 20");
  EXPECT_EQ(r.Get("enabled-15"), "1");
  EXPECT_EQ(r.Get("enabled-16"), "0");
  EXPECT_EQ(r.Get("enabled-17"), "1");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(TessamarDialog, ExistingInstanceShowsTheNativePreviewAndTheScreenReference) {
  const Report r = Run("cursel 14; renders; window; rect 21; screenshot " + Path("corrected.png") +
                           "; select 14 2; screenshot " + Path("matte.png") + "; select 14 1; screenshot " +
                           Path("reference.png") + "; renders; click 20",
                       ExistingInstance());
  EXPECT_EQ(r.Get("cursel-14"), "3");
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_NE(renders[0], "0");
  EXPECT_EQ(renders[1], renders[0]);  // the views show the last render
  const cv::Image fg = ReadImage(Path("fg.png")), reference = ReadImage(Path("bg.png"));
  const CorrectPreview native = NativePreview(FactoryScreenRecord(), fg, reference);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("corrected.png")), native.corrected), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("matte.png")), native.coverage), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("reference.png")), reference), 0);
  EXPECT_FALSE(std::filesystem::exists(session().folder() + "/Preference.tmr"));
}

TEST_F(TessamarDialog, CursorsIconsHelpFileAndSplashAreThePlugInsOwn) {
  const Report r = Run("resources; click 23; post-lbutton-at 30; splash; screenshot " + Path("tessamar-splash.png") +
                       "; splash-click; click 20");
  // The tool cursors and icons are the shell's shared pictures.
  ExpectToolCursorsAndIcons(r);
  ExpectHelpAndSplash(r, "Tessamar.hlp");
}

}  // namespace
