// Corvaline's sliders in the real dialog: every scroll code, typed numbers
// applied with Enter through the keyboard hook, title clicks on every panel.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/numeric.h"
#include "hosts/windows/corvaline/dialog_tables.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

class Sliders : public DialogTest {};

float Stored(long double v) { return cv::Stored(v); }

TEST_F(Sliders, FactoryGammaShowsFiftyAndOneStepStoresFour) {
  const Report r = Run(
      "select 12 5; text 122; thumb 167; scroll 167 lineright; text 122; record; scroll 167 lineleft; "
      "scroll 167 lineleft; text 122; record; click 20");
  EXPECT_EQ(r.All("text-122"), (std::vector<std::string>{"50", "51", "49"}));
  EXPECT_EQ(r.Get("thumb-167"), "50");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(RecordOf(records[0]).fgGamma[0], 4.0f);
  EXPECT_EQ(RecordOf(records[1]).fgGamma[0], -4.0f);
  EXPECT_EQ(RecordOf(records[1]).fgGamma[1], 1.0f);  // only the red slider moved
}

TEST_F(Sliders, LineAndPageStopAtTheEndsAndOnlyCommittingCodesRender) {
  const Report r = Run(
      "scroll 149 lineright; text 104; record; scroll 147 pageleft; text 102; scroll 147 pageright; text 102; "
      "record; renders; scroll 147 left; text 102; renders; scroll 147 endscroll; renders; click 20");
  EXPECT_EQ(r.Get("text-104"), "100");  // Red Density at 100 stays at 100
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(RecordOf(records[0]).density1, Stored(100.0L * 0.01f));
  EXPECT_EQ(r.All("text-102"), (std::vector<std::string>{"0", "10", "10"}));  // page left at 0 stays at 0
  EXPECT_EQ(RecordOf(records[1]).blackGloss, 5.0f);
  // Three committing codes rendered; "to the left end" and end-scroll did not.
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"3", "3", "3"}));
}

TEST_F(Sliders, ThumbTrackRestoresTheRecordAndTheReleaseStoresTheGridValue) {
  const Report r = Run(
      "select 12 3; scroll 159 thumbtrack 70; text 114; thumb 159; record; renders; enabled 18; "
      "scroll 159 thumbtrack 50; scroll 159 thumbpos 50; scroll 159 endscroll; renders; record; text 114; click 20");
  EXPECT_EQ(r.All("text-114"), (std::vector<std::string>{"70", "50"}));
  EXPECT_EQ(r.Get("thumb-159"), "70");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(RecordOf(records[0]).whiteBalance, 1.001f);  // dragging keeps the stored value
  EXPECT_EQ(r.Get("enabled-18"), "0");                    // and takes no Undo step
  // Released at the start: the factory 1.001 lies off the grid and becomes
  // the grid value of position 50, 50 x 0.008 + 0.6 = 1.0; one render.
  EXPECT_EQ(RecordOf(records[1]).whiteBalance, Stored(50.0L * 0.008f + 0.6f));
  EXPECT_EQ(RecordOf(records[1]).whiteBalance, 1.0f);
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"0", "1"}));
}

TEST_F(Sliders, EnterAppliesTheTypedNumbersOfTheShownPanelOnly) {
  const Report r = Run(
      "settext 101 150; key enter; text 101; thumb 146; record; enabled 18; renders; "
      "select 12 1; settext 107 250; settext 111 9; key enter; thumb 152; record; renders; "
      "select 12 2; key enter; thumb 156; record; click 20");
  EXPECT_EQ(r.Get("text-101"), "150");
  EXPECT_EQ(r.Get("thumb-146"), "100");
  EXPECT_EQ(r.Get("enabled-18"), "1");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(RecordOf(records[0]).matteDensity, 3.0f);  // 150 x 0.02, through the setter unclamped
  EXPECT_EQ(r.Get("thumb-152"), "100");
  EXPECT_EQ(RecordOf(records[1]).cleanUpBalance, 250.0f);
  EXPECT_EQ(RecordOf(records[1]).screenRed, 0.0f);  // typed on a hidden panel: kept in its box
  EXPECT_EQ(RecordOf(records[2]).screenRed, -41.0f);
  EXPECT_EQ(r.Get("thumb-156"), "9");
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"1", "2"}));
}

