// Veltrane's own behaviour in its setup dialog under Wine and Xvfb (what every
// plug-in's dialog does alike is dialog_plugins_test.cpp): a slider step and
// the title clicks, the sample-driven buttons and their fits, and the preview
// views of an existing instance against the native grain filter. Control ids
// come from Veltrane's slider and dialog tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "hosts/windows/veltrane/dialog_tables.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {


// The images of the grain filter's preview passes over `fg`.
struct GrainPreview {
  cv::Image filtered, filterArea, matte;
};
GrainPreview NativePreview(const veltrane::CntrlRecord& record, const cv::Image& fg) {
  GrainPreview out{fg, fg, fg};
  veltrane::GrainBuffers buffers;
  buffers.source = fg.pixels.data();
  buffers.filtered = out.filtered.pixels.data();
  buffers.filterArea = out.filterArea.pixels.data();
  buffers.matte = out.matte.pixels.data();
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(record, veltrane::GrainMode::kPreview, buffers, fg.width, fg.height);
  EXPECT_EQ(RunJobInOneZone(job, veltrane::GrainPasses, fg.height), 2);
  return out;
}

using veltrane::SliderRow;
using namespace veltrane::dialog;  // panels and views

const SliderRow& Slider(veltrane::GrainSlider s) { return veltrane::kGrainSliders[s]; }

class VeltraneDialog : public RecordDialogTest<veltrane::CntrlRecord> {
 protected:
  VeltraneDialog() : RecordDialogTest(Veltrane()) {}
};

TEST_F(VeltraneDialog, SliderStepsStoreThroughTheTableAndTitlesResetTheirRow) {
  // Matte Density one line right; Filter Area: Red Offset a page right, then
  // its title resets it.
  const SliderRow& density = Slider(veltrane::slider::matteDensity);
  const SliderRow& red = Slider(veltrane::slider::redOffset);
  const Report r = Run(Steps(
      "scroll {} lineright; record; renders; select {} {}; scroll {} pageright; record; lbutton-at {}; record; "
      "text {}; renders; click {}",
      {density.sliderId, IDC_PANEL_LIST, kFilterAreaPanel, red.sliderId, red.labelId, red.numberBoxId, IDC_OK}));
  const veltrane::CntrlRecord factory = Factory();
  std::vector<veltrane::CntrlRecord> records;
  for (const std::string& hex : r.All("record")) records.push_back(Reported(hex));
  ASSERT_EQ(records.size(), 3u);

  veltrane::CntrlRecord want = factory;
  cv::ApplySliderPosition(want, density, cv::SliderPosition(factory, density) + 1);
  EXPECT_EQ(BytesOf(records[0]), BytesOf(want));
  EXPECT_FLOAT_EQ(records[0].matteDensity, 1.02f);

  cv::ApplySliderPosition(want, red, cv::SliderPosition(factory, red) + 10);
  EXPECT_EQ(BytesOf(records[1]), BytesOf(want));
  EXPECT_EQ(records[1].redOffset, 10.0f);  // position 50 + 10 stores 60 - 50

  // The Red Offset title restores 0 (position 50).
  EXPECT_EQ(records[2].redOffset, 0.0f);
  EXPECT_EQ(records[2].matteDensity, records[0].matteDensity);
  EXPECT_EQ(r.Get(Key("text", red.numberBoxId)), "50");
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));
}

