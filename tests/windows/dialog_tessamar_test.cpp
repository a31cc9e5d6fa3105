// Tessamar's own behaviour in its setup dialog under Wine and Xvfb (what every
// plug-in's dialog does alike is dialog_plugins_test.cpp): a slider step and
// the title click, the backing-colour pick and the Black Matte fit, the
// dropper's refusals, and the preview views of an existing instance against
// the native backing correction. Control ids come from Tessamar's slider and
// dialog tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "effects/tessamar/correct.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"
#include "hosts/windows/tessamar/dialog_tables.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {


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
  EXPECT_EQ(RunJobInOneZone(job, tessamar::CorrectPasses, fg.height), 1);
  return out;
}

using tessamar::SliderRow;
using namespace tessamar::dialog;  // panels and views

const SliderRow& Slider(tessamar::ScreenSlider s) { return tessamar::kScreenSliders[s]; }

class TessamarDialog : public RecordDialogTest<tessamar::CntrlRecord> {
 protected:
  TessamarDialog() : RecordDialogTest(Tessamar()) {}
};

TEST_F(TessamarDialog, SliderStepStoresThroughTheTableAndTheTitleResetsIt) {
  const SliderRow& density = Slider(tessamar::slider::matteDensity);
  const SliderRow& gloss = Slider(tessamar::slider::blackGloss);
  const Report r =
      Run(Steps("scroll {} lineright; scroll {} pageright; record; lbutton-at {}; record; text {}; click {}",
                {density.sliderId, gloss.sliderId, density.labelId, density.numberBoxId, IDC_OK}));
  const std::vector<std::string> hex = r.All("record");
  ASSERT_EQ(hex.size(), 2u);
  const tessamar::CntrlRecord factory = Factory();
  tessamar::CntrlRecord want = factory;
  cv::ApplySliderPosition(want, density, cv::SliderPosition(factory, density) + 1);
  cv::ApplySliderPosition(want, gloss, cv::SliderPosition(factory, gloss) + 10);
  EXPECT_EQ(BytesOf(Reported(hex[0])), BytesOf(want));
  EXPECT_FLOAT_EQ(Reported(hex[0]).matteDensity, 1.02f);  // position 51 x 0.02
  EXPECT_EQ(Reported(hex[0]).blackGloss, 5.0f);           // position 10 x 0.5
  // The Matte Density title restores 1.0 and leaves Black Gloss alone.
  EXPECT_EQ(Reported(hex[1]).matteDensity, 1.0f);
  EXPECT_EQ(Reported(hex[1]).blackGloss, 5.0f);
  EXPECT_EQ(r.Get(Key("text", density.numberBoxId)), "50");
}

