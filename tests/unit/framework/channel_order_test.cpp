// RGBA frames through the three pipelines: for every record, an RGBA frame
// renders the bytes of the BGRA render with red and blue swapped, for the
// scalar routines and every vector kernel of the machine. This is what the
// frei0r plug-ins rely on to render MLT's frames without converting them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "effects/corvaline/composite.h"
#include "framework/cpu_features.h"
#include "framework/frame.h"
#include "framework/image.h"
#include "framework/zones.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/record.h"

namespace {

constexpr int kZones = 3;  // the zone split is part of every render
using Bytes = std::vector<uint8_t>;

// BGRA <-> RGBA: bytes 0 and 2 of every pixel exchanged.
Bytes SwapRedBlue(Bytes bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
  return bytes;
}

// Backing-like pixels (mostly blue or green, some noise) mixed with random
// foreground and random fourth bytes, so every step of the pipelines sees work.
Bytes Frame(std::mt19937& rng, int32_t width, int32_t height, const int (&backing)[3]) {
  Bytes bytes(cv::FrameBytes(width, height));
  std::uniform_int_distribution<int> byte(0, 255), noise(-12, 12), pick(0, 3);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    if (pick(rng) != 0) {
      for (int c = 0; c < 3; ++c) bytes[i + c] = uint8_t(std::clamp(backing[2 - c] + noise(rng), 0, 255));
    } else {
      for (int c = 0; c < 3; ++c) bytes[i + c] = uint8_t(byte(rng));
    }
    bytes[i + 3] = uint8_t(byte(rng));
  }
  return bytes;
}

Bytes Composite(corvaline::CntrlRecord record, const Bytes& fg, const Bytes& bg, int32_t w, int32_t h,
                cv::ChannelOrder order) {
  Bytes out(fg.size(), 0xA5);
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->images = {fg.data(), bg.data(), out.data(), nullptr, w, h, order};
  run->mode = corvaline::CompositeMode::kRender;
  cv::RunZonesNatively(corvaline::PrepareCompositorPasses, run.get(), &record, kZones);
  return out;
}

Bytes Degrain(veltrane::CntrlRecord record, const Bytes& source, int32_t w, int32_t h, cv::ChannelOrder order,
              cv::Kernel kernel) {
  Bytes out(source.size(), 0xA5);
  veltrane::GrainBuffers buffers;
  buffers.source = source.data();
  buffers.destination = out.data();
  buffers.order = order;
  veltrane::GrainJob job = veltrane::MakeGrainJob(record, veltrane::GrainMode::kRender, buffers, w, h, kernel);
  cv::RunZonesNatively(cv::PreparedJobPasses<veltrane::GrainJob, veltrane::GrainPasses>, &job, &record, kZones);
  return out;
}

Bytes Correct(tessamar::CntrlRecord record, const Bytes& fg, const Bytes& ref, int32_t w, int32_t h,
              cv::ChannelOrder order, cv::Kernel kernel) {
  Bytes out(fg.size(), 0xA5);
  tessamar::CorrectBuffers buffers;
  buffers.foreground = fg.data();
  buffers.reference = ref.data();
  buffers.output = out.data();
  buffers.order = order;
  tessamar::CorrectJob job = tessamar::MakeCorrectJob(record, tessamar::CorrectMode::kRender, buffers, w, h, kernel);
  cv::RunZonesNatively(cv::PreparedJobPasses<tessamar::CorrectJob, tessamar::CorrectPasses>, &job, &record, kZones);
  return out;
}

std::vector<cv::Kernel> Kernels() {
  std::vector<cv::Kernel> kernels;
  for (cv::Kernel k : {cv::Kernel::kScalar, cv::Kernel::kSse2, cv::Kernel::kAvx2})
    if (cv::KernelAvailable(k)) kernels.push_back(k);
  return kernels;
}

// Records that put each pipeline's channel-dependent steps to work: blue,
// green and red backings; Corvaline with sizing, saturation, black, screen
// offsets and external mattes.
struct Case {
  const char* name;
  int backing[3];  // red, green, blue
  void (*edit)(corvaline::CntrlRecord&);
};

const Case kCases[] = {
    {"factory blue", {50, 100, 200}, [](corvaline::CntrlRecord&) {}},
    {"green with sizing, saturation, black",
     {70, 190, 60},
     [](corvaline::CntrlRecord& r) {
       r.sizing = 0.6f;
       r.fgSaturation[0] = 0.5f;
       r.bgSaturation[2] = 1.2f;
       r.fgBlack[1] = 12.0f;
       r.bgBlack[0] = -7.0f;
       r.screenRed = 9.0f;
       r.cleanUp = 0.3f;
     }},
    {"red with external mattes and matte out",
     {210, 60, 80},
     [](corvaline::CntrlRecord& r) {
       r.fgMatteSource = corvaline::kMatteBgImage;
       r.bgMatteSource = corvaline::kMatteFgImage;
       r.bgMatteInvert = 1;
       r.matteOutEnable = 1;
       r.bgLevel[2] = 0.8f;
       r.fgGamma[0] = 40.0f;
     }},
};

TEST(ChannelOrder, RgbaFramesRenderTheSwappedBytesOfBgraFrames) {
  std::mt19937 rng(11);
  const int32_t w = 37, h = 23;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int blue[3] = {50, 90, 200};
    const Bytes fg = Frame(rng, w, h, c.backing), bg = Frame(rng, w, h, blue), ref = Frame(rng, w, h, c.backing);

    corvaline::CntrlRecord comp{};
    corvaline::SetCompositorDefaults(comp);
    corvaline::ApplyBackingColor(comp, c.backing[0], c.backing[1], c.backing[2]);
    c.edit(comp);
    EXPECT_EQ(SwapRedBlue(Composite(comp, SwapRedBlue(fg), SwapRedBlue(bg), w, h, cv::ChannelOrder::kRgba)),
              Composite(comp, fg, bg, w, h, cv::ChannelOrder::kBgra));

    veltrane::CntrlRecord grain{};
    veltrane::SetGrainDefaults(grain);
    grain.backingRed = int16_t(c.backing[0]);
    grain.backingGreen = int16_t(c.backing[1]);
    grain.backingBlue = int16_t(c.backing[2]);
    grain.screenColor = cv::ScreenColorFor(c.backing[0], c.backing[1], c.backing[2]);
    grain.masterOffset = 20.0f;
    grain.redOffset = 6.0f;
    grain.blueOffset = -4.0f;

    for (cv::Kernel kernel : Kernels()) {
      SCOPED_TRACE(cv::KernelName(kernel));
      const Bytes degrained = Degrain(grain, fg, w, h, cv::ChannelOrder::kBgra, kernel);
      EXPECT_NE(degrained, Degrain(veltrane::CntrlRecord{}, fg, w, h, cv::ChannelOrder::kBgra, kernel));  // it filtered
      EXPECT_EQ(SwapRedBlue(Degrain(grain, SwapRedBlue(fg), w, h, cv::ChannelOrder::kRgba, kernel)), degrained);

      tessamar::CntrlRecord screen{};
      tessamar::SetScreenDefaults(screen);
      screen.backingRed = grain.backingRed;
      screen.backingGreen = grain.backingGreen;
      screen.backingBlue = grain.backingBlue;
      screen.screenColor = grain.screenColor;
      EXPECT_EQ(SwapRedBlue(Correct(screen, SwapRedBlue(fg), SwapRedBlue(ref), w, h, cv::ChannelOrder::kRgba, kernel)),
                Correct(screen, fg, ref, w, h, cv::ChannelOrder::kBgra, kernel));
    }
  }
}

}  // namespace