TEST_F(VeltraneDialog, BackingColorPickShowsTheMatteAndTheFitButtonsDisableThemselves) {
  // The dropper's part is played by "enable": the sample held is the set's
  // initial average, nothing having been sampled in this run.
  const Report r = Run(
      Steps("select {} {}; enable {}; enable {}; enable {}; click {}; cursel {}; enabled {}; enabled {}; enabled {}; "
            "enabled {}; enabled {}; record; renders; enable {}; enable {}; select {} {}; click {}; enabled {}; "
            "enabled {}; renders; select {} {}; enable {}; click {}; enabled {}; renders; click {}",
            {IDC_VIEW_LIST, kFilteredView, IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_SCREEN_VALUES, IDC_BACKING_COLOR,
             IDC_VIEW_LIST, IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_UNDO, IDC_SCREEN_VALUES,
             IDC_SCREEN_VALUES, IDC_BACKING_COLOR, IDC_PANEL_LIST, kFilterAreaPanel, IDC_SCREEN_VALUES,
             IDC_SCREEN_VALUES, IDC_BACKING_COLOR, IDC_PANEL_LIST, kBlackMattePanel, IDC_BLACK_MATTE, IDC_BLACK_MATTE,
             IDC_BLACK_MATTE, IDC_OK}),
      ExistingInstance());
  EXPECT_EQ(r.Get(Key("cursel", IDC_VIEW_LIST)), std::to_string(kMatteView));
  for (int id : {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES})
    EXPECT_EQ(r.Get(Key("enabled", id)), "0") << id;
  EXPECT_EQ(r.Get(Key("enabled", IDC_UNDO)), "1");
  // The preferences (the factory record: none were saved) with the sample as
  // the backing colour.
  veltrane::CntrlRecord want = Factory();
  veltrane::ApplyBackingColor(want, 0, 0, 0);
  EXPECT_EQ(BytesOf(Reported(r.Get("record"))), BytesOf(want));
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 3u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));  // Screen Values renders
  EXPECT_GT(std::stoi(renders[2]), std::stoi(renders[1]));  // Black Matte renders
  const std::vector<std::string> screenValues = r.All(Key("enabled", IDC_SCREEN_VALUES));
  ASSERT_EQ(screenValues.size(), 2u);
  EXPECT_EQ(screenValues[1], "0");
  EXPECT_EQ(r.All(Key("enabled", IDC_BACKING_COLOR)).back(), "0");
  EXPECT_EQ(r.All(Key("enabled", IDC_BLACK_MATTE)).back(), "0");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(VeltraneDialog, IgnoreDataPointsDisablesScreenValuesAndEnterOnPreferencesOnlyRenders) {
  const Report r = Run(Steps(
      "enable {}; enable {}; enable {}; click {}; enabled {}; enabled {}; enabled {}; select {} {}; record; renders; "
      "key enter; record; renders; click {}",
      {IDC_BACKING_COLOR, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES, IDC_IGNORE_POINTS, IDC_BACKING_COLOR,
       IDC_IGNORE_POINTS, IDC_SCREEN_VALUES, IDC_PANEL_LIST, kPreferencesPanel, IDC_OK}));
  for (int id : {IDC_BACKING_COLOR, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES})
    EXPECT_EQ(r.Get(Key("enabled", id)), "0") << id;
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_EQ(renders[0], "0");  // Ignore Data Points does not render
  EXPECT_GT(std::stoi(renders[1]), 0);
}

