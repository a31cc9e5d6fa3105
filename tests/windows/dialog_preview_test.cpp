// The preview of Corvaline's dialog: the resolution step-down and the fatal
// allocation failure, the frame selector's scroll codes and the frame box,
// the view list, the colour readout and the tool cursors.
#include <gtest/gtest.h>

#include <sstream>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/tables.h"
#include "framework/numeric.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

class Preview : public DialogTest {};

const char kResolutionBox[] =
    "owner=none type=0x02040 caption=\"RESOLUTION\" text=\"Unable to set the resoultion per user request.\"";
const char kFatalBox[] = "owner=none type=0x02040 caption=\"FATAL\" text=\"Unable to allocate heap.\"";

struct ResolutionCase {
  int hostWidth, hostHeight;
  int choice;  // entry of list 37
  bool stepsDown;
  int shownEntry;
  const char* fetchSize;
};

TEST_F(Preview, ResolutionChoiceStepsDownWhenTheHostFrameIsSmaller) {
  const ResolutionCase cases[] = {
      {600, 400, 1, true, 0, "320 240"},   // 640 x 480 does not fit a 600 x 400 frame
      {800, 600, 2, false, 2, "720 540"},  // 720 x 540 does
  };
  for (const ResolutionCase& c : cases) {
    WriteInputs(c.hostWidth, c.hostHeight);
    const Report r = Run("select 14 3; select 37 " + std::to_string(c.choice) + "; cursel 37; cursel 14; frames; renders; click 20");
    EXPECT_EQ(MessageBoxes(r), c.stepsDown ? std::vector<std::string>{kResolutionBox} : std::vector<std::string>{})
        << c.hostWidth;
    EXPECT_EQ(r.Get("cursel-37"), std::to_string(c.shownEntry));
    EXPECT_EQ(r.Get("cursel-14"), "0");  // a resolution change ends on the Foreground view
    const std::vector<std::string> calls = r.All("frame-call");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], std::string("0 0 ") + c.fetchSize + " 1511 host-thread");
    EXPECT_EQ(calls[3], std::string("0 1 ") + c.fetchSize + " 1511 host-thread");
    EXPECT_EQ(r.Get("renders"), "1");
  }
}

TEST_F(Preview, AFrameSmallerThanThePreviewGivesTheFatalMessageAndTheDialogGoesOn) {
  WriteInputs(300, 200);
  const Report r = Run(
      "enabled 9; enabled 10; enabled 14; frames; scroll 146 lineright; record; select 14 3; select 37 1; "
      "settext 9 1; key enter; lbutton 400 150; mousemove 400 150; rbutton 400 150; select 12 14; click 20",
      {"--frames", "10"});
  EXPECT_EQ(r.Get("result"), "0");
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  const std::vector<std::string> boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 3u) << r.output;
  EXPECT_EQ(boxes[0], kFatalBox);  // at the opening
  EXPECT_EQ(boxes[1], kFatalBox);  // and again for the resolution choice
  EXPECT_NE(boxes[2].find("PROCESS TIMING INFO"), std::string::npos);
  // No frame is fetched, nothing is rendered; the frame selector and the
  // view list are disabled, the record is still edited.
  EXPECT_EQ(r.Get("frame-calls"), "0");
  EXPECT_EQ(r.Get("renders-total"), "0");
  for (const char* id : {"9", "10", "14"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "0") << id;
  EXPECT_EQ(RecordOf(r.Get("record")).matteDensity, cv::Stored(51.0L * 0.02f));
}

