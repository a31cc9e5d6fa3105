// The compositor's record-bound controls that are not sliders: the check
// boxes and the matte source lists (from Corvaline's dialog table), and the
// backing-colour pick.
#include <gtest/gtest.h>

#include "framework/numeric.h"
#include "hosts/windows/corvaline/dialog_tables.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

class RecordControls : public DialogTest {};

// The check boxes and the matte source lists as the plug-in binds them to
// the record.
using corvaline::dialog::kCheckBoxes;
using corvaline::dialog::kSourceLists;
using Switch = corvaline::dialog::SwitchBinding;

TEST_F(RecordControls, TheOpeningShowsTheRecordsSwitchesAndSources) {
  corvaline::CntrlRecord record = FactoryRecord();
  record.fgMatteInvert = 1;
  record.matteOnly = 1;
  record.bgTestEnable = 1;
  record.fgMatteSource = 1;
  record.bgMatteSource = 2;
  WriteBytes(Path("record.orv"), BytesOf(record));
  std::string steps;
  for (const Switch& s : kCheckBoxes) steps += "checked " + std::to_string(s.id) + "; ";
  for (const Switch& list : kSourceLists) steps += "cursel " + std::to_string(list.id) + "; ";
  const Report r = Run(steps + "click 20", {"--record", Path("record.orv")});
  for (const Switch& s : kCheckBoxes)
    EXPECT_EQ(r.Get("checked-" + std::to_string(s.id)), std::to_string(record.*s.field)) << s.id;
  for (const Switch& list : kSourceLists)
    EXPECT_EQ(r.Get(Key("cursel", list.id)), std::to_string(record.*list.field)) << list.id;
}

TEST_F(RecordControls, EachSwitchAndListStoresItsValueWithAnUndoStepAndARender) {
  // External Matte holds the lists and the first five boxes; BG Test the last.
  std::string steps = Steps("select {} {}; ", {IDC_PANEL_LIST, corvaline::dialog::kExternalMattePanel});
  for (const Switch& s : kCheckBoxes) {
    if (s.id == IDC_TEST_ENABLED) steps += Steps("select {} {}; ", {IDC_PANEL_LIST, corvaline::dialog::kBgTestPanel});
    steps += "click " + std::to_string(s.id) + "; record; renders; ";
  }
  steps += "select 12 13; select 47 2; record; select 49 1; record; enabled 18; click 18; record; select 12 12; "
           "click 56; record; renders; click 20";
  const Report r = Run(steps);
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 6u + 4u);
  corvaline::CntrlRecord expected = FactoryRecord();
  for (size_t i = 0; i < 6; ++i) {
    expected.*kCheckBoxes[i].field = 1;
    const corvaline::CntrlRecord got = RecordOf(records[i]);
    for (const Switch& s : kCheckBoxes) EXPECT_EQ(got.*s.field, expected.*s.field) << "after " << kCheckBoxes[i].id;
  }
  const std::vector<std::string> renders = r.All("renders");
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(renders[i], std::to_string(i + 1));
  EXPECT_EQ(RecordOf(records[6]).fgMatteSource, 2);
  EXPECT_EQ(RecordOf(records[7]).bgMatteSource, 1);
  EXPECT_EQ(r.Get("enabled-18"), "1");
  EXPECT_EQ(RecordOf(records[8]).bgMatteSource, 0);  // Undo of the last list change
  EXPECT_EQ(RecordOf(records[8]).fgMatteSource, 2);
  EXPECT_EQ(RecordOf(records[9]).bgTestEnable, 0);   // a second click clears the switch
  EXPECT_EQ(renders.back(), "10");                   // six boxes, two lists, Undo, one box
}

TEST_F(RecordControls, BackingColourPickReloadsThePreferencesAndRelabels) {
  // The dropper (still to come) enables Backing Color and sets the sample;
  // here the button is enabled for it and the sample is the start value
  // (0, 0, 0), whose tie of all three channels gives a blue screen.
  const Report r = Run(
      "scroll 146 lineright; select 12 3; scroll 163 thumbpos 30; select 12 0; enable 15; click 15; record; "
      "enabled 15; enabled 16; enabled 17; enabled 18; enabled 44; enabled 45; enabled 46; cursel 14; text 101; "
      "text 194; text 195; text 262; text 271; renders; click 18; record; click 20");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  const corvaline::CntrlRecord picked = RecordOf(records[0]);
  corvaline::CntrlRecord expected = FactoryRecord();  // the preference file: factory defaults
  expected.backingRed = expected.backingGreen = expected.backingBlue = 0;
  expected.screenColor = 2;
  EXPECT_EQ(picked.matteDensity, expected.matteDensity);
  EXPECT_EQ(picked.gate2, expected.gate2);
  EXPECT_EQ(picked.backingRed, 0);
  EXPECT_EQ(picked.backingGreen, 0);
  EXPECT_EQ(picked.backingBlue, 0);
  EXPECT_EQ(picked.screenColor, 2);
  EXPECT_EQ(r.Get("text-101"), "50");
  for (const char* id : {"15", "16", "17", "44", "45", "46"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "0") << id;
  EXPECT_EQ(r.Get("enabled-18"), "1");
  EXPECT_EQ(r.Get("cursel-14"), "3");  // the composite, rendered
  EXPECT_EQ(r.Get("renders"), "3");    // two slider steps, the pick
  EXPECT_EQ(r.Get("text-194"), "Red Density");
  EXPECT_EQ(r.Get("text-195"), "Green Density");
  EXPECT_EQ(r.Get("text-262"), " \\nBlue");
  EXPECT_EQ(r.Get("text-271"), " \\nMagenta");
  // Undo returns to the settings before the pick.
  const corvaline::CntrlRecord undone = RecordOf(records[1]);
  EXPECT_EQ(undone.backingBlue, 200);
  EXPECT_EQ(undone.gate2, cv::Stored(30.0L * 0.01f));
  EXPECT_EQ(undone.matteDensity, cv::Stored(51.0L * 0.02f));
}

}  // namespace