using namespace corvaline::dialog;  // the panels

// Title slots are the places of the reference panel's row titles.
std::vector<std::string> TitleSlotCentres(const Report& r) {
  std::vector<std::string> centres;
  const cv::PanelEntry& reference = kPanels[kReferencePanel];
  for (int row = 0; row < reference.rowCount; ++row)
    centres.push_back(CentreOf(BoxOf(r.Get(Key("rect", reference.rows[row].title)))));
  return centres;
}

TEST_F(Sliders, TitleClicksResetTheirRowOnEveryPanelAndNothingElse) {
  const cv::PanelEntry& reference = kPanels[kReferencePanel];
  std::string rects;
  for (int row = 0; row < reference.rowCount; ++row) rects += Steps("rect {}; ", {reference.rows[row].title});
  const std::vector<std::string> centres = TitleSlotCentres(Run(rects + "click 20"));
  ASSERT_EQ(centres.size(), 5u);
  auto press = [&](int row) { return "lbutton " + centres[size_t(row)] + "; "; };
  // Move every slider off its title-click value, then click its title.
  std::string steps;
  int sliderPanels = 0;
  for (int p = 0; p < kPanelCount; ++p) {
    const cv::PanelEntry& panel = kPanels[p];
    if (panel.rowCount == 0) continue;
    ++sliderPanels;
    steps += Steps("select {} {}; ", {IDC_PANEL_LIST, p});
    for (int row = 0; row < panel.rowCount; ++row) {
      steps += Steps("scroll {} thumbpos 7; ", {panel.rows[row].scrollbar});
      if (panel.rowCount == 3 && row == 0) steps += press(3) + press(4) + "record; ";  // slots without a title
      steps += press(row);
    }
  }
  ASSERT_EQ(sliderPanels, 13);
  steps += Steps("record; renders; select {} {}; ", {IDC_PANEL_LIST, kExternalMattePanel}) + press(0) +
           Steps("renders; record; select {} {}; ", {IDC_PANEL_LIST, kPreferencesPanel}) + press(1) +
           "renders; record; enabled 18; click 20";
  const Report r = Run(steps);
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 10u + 3u);
  // After a press in slot 4 or 5 of a three-row panel, row 1 still holds
  // position 7: nothing was reset.
  EXPECT_EQ(RecordOf(records[0]).screenRed, -43.0f);
  EXPECT_EQ(RecordOf(records[1]).fgLevel[0], Stored(7.0L * 0.0125f));
  // Every title-click value equals the factory default of its field.
  const corvaline::CntrlRecord factory = FactoryRecord();
  const corvaline::CntrlRecord reset = RecordOf(records[10]);
  for (int i = 0; i < corvaline::kSliderCount; ++i) {
    const cv::SliderRow& row = corvaline::kCompositorSliders[i];
    EXPECT_EQ(cv::SliderFieldValue(&reset, row), cv::SliderFieldValue(&factory, row)) << "slider " << row.sliderId;
  }
  // On External Matte and Preferences a title press changes no value but
  // takes the snapshot and renders.
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 3u);
  EXPECT_EQ(std::stoi(renders[1]), std::stoi(renders[0]) + 1);
  EXPECT_EQ(std::stoi(renders[2]), std::stoi(renders[1]) + 1);
  EXPECT_EQ(HexBytes(records[11]), HexBytes(records[10]));
  EXPECT_EQ(HexBytes(records[12]), HexBytes(records[10]));
  EXPECT_EQ(r.Get("enabled-18"), "1");
}

}  // namespace