TEST_F(Preview, FrameSelectorCodesAndTheFrameBox) {
  const Report r = Run(
      "scroll 10 lineright; text 9; cursel 14; renders; scroll 10 pageright; text 9; "
      "scroll 10 thumbtrack 40; text 9; thumb 10; cursel 14; renders; scroll 10 thumbpos 40; cursel 14; renders; "
      "scroll 10 thumbpos 99; scroll 10 lineright; text 9; settext 9 3; scroll 10 pageleft; text 9; frames; "
      "settext 9 5; key enter; settext 9 0; key enter; text 9; settext 9 40000; key enter; text 9; thumb 10; "
      "frames; click 20",
      {"--frames", "100"});
  EXPECT_EQ(r.All("text-9"), (std::vector<std::string>{"1", "11", "40", "99", "0", "0", "99"}));
  // A step ends on the rendered Composite; dragging shows the raw foreground.
  EXPECT_EQ(r.All("cursel-14"), (std::vector<std::string>{"3", "0", "3"}));
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(r.All("thumb-10"), (std::vector<std::string>{"40", "99"}));
  std::vector<int> fetched;
  for (const std::string& call : r.All("frame-call")) {
    std::istringstream in(call);
    int frame, source;
    in >> frame >> source;
    if (source == 0) fetched.push_back(frame);
  }
  EXPECT_EQ(fetched, (std::vector<int>{0, 1, 11, 40, 40, 99, 99, 0, 5, 0, 99}));
  // The frame box beeps when Enter holds it to an end: 0 and 40000.
  EXPECT_EQ(r.All("beep").size(), 2u) << r.output;
}

TEST_F(Preview, AFrameBeyondTheFetchCountIsHeldToItsLastFrame) {
  const Report r = Run("scroll 10 thumbpos 80; text 9; frames; click 20", {"--frames", "100", "--fetch-frames", "50"});
  EXPECT_EQ(r.Get("text-9"), "49");
  EXPECT_EQ(r.All("beep").size(), 1u);
  EXPECT_EQ(r.All("frame-call").back(), "49 1 320 240 1511 host-thread");
}

TEST_F(Preview, ReadoutShowsTheDisplayedColourAndTheCursorFollowsTheTool) {
  // Preview at client (295, 57) for the template's frame; the subject's skin
  // square covers image columns 80..159 and rows 60..119 of the foreground.
  // The real pointer rests in the preview (the keyboard hook reads it); the
  // moves are the dialog's mouse messages.
  const Report r = Run(
      "text 27; pointer 400 150; rect 21; mousemove 400 150; text 27; text 28; text 29; pixel 400 150; cursor; "
      "mousemove 20 20; text 27; lbutton-at 39; mousemove 400 150; cursor; key alt down; cursor; "
      "key shift; key alt up; cursor; click 20");
  const Box frame = BoxOf(r.Get("rect-21"));
  ASSERT_EQ(frame.left + 5, 295);
  ASSERT_EQ(frame.top + 5, 57);
  EXPECT_EQ(r.All("text-27"), (std::vector<std::string>{"255", "230", "230"}));  // kept outside the preview
  EXPECT_EQ(r.Get("text-28"), "180");
  EXPECT_EQ(r.Get("text-29"), "140");
  EXPECT_EQ(r.Get("pixel-400-150"), "230 180 140");
  // Over the preview the zoom tool's cursor follows Alt at once (another key
  // in between keeps the release of Alt from opening the window menu).
  EXPECT_EQ(r.All("cursor"), (std::vector<std::string>{"100", "101", "102", "101"}));
}

TEST_F(Preview, TheViewListShowsTheLastRenderWithoutRenderingAgain) {
  const corvaline::CntrlRecord record = FactoryRecord();
  const Report r = Run("renders; select 14 2; renders; cursel 14; window; rect 21; screenshot " + Path("matte.png") +
                           "; select 14 1; pixel 300 60; renders; click 20",
                       ExistingInstanceArgs("record.orv", BytesOf(record)));
  EXPECT_EQ(r.All("renders"), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(r.Get("cursel-14"), "2");
  EXPECT_EQ(r.Get("pixel-300-60"), "60 150 60");  // the background
  // The matte shown is the native core's preview matte of the same frames.
  corvaline::CntrlRecord copy = record;
  corvaline::CompositorTables tables;
  corvaline::BuildCompositorTables(copy, tables);
  const cv::Image fg = ReadImage(Path("fg.png")), bg = ReadImage(Path("bg.png"));
  cv::Image composite = fg, matte = fg;
  corvaline::CompositeImages images{fg.pixels.data(), bg.pixels.data(), composite.pixels.data(), matte.pixels.data(),
                                    fg.width, fg.height};
  corvaline::CompositeJob job;
  corvaline::PrepareCompositeJob(copy, tables, images, corvaline::CompositeMode::kPreview, job);
  for (int32_t row = 0; row < fg.height; ++row) corvaline::CompositeRow(&job, row);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("matte.png")), matte), 0);
}

}  // namespace