TEST_F(VeltraneDialog, DropperIsRefusedOnTheFilteredForegroundAndFeedsScreenValuesAndBlackMatte) {
  // The left half an uneven piece of backing, the right half a dark
  // blue-dominant foreground colour.
  WriteImage(Path("halves.png"), HalvesShot({60, 110, 200}, {40, 60, 90}));
  std::vector<std::string> args = ExistingInstance();
  args.insert(args.end(), {"--fg", Path("halves.png")});
  std::string showOffsets, showMatte;
  for (int s = veltrane::slider::masterOffset; s <= veltrane::slider::blueOffset; ++s)
    showOffsets += Steps("text {}; ", {Slider(veltrane::GrainSlider(s)).numberBoxId});
  for (int s = veltrane::slider::matteDensity; s <= veltrane::slider::blackGloss; ++s)
    showMatte += Steps("text {}; ", {Slider(veltrane::GrainSlider(s)).numberBoxId});
  const Report r = Run(
      Steps("pointer 20 20; select {} {}; lbutton 335 157; select {} {}; lbutton 555 157; enabled {}; enabled {}; "
            "enabled {}; enabled {}; select {} {}; click {}; record; ",
            {IDC_VIEW_LIST, kForegroundView, IDC_VIEW_LIST, kFilteredView, IDC_BACKING_COLOR, IDC_BLACK_MATTE,
             IDC_IGNORE_POINTS, IDC_SCREEN_VALUES, IDC_PANEL_LIST, kFilterAreaPanel, IDC_SCREEN_VALUES}) +
          showOffsets +
          Steps("select {} {}; select {} {}; lbutton 555 157; click {}; record; ",
                {IDC_PANEL_LIST, kBlackMattePanel, IDC_VIEW_LIST, kForegroundView, IDC_BLACK_MATTE}) +
          showMatte + Steps("click {}", {IDC_OK}),
      args);
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  // The click on the Filtered Foreground: the message and no sample (the
  // backing sample stays the set's average); the buttons are enabled all the
  // same, Black Matte too since a backing colour is known.
  const std::vector<std::string> boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  ExpectDropperRefusal(boxes[0]);
  EXPECT_NE(boxes[0].find("owner=none"), std::string::npos) << boxes[0];
  for (int id : {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES})
    EXPECT_EQ(r.Get(Key("enabled", id)), "1") << id;
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  veltrane::CntrlRecord want = Factory();
  // Screen Values on the backing sample, then Black Matte on the dark one.
  ASSERT_TRUE(veltrane::FitScreenValues(want, 60, 110, 200));
  EXPECT_EQ(BytesOf(Reported(records[0])), BytesOf(want));
  for (int s = veltrane::slider::masterOffset; s <= veltrane::slider::blueOffset; ++s) {
    const SliderRow& row = Slider(veltrane::GrainSlider(s));
    EXPECT_EQ(r.Get(Key("text", row.numberBoxId)), std::to_string(cv::SliderPosition(want, row))) << s;
  }
  cv::FitReferences references;
  ASSERT_TRUE(veltrane::FitBlackMatte(want, 40, 60, 90, references));
  EXPECT_EQ(BytesOf(Reported(records[1])), BytesOf(want));
  for (int s = veltrane::slider::matteDensity; s <= veltrane::slider::blackGloss; ++s) {
    const SliderRow& row = Slider(veltrane::GrainSlider(s));
    EXPECT_EQ(r.Get(Key("text", row.numberBoxId)), std::to_string(cv::SliderPosition(want, row))) << s;
  }
}

TEST_F(VeltraneDialog, ExistingInstanceShowsTheNativePreviewInEveryRenderedView) {
  const std::string select = Steps("; select {} ", {IDC_VIEW_LIST});
  const Report r = Run(Steps("cursel {}; renders; window; rect {}; screenshot ", {IDC_VIEW_LIST, IDC_PREVIEW}) +
                           Path("filtered.png") + select + Steps("{}; screenshot ", {kFilterAreaView}) +
                           Path("area.png") + select + Steps("{}; screenshot ", {kMatteView}) + Path("matte.png") +
                           Steps("; renders; click {}", {IDC_OK}),
                       ExistingInstance());
  EXPECT_EQ(r.Get(Key("cursel", IDC_VIEW_LIST)), std::to_string(kViews.renderedView));
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_NE(renders[0], "0");
  EXPECT_EQ(renders[1], renders[0]);  // the views show the last render
  const GrainPreview native = NativePreview(Factory(), ReadImage(Path("fg.png")));
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("filtered.png")), native.filtered), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("area.png")), native.filterArea), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("matte.png")), native.matte), 0);
  EXPECT_FALSE(std::filesystem::exists(session().folder() + "/Preference.vtr"));
}

}  // namespace

// The plug-in's dialog for the tests that every plug-in's dialog passes
// (dialog_plugins_test.cpp).
namespace winetest {

const DialogPlugin& VeltraneDialogPlugin() {
  namespace t = veltrane::dialog;
  static const DialogPlugin d = {
      &kPlugins[1], t::kPanels, t::kPanelCount, t::kReferencePanel, t::kViews, t::kSampleButtons,
      t::kAnySampleButtons, t::kHelpFile, veltrane::GrainSliderTable(),
      BytesOf(test_support::FactoryRecord<veltrane::CntrlRecord>()),
      "CORVALINE  Veltrane 2.0.3  -  Multprocessing support", "Black Matte|Filter Area|Preferences",
      "Foreground|Matte|Filter Area|Filtered Foreground", {}, kKeepX | kKeepSize};
  return d;
}

}  // namespace winetest
