// The preview's mouse tools in Corvaline's dialog: the dropper and its sample
// sets, the sample-driven buttons (Backing Color, Black Matte, White Matte,
// FG to BG, BG to FG) against the native core's fits, and the zoom, hand and
// wipe tools on the screen.
//
// The preview lies at client (295, 57), 320 x 240, for the template's frame;
// (400, 150) is a point inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/corvaline/fits.h"
#include "effects/corvaline/sliders.h"
#include "effects/corvaline/tables.h"
#include "hosts/windows/corvaline/dialog_tables.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

class Tools : public DialogTest {};

constexpr int kPreviewX = 295, kPreviewY = 57;

std::string Solid(int r, int g, int b) {
  return "solid:320x240:" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

std::string Enabled(const std::vector<int>& ids) {
  std::string steps;
  for (int id : ids) steps += "enabled " + std::to_string(id) + "; ";
  return steps;
}

// The enabled states of 15, 16, 17, 44, 45, 46 at the n-th query of each.
std::string States(const Report& r, size_t n) {
  std::string s;
  for (const char* id : {"15", "16", "17", "44", "45", "46"}) {
    const std::vector<std::string> all = r.All(std::string("enabled-") + id);
    s += n < all.size() ? all[n] : "?";
  }
  return s;
}

// Backing Color, Black Matte, Ignore Data Points, White Matte, FG to BG, BG to FG.
const std::vector<int> kSampleButtons(corvaline::dialog::kSampleButtons.ids,
                                      corvaline::dialog::kSampleButtons.ids + corvaline::dialog::kSampleButtons.count);

TEST_F(Tools, DropperOnANewInstanceThenBackingColorFromAGreenSample) {
  // A new instance: a sample enables only Backing Color and Ignore Data
  // Points; after Backing Color a sample enables all six.
  const Report r = Run("pointer 20 20; " + Enabled(kSampleButtons) + "lbutton 400 150; " + Enabled(kSampleButtons) +
                           "click 15; record; " + Enabled(kSampleButtons) + "enabled 18; text 194; text 195; "
                           "lbutton 400 150; " + Enabled(kSampleButtons) + "click 17; record; " +
                           Enabled(kSampleButtons) + "click 20",
                       {"--fg", Solid(30, 180, 60)});
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  EXPECT_EQ(States(r, 0), "000000");
  EXPECT_EQ(States(r, 1), "101000");
  EXPECT_EQ(States(r, 2), "000000");
  EXPECT_EQ(r.Get("enabled-18"), "1");
  EXPECT_EQ(States(r, 3), "111111");
  EXPECT_EQ(States(r, 4), "000000");  // Ignore Data Points
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  const corvaline::CntrlRecord picked = RecordOf(records[0]);
  EXPECT_EQ(picked.backingRed, 30);
  EXPECT_EQ(picked.backingGreen, 180);
  EXPECT_EQ(picked.backingBlue, 60);
  EXPECT_EQ(picked.screenColor, 1);
  EXPECT_EQ(picked.gate2, 0.5f);  // the factory's 0.0 becomes 0.5 on a green backing
  const char* const* green = corvaline::ScreenColorLabels(1);
  EXPECT_EQ(r.Get("text-194"), green[0]);
  EXPECT_EQ(r.Get("text-195"), green[1]);
  // Ignore Data Points changes no setting.
  EXPECT_EQ(records[1], records[0]);
}

TEST_F(Tools, CompositeClicksSampleByTheMatteAndShiftClicksAddUpToTwenty) {
  // An existing record: the Composite is shown and every button is
  // available. On the blue-screen shot the skin square (230, 180, 140) and
  // the red bar (170, 40, 50) are foreground (matte 0), the backing is
  // background. Image (120, 90) is skin, (100, 180) the bar, (20, 20) backing.
  // Once the skin is the backing colour the Composite keys it away, so the
  // later clicks are made on the Foreground view.
  WriteBytes(Path("record.orv"), BytesOf(FactoryRecord()));
  std::string steps = "pointer 20 20; cursel 14; lbutton 415 147; lbutton 315 77; " + Enabled(kSampleButtons) +
                      "click 15; record; select 14 0; key shift down; lbutton 415 147; lbutton 395 237; "
                      "key shift up; click 15; record; select 14 0; lbutton 415 147; key shift down; ";
  for (int i = 1; i < 20; ++i) steps += "lbutton 415 147; ";
  steps += "post-lbutton 395 237; wait 1500; sync; key shift up; click 15; record; select 14 2; lbutton 395 237; "
           "click 15; record; click 20";
  const Report r = Run(steps, {"--record", Path("record.orv")});
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  EXPECT_EQ(r.Get("cursel-14"), "3");
  EXPECT_EQ(States(r, 0), "111111");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 4u);
  struct Backing {
    int r, g, b, screen;
  };
  const Backing expected[] = {
      {230, 180, 140, 0},  // the skin click; the backing click went to the background set
      {200, 110, 95, 0},   // skin and bar averaged: (400 / 2, 220 / 2, 190 / 2)
      {230, 180, 140, 0},  // twenty skin samples; the twenty-first (the bar) is refused
      {170, 40, 50, 0},    // the Matte view samples the foreground image
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const corvaline::CntrlRecord got = RecordOf(records[i]);
    EXPECT_EQ(got.backingRed, expected[i].r) << i;
    EXPECT_EQ(got.backingGreen, expected[i].g) << i;
    EXPECT_EQ(got.backingBlue, expected[i].b) << i;
    EXPECT_EQ(got.screenColor, expected[i].screen) << i;
  }
  EXPECT_EQ(MessageBoxes(r), (std::vector<std::string>{
                                 "owner=none type=0x02040 caption=\"Average_FGPixel\" text=\"gFGPixelCount > 20\""}));
}

