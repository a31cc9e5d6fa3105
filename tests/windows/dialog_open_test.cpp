// Corvaline's setup command under Wine and Xvfb: opening on an existing
// instance, the ways the dialog ends, one-level Undo, the failures of the
// command and the timing report (a new instance's opening, Help and the About
// splash: dialog_plugins_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/tables.h"
#include "framework/numeric.h"
#include "hosts/windows/corvaline/dialog_tables.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

// Bytes 0..3 and 8..211: what a record copy carries (Cancel restores these).
bool SameCarriedFields(const corvaline::CntrlRecord& a, const corvaline::CntrlRecord& b) {
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  return std::memcmp(x, y, 4) == 0 && std::memcmp(x + 8, y + 8, offsetof(corvaline::CntrlRecord, reserved) - 8) == 0;
}

// The composite the preview render makes of `fg` over `bg` with `record`.
cv::Image PreviewComposite(corvaline::CntrlRecord record, const cv::Image& fg, const cv::Image& bg, bool matte) {
  corvaline::CompositorTables tables;
  corvaline::BuildCompositorTables(record, tables);
  cv::Image composite = fg, matteImage = fg;
  corvaline::CompositeImages images;
  images.foreground = fg.pixels.data();
  images.background = bg.pixels.data();
  images.output = composite.pixels.data();
  images.matte = matteImage.pixels.data();
  images.width = fg.width;
  images.height = fg.height;
  corvaline::CompositeJob job;
  corvaline::PrepareCompositeJob(record, tables, images, corvaline::CompositeMode::kPreview, job);
  for (int32_t row = 0; row < fg.height; ++row) corvaline::CompositeRow(&job, row);
  return matte ? matteImage : composite;
}

// The 320 x 240 preview area of a screenshot, client origin (ox, oy), preview
// frame control at client (fx, fy).
bool PreviewShows(const cv::Image& screen, int ox, int oy, int fx, int fy, const cv::Image& expected,
                  std::string& where) {
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const int sx = ox + fx + 5 + x, sy = oy + fy + 5 + y;
      const uint8_t* s = screen.pixels.data() + (size_t(screen.height - 1 - sy) * size_t(screen.width) + size_t(sx)) * 4;
      const uint8_t* e = expected.pixels.data() + (size_t(expected.height - 1 - y) * size_t(expected.width) + size_t(x)) * 4;
      if (s[0] != e[0] || s[1] != e[1] || s[2] != e[2]) {
        where = "preview pixel " + std::to_string(x) + ", " + std::to_string(y);
        return false;
      }
    }
  return true;
}

class SetupDialog : public DialogTest {};

TEST_F(SetupDialog, ExistingInstanceOpensOnTheCompositeAlreadyRendered) {
  corvaline::CntrlRecord record = FactoryRecord();
  WriteBytes(Path("record.orv"), BytesOf(record));
  const Report r = Run("cursel 14; renders; window; rect 21; screenshot " + Path("opening.png") + "; click 20",
                       {"--record", Path("record.orv")});
  EXPECT_EQ(r.Get("cursel-14"), "3");
  EXPECT_EQ(r.Get("renders"), "1");
  const Box origin = BoxOf(r.Get("client-origin") + " 0 0");
  const Box frame = BoxOf(r.Get("rect-21"));
  const cv::Image expected =
      PreviewComposite(record, ReadImage(Path("fg.png")), ReadImage(Path("bg.png")), false);
  std::string where;
  EXPECT_TRUE(PreviewShows(ReadImage(Path("opening.png")), origin.left, origin.top, frame.left, frame.top, expected, where))
      << where;
  EXPECT_FALSE(std::filesystem::exists(session().folder() + "/Preference.orv"));
}

struct EndCase {
  const char* name;
  const char* steps;
  bool keepsEdit;
};

// One line right on Matte Density (1.0 -> position 51), then the ending.
const EndCase kEndings[] = {
    {"ok", "scroll 146 lineright; click 20", true},
    {"cancel", "scroll 146 lineright; click 19", false},
    {"close-box", "scroll 146 lineright; close", true},
    {"enter-and-escape-then-cancel", "scroll 146 lineright; key escape; key enter; window; click 19", false},
};

TEST_F(SetupDialog, OkKeepsEditsCancelRestoresTheCloseBoxActsLikeOk) {
  for (const EndCase& c : kEndings) {
    const Report r = Run(c.steps);
    const corvaline::CntrlRecord after = RecordOf(r.Get("record-after"));
    corvaline::CntrlRecord expected = FactoryRecord();
    if (c.keepsEdit) expected.matteDensity = cv::Stored(51.0L * 0.02f);
    EXPECT_TRUE(SameCarriedFields(after, expected)) << c.name << ": matteDensity " << after.matteDensity;
    EXPECT_EQ(r.Get("result"), "0") << c.name;
    EXPECT_EQ(r.All("step-error").size(), 0u) << c.name << r.output;
    EXPECT_EQ(r.Get("record-locks-left"), "0") << c.name;
  }
  // Escape and Enter did not close the dialog: the window was still there.
  const Report r = Run(kEndings[3].steps);
  EXPECT_EQ(r.Get("caption"), "CORVALINE Image Compositing 2.0.3  -  Multiprocessing support");
}