TEST_F(TessamarDialog, BackingColorPickShowsTheCorrectedForegroundAndBlackMatteDisablesTheButtons) {
  // The dropper's part is played by "enable": the sample held is the set's
  // initial average, nothing having been sampled in this run.
  const Report r = Run(
      Steps("select {} {}; enable {}; enable {}; click {}; cursel {}; enabled {}; enabled {}; enabled {}; enabled {}; "
            "record; renders; enable {}; enable {}; click {}; enabled {}; enabled {}; renders; click {}",
            {IDC_VIEW_LIST, kForegroundView, IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_BACKING_COLOR, IDC_VIEW_LIST,
             IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_UNDO, IDC_BLACK_MATTE, IDC_IGNORE_POINTS,
             IDC_BLACK_MATTE, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_OK}),
      ExistingInstance());
  EXPECT_EQ(r.Get(Key("cursel", IDC_VIEW_LIST)), std::to_string(kCorrectedView));
  EXPECT_EQ(r.Get(Key("enabled", IDC_UNDO)), "1");
  for (int id : {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS})
    for (const std::string& state : r.All(Key("enabled", id))) EXPECT_EQ(state, "0") << id;
  tessamar::CntrlRecord want = Factory();
  tessamar::ApplyBackingColor(want, 0, 0, 0);
  EXPECT_EQ(BytesOf(Reported(r.Get("record"))), BytesOf(want));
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
  const SliderRow& density = Slider(tessamar::slider::matteDensity);
  const SliderRow& gloss = Slider(tessamar::slider::blackGloss);
  const Report r = Run(
      Steps("pointer 20 20; lbutton 335 157; select {} {}; lbutton 335 157; select {} {}; lbutton 555 157; "
            "enabled {}; enabled {}; enabled {}; click {}; record; text {}; thumb {}; text {}; enabled {}; click {}",
            {IDC_VIEW_LIST, kScreenRefView, IDC_VIEW_LIST, kMatteView, IDC_BACKING_COLOR, IDC_BLACK_MATTE,
             IDC_IGNORE_POINTS, IDC_BLACK_MATTE, density.numberBoxId, density.sliderId, gloss.numberBoxId,
             IDC_BLACK_MATTE, IDC_OK}),
      args);
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  const std::vector<std::string> boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 2u) << r.output;  // on Corrected Foreground, then on Tessamar
  for (const std::string& box : boxes) ExpectDropperRefusal(box);
  for (int id : {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS})
    EXPECT_EQ(r.All(Key("enabled", id)).front(), "1") << id;
  EXPECT_EQ(r.All(Key("enabled", IDC_BLACK_MATTE)).back(), "0");
  // The Matte click sampled the foreground colour, not the grey coverage.
  tessamar::CntrlRecord want = Factory();
  cv::FitReferences references;
  ASSERT_TRUE(tessamar::FitBlackMatte(want, 130, 126, 169, references));
  EXPECT_EQ(BytesOf(Reported(r.Get("record"))), BytesOf(want));
  // Right after the fit the density shows without the converter's nudge.
  const int32_t shown = tessamar::DensityPositionAfterFit(want.matteDensity);
  ASSERT_NE(shown, cv::SliderPosition(want, density));
  EXPECT_EQ(r.Get(Key("text", density.numberBoxId)), std::to_string(shown));
  EXPECT_EQ(r.Get(Key("thumb", density.sliderId)), std::to_string(shown < 0 ? 0 : shown > 100 ? 100 : shown));
  EXPECT_EQ(r.Get(Key("text", gloss.numberBoxId)), std::to_string(cv::SliderPosition(want, gloss)));
}

TEST_F(TessamarDialog, ExistingInstanceShowsTheNativePreviewAndTheScreenReference) {
  const Report r = Run(Steps("cursel {}; renders; window; rect {}; screenshot ", {IDC_VIEW_LIST, IDC_PREVIEW}) +
                           Path("corrected.png") + Steps("; select {} {}; screenshot ", {IDC_VIEW_LIST, kMatteView}) +
                           Path("matte.png") + Steps("; select {} {}; screenshot ", {IDC_VIEW_LIST, kScreenRefView}) +
                           Path("reference.png") + Steps("; renders; click {}", {IDC_OK}),
                       ExistingInstance());
  EXPECT_EQ(r.Get(Key("cursel", IDC_VIEW_LIST)), std::to_string(kViews.renderedView));
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_NE(renders[0], "0");
  EXPECT_EQ(renders[1], renders[0]);  // the views show the last render
  const cv::Image fg = ReadImage(Path("fg.png")), reference = ReadImage(Path("bg.png"));
  const CorrectPreview native = NativePreview(Factory(), fg, reference);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("corrected.png")), native.corrected), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("matte.png")), native.coverage), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("reference.png")), reference), 0);
  EXPECT_FALSE(std::filesystem::exists(session().folder() + "/Preference.tmr"));
}

}  // namespace

// The plug-in's dialog for the tests that every plug-in's dialog passes
// (dialog_plugins_test.cpp).
namespace winetest {

// Tessamar's template gives the logo 219 units; the bitmap is 326 pixels
// wide (the other templates' 217 units).
const DialogPlugin& TessamarDialogPlugin() {
  namespace t = tessamar::dialog;
  static const DialogPlugin d = {
      &kPlugins[2], t::kPanels, t::kPanelCount, t::kReferencePanel, t::kViews, t::kSampleButtons,
      t::kAnySampleButtons, t::kHelpFile, tessamar::ScreenSliderTable(),
      BytesOf(test_support::FactoryRecord<tessamar::CntrlRecord>()),
      "CORVALINE  Tessamar 2.0.3  -  Multiprocessing support", "Black Matte|Preferences",
      "Foreground|Tessamar|Matte|Corrected Foreground", {}, kKeepX | kKeepHeight};
  return d;
}

}  // namespace winetest