TEST_F(Tools, TheFitButtonsSetTheRecordAsTheCoreFitsDo) {
  // Foreground (150, 140, 200): a bright, blue-tinted colour under the
  // factory's blue backing; background (90, 120, 70). The Foreground and
  // Background views choose the set a click goes into.
  WriteBytes(Path("record.orv"), BytesOf(FactoryRecord()));
  const std::string fgClick = "select 14 0; lbutton 400 150; ";
  const std::string bothClicks = "select 14 1; lbutton 400 150; " + fgClick;
  const Report r = Run(fgClick + "click 16; record; renders; enabled 16; " + fgClick + "click 44; record; renders; " +
                           bothClicks + "select 12 4; click 45; record; " + bothClicks +
                           "select 12 9; click 46; record; " + bothClicks + "select 12 7; click 45; record; " +
                           "enabled 18; click 18; record; click 20",
                       {"--record", Path("record.orv"), "--fg", Solid(150, 140, 200), "--bg", Solid(90, 120, 70)});
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  EXPECT_EQ(r.All("click-16").size() + r.All("click-44").size() + r.All("click-45").size() +
                r.All("click-46").size(),
            0u)
      << "a fit button was disabled: " << r.output;
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 6u);

  // The same fits on the native core, each after the tables of the record as
  // it stands, each followed by the render's tables of its result.
  corvaline::CntrlRecord expected = FactoryRecord();
  corvaline::CompositorTables tables;
  corvaline::CompositorFitReferences references;
  const corvaline::ColorSample fg{{150, 140, 200}}, bg{{90, 120, 70}};
  std::vector<corvaline::CntrlRecord> after;
  auto fit = [&](auto run) {
    corvaline::BuildCompositorTables(expected, tables);
    run();
    corvaline::BuildCompositorTables(expected, tables);
    after.push_back(expected);
  };
  fit([&] { EXPECT_TRUE(corvaline::FitBlackMatte(expected, tables, fg, references)); });
  fit([&] { EXPECT_TRUE(corvaline::FitWhiteMatte(expected, tables, fg)); });
  fit([&] {
    EXPECT_TRUE(corvaline::MatchColors(expected, tables, corvaline::MatchSide::kForeground,
                                       corvaline::MatchPanel::kLevel, fg, bg, references));
  });
  fit([&] {
    EXPECT_TRUE(corvaline::MatchColors(expected, tables, corvaline::MatchSide::kBackground,
                                       corvaline::MatchPanel::kGamma, fg, bg, references));
  });
  after.push_back(expected);  // FG Saturation: no change
  const char* const what[] = {"Black Matte", "White Matte", "FG to BG on FG Level", "BG to FG on BG Gamma",
                              "FG to BG on FG Saturation"};
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(HexBytes(records[i]), BytesOf(after[i])) << what[i];
  // The fits moved what they set.
  const corvaline::CntrlRecord factory = FactoryRecord();
  EXPECT_NE(after[0].matteDensity, factory.matteDensity);
  EXPECT_EQ(after[1].cleanUpBalance, 50.0f);
  EXPECT_NE(std::memcmp(after[2].fgLevel, factory.fgLevel, sizeof factory.fgLevel), 0);
  EXPECT_NE(std::memcmp(after[3].bgGamma, factory.bgGamma, sizeof factory.bgGamma), 0);
  // Every fit ends with a render and the buttons disabled.
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(r.Get("enabled-16"), "0");
  // Undo returns to the record before the last press.
  EXPECT_EQ(r.Get("enabled-18"), "1");
  EXPECT_EQ(HexBytes(records[5]), BytesOf(after[3]));
}