TEST_F(SetupDialog, UndoRestoresOneLevelAndDisablesItself) {
  const Report r = Run(
      "enabled 18; scroll 146 lineright; enabled 18; scroll 146 lineright; click 18; enabled 18; text 101; thumb 146; "
      "record; renders; click 18; click 20");
  const std::vector<std::string> enabled = r.All("enabled-18");
  EXPECT_EQ(enabled, (std::vector<std::string>{"0", "1", "0"}));
  EXPECT_EQ(r.Get("text-101"), "51");
  EXPECT_EQ(r.Get("thumb-146"), "51");
  EXPECT_EQ(RecordOf(r.Get("record")).matteDensity, cv::Stored(51.0L * 0.02f));
  EXPECT_EQ(r.Get("renders"), "3");  // two steps and the Undo
  EXPECT_EQ(r.Get("click-18"), "disabled");
  EXPECT_EQ(RecordOf(r.Get("record-after")).matteDensity, cv::Stored(51.0L * 0.02f));
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* box;
  bool handleSet;
};

TEST_F(SetupDialog, FailuresReleaseEverythingAndReturnZero) {
  // The GUIrecord of Corvaline: 232 bytes of fixed fields, five slot rows of
  // five rectangles and 45 scrollbar handles.
  const std::string guiRecordBytes = std::to_string(232 + 5 * 5 * 16 + 45 * 4);
  const FailureCase cases[] = {
      {"no frame callback", {"--hide", "VEffGetFrameProc"},
       "owner=none type=0x02010 caption=\"PROBLEM\" text=\"Callback function not found.\"", false},
      {"no record block", {"--fail-alloc", "312"},
       "owner=none type=0x02010 caption=\"PROBLEM\" text=\"Failed to create buffer for CntrlRecord.\"", false},
      {"no GUIrecord", {"--fail-alloc", guiRecordBytes},
       "owner=none type=0x02040 caption=\"PROBLEM\" text=\"Memory allocation of GUIrecord failed.\"", true},
  };
  for (const FailureCase& c : cases) {
    const Report r = Run("click 20", c.args);
    EXPECT_EQ(r.Get("result"), "0") << c.name;
    EXPECT_EQ(MessageBoxes(r), std::vector<std::string>{c.box}) << c.name << r.output;
    EXPECT_EQ(r.Get("dialog"), "not found") << c.name;
    EXPECT_EQ(r.Get("record-handle"), c.handleSet ? "set" : "0") << c.name;
    if (c.handleSet) {
      EXPECT_EQ(r.Get("record-locks-left"), "0") << c.name;
    }
  }
}

// A right click in the dialog shows the zone timing of the last render.
TEST_F(SetupDialog, ARightClickReportsTheRenderTiming) {
  const Report r = Run("rbutton 100 100; click 20");
  const std::vector<std::string> boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0].rfind("owner=none type=0x02040 caption=\"PROCESS TIMING INFO\" text=\"Time in zone 0 thread: ", 0),
            0u)
      << boxes[0];
}

}  // namespace

// A host folder whose path fits "callback.dll" into the 260-character buffer
// but not "Preference.orv": the setup goes on with the factory record and says
// that the preference file cannot be created; nothing overflows.
TEST_F(SetupDialog, AFolderTooLongForThePreferenceFileIsReportedAndTheDialogOpens) {
  // The host hands the folder on as given, with a separator added: 246
  // characters, so folder + "callback.dll" takes 258 and folder +
  // "Preference.orv" would take 260, one more than the buffer holds with its NUL.
  constexpr size_t kFolderChars = 246;
  std::string folder = session().output() + "/";
  while (folder.size() + 1 < kFolderChars) folder += folder.size() % 40 == 39 ? '/' : 'x';
  if (folder.back() == '/') folder.back() = 'y';
  ASSERT_EQ(folder.size() + 1, kFolderChars);
  std::filesystem::create_directories(folder);
  const Report r = Run("record; click 20", {"--folder", folder});
  EXPECT_EQ(r.Get("result"), "0");
  EXPECT_EQ(HexBytes(r.Get("record")), BytesOf(FactoryRecord()));
  const auto boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0], "owner=none type=0x02040 caption=\"PROBLEM\" text=\"Unable to create Preference file!\"");
}

// The plug-in's dialog for the tests that every plug-in's dialog passes
// (dialog_plugins_test.cpp).
namespace winetest {

const DialogPlugin& CorvalineDialogPlugin() {
  namespace t = corvaline::dialog;
  static const DialogPlugin d = {
      &kPlugins[0], t::kPanels, t::kPanelCount, t::kReferencePanel, t::kViews, t::kSampleButtons,
      t::kAnySampleButtons, t::kHelpFile, corvaline::CompositorSliderTable(),
      BytesOf(test_support::FactoryRecord<corvaline::CntrlRecord>()),
      "CORVALINE Image Compositing 2.0.3  -  Multiprocessing support",
      "Black Matte|White Matte|Screen|Flare|FG Level|FG Gamma|FG Black|FG Saturation|BG Level|BG Gamma|BG Black|"
      "BG Saturation|BG Test|External Matte|Preferences",
      "Foreground|Background|Matte|Composite",
      {{IDC_FG_MATTE_LIST, "None|FG Image|BG Image"}, {IDC_BG_MATTE_LIST, "None|FG Image|BG Image"}},
      kKeepX | kKeepSize};
  return d;
}

}  // namespace winetest
