// The stages of the frame loop on their own: the frame plan of inputs that
// differ in length, existing outputs dropped from the plan, and the frames in
// flight finished in frame order, stopped after a failure and always waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/cli/cli_run.h"
#include "tools/corvaline/render_loop.h"

namespace {

using namespace clitest;

// A source with the given frames and no pixels: planning reads no picture.
class FakeSource : public footage::Source {
 public:
  FakeSource(const std::string& argument, std::vector<int64_t> frames) {
    spec_ = footage::ParseSpec(argument);
    width_ = 4;
    height_ = 2;
    frames_ = std::move(frames);
  }
  bool Read(int64_t, cv::Image&) override { return false; }
};

cli::RenderInputs Inputs(std::vector<std::pair<std::string, std::vector<int64_t>>> sources) {
  cli::RenderInputs in;
  for (auto& [name, frames] : sources) in.sources.push_back(std::make_unique<FakeSource>(name, frames));
  in.width = 4;
  in.height = 2;
  return in;
}

TEST(RenderStages, ThePlanMapsEveryFrameToEachInputsFrame) {
  cli::RenderOptions o;
  o.inputs = {"fg.%04d.png", "bg.%04d.png"};
  cli::RenderRequest r;
  const cli::RenderInputs in = Inputs({{o.inputs[0], {10, 11, 12, 13}}, {o.inputs[1], {10, 11}}});
  // A shorter background is named with both lengths; --hold-last holds its last frame.
  try {
    cli::PlanFrames(r, in, o);
    ADD_FAILURE() << "a shorter background was accepted";
  } catch (const cli::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("frame 12: missing: it has 2 frames (10-11)"), std::string::npos) << e.what();
  }
  o.holdLast = true;
  const cli::FramePlan plan = cli::PlanFrames(r, in, o);
  EXPECT_EQ(plan.frames, (std::vector<int64_t>{10, 11, 12, 13}));
  const std::vector<std::pair<int64_t, int64_t>> background = {{10, 10}, {11, 11}, {12, 11}, {13, 11}};
  for (const auto& [frame, taken] : background) EXPECT_EQ(plan.InputFrame(1, frame), taken) << frame;
  // --frames picks frames; one the foreground lacks is named.
  r.frames = {11, 14};
  EXPECT_THROW(cli::PlanFrames(r, in, o), cli::RuntimeError);
}

TEST_F(CliTest, SkipExistingDropsTheFramesWhoseOutputsAllExist) {
  cli::RenderOptions o;
  o.inputs = {"fg.%04d.png"};
  o.output = Path("out.%04d.png");
  o.extraOutputs = {{"--matte", Path("matte.%04d.png")}};
  cli::RenderRequest r;
  r.outputPaths = {o.output, o.extraOutputs[0].second};
  const cli::RenderInputs in = Inputs({{o.inputs[0], {1, 2, 3}}});
  for (const char* name : {"out.0001.png", "matte.0001.png", "out.0002.png"}) std::ofstream(Path(name)) << "x";
  std::vector<footage::Spec> specs;
  cli::FramePlan plan = cli::PlanFrames(r, in, o);
  EXPECT_THROW(cli::PlanOutputs(r, in, plan, o, specs), cli::RuntimeError);  // exists, no --skip-existing
  o.skipExisting = true;
  ASSERT_TRUE(cli::PlanOutputs(r, in, plan, o, specs));
  EXPECT_EQ(plan.frames, (std::vector<int64_t>{2, 3}));  // frame 2 lacks its matte
  std::ofstream(Path("matte.0002.png")) << "x";
  std::ofstream(Path("out.0003.png")) << "x";
  std::ofstream(Path("matte.0003.png")) << "x";
  EXPECT_FALSE(cli::PlanOutputs(r, in, plan, o, specs));  // nothing left to render
}

// Renders that end out of order are finished in frame order; a failure
// finishes no later frame and is rethrown; leaving without Finish() (a
// failure on the reading side) still waits for every render.
TEST(RenderStages, FramesInFlightFinishInOrderStopAtAFailureAndAreAlwaysJoined) {
  for (int failing : {-1, 3}) {
    std::vector<int64_t> finished;
    std::atomic<int> running{0};
    {
      cli::InFlight inFlight(4, [&](cli::Slot& s) { finished.push_back(s.frame); });
      auto push = [&](int64_t frame) {
        auto slot = std::make_unique<cli::Slot>();
        slot->frame = frame;
        ++running;
        inFlight.Push(std::move(slot), std::async(std::launch::async, [&running, frame, failing] {
                        // Later frames end first.
                        std::this_thread::sleep_for(std::chrono::milliseconds(40 - 5 * (frame % 8)));
                        --running;
                        if (frame == failing) throw std::runtime_error("frame " + std::to_string(frame));
                      }));
      };
      try {
        for (int64_t f = 0; f < 8; ++f) push(f);
        inFlight.Finish();
        EXPECT_EQ(failing, -1);
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "frame 3");
      }
    }
    EXPECT_EQ(running.load(), 0);
    if (failing < 0) {
      EXPECT_EQ(finished, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    } else {
      EXPECT_EQ(finished, (std::vector<int64_t>{0, 1, 2}));
    }
  }
  // Leaving without Finish() (unwinding): every render is waited for.
  std::atomic<int> running{0};
  std::vector<int64_t> finished;
  {
    cli::InFlight inFlight(2, [&](cli::Slot& s) { finished.push_back(s.frame); });
    for (int64_t f = 0; f < 2; ++f) {
      ++running;
      auto slot = std::make_unique<cli::Slot>();
      slot->frame = f;
      inFlight.Push(std::move(slot), std::async(std::launch::async, [&running] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(30));
                      --running;
                    }));
    }
  }
  EXPECT_EQ(running.load(), 0);
  EXPECT_LE(finished.size(), 1u);  // at most the frame the writer had taken up
}

}  // namespace