TEST_F(Tools, ZoomClicksAndAHandDrag) {
  // Preview (75, 60) shows image (75, 60), backing, at the full view; after a
  // zoom-in click at the centre (zoom 0.875, pan 20, 15) it shows about
  // image (85, 67), skin. The hand dragged 100 pixels left stops the pan at
  // 320 - 280 = 40: preview (55, 60) then shows image (88, 67), skin, where
  // it showed image (68, 67), backing, before.
  const Report r = Run(
      "pointer 20 20; command 39 0; pixel 370 117; lbutton 455 177; pixel 370 117; pixel 350 117; "
      "command 40 0; drag 455 177 355 177 4; pixel 350 117; cursor; command 39 0; key alt down; lbutton 455 177; "
      "key shift; key alt up; pixel 370 117; click 20");
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  const std::string backing = "40 80 200", skin = "230 180 140";
  EXPECT_EQ(r.All("pixel-370-117"), (std::vector<std::string>{backing, skin, backing}));
  EXPECT_EQ(r.All("pixel-350-117"), (std::vector<std::string>{backing, skin}));
  EXPECT_EQ(r.Get("cursor"), "103");  // the open hand after the drag
}

TEST_F(Tools, TheWipeComparesThePreviousPictureWithTheCurrentOne) {
  // The Background view replaces the Foreground picture, which becomes the
  // previous one. At preview column 20: rows 20 and 220 (client y 77, 277).
  const Report r = Run(
      "wait 500; sync; select 14 1; command 41 0; press 315 57; wait 300; pixel 315 77; pixel 315 277; "
      "post-mousemove 315 400; wait 300; pixel 315 77; pixel 315 277; post-mousemove 315 177; wait 300; "
      "pixel 315 77; pixel 315 277; release 315 177; wait 300; pixel 315 77; pixel 315 277; cursor; click 20");
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  const std::string previous = "40 80 200", current = "60 150 60";
  // Pressed at the top line: all previous; held at the bottom edge: all
  // current; at the middle: current above, previous below; released: all
  // current again.
  EXPECT_EQ(r.All("pixel-315-77"), (std::vector<std::string>{previous, current, current, current}));
  EXPECT_EQ(r.All("pixel-315-277"), (std::vector<std::string>{previous, current, previous, current}));
  EXPECT_EQ(r.Get("cursor"), "104");
}

}  // namespace
