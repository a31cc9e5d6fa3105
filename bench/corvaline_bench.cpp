// The compositor's render pass at 1920 x 1080 over a synthetic blue-screen
// pair: a noisy backing with a soft-edged foreground subject (skin, dark
// clothing, a spill-tinted rim) over a colourful background. Each frame runs
// the pre-frame tables and the zone pass, as a render command does.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/zones.h"

namespace {

constexpr int kBackingRed = 50, kBackingGreen = 100, kBackingBlue = 200;

uint8_t ToByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Small deterministic noise, the grain of a real backing.
struct Noise {
  uint32_t state = 12345;
  int next(int amplitude) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
  }
};

void Put(std::vector<uint8_t>& frame, int x, int y, double r, double g, double b, uint8_t fourth) {
  uint8_t* p = frame.data() + cv::RowOffset(bench::kWidth, y) + size_t(x) * cv::kBytesPerPixel;
  p[cv::kBlue] = ToByte(b);
  p[cv::kGreen] = ToByte(g);
  p[cv::kRed] = ToByte(r);
  p[cv::kFourth] = fourth;
}

std::vector<uint8_t> BlueScreenForeground() {
  std::vector<uint8_t> frame(cv::FrameBytes(bench::kWidth, bench::kHeight));
  Noise noise;
  const double cx = bench::kWidth * 0.5, cy = bench::kHeight * 0.45;
  const double radius = bench::kHeight * 0.3, edge = 6.0;
  for (int y = 0; y < bench::kHeight; ++y)
    for (int x = 0; x < bench::kWidth; ++x) {
      // Coverage of the subject: a disc with a soft edge, plus a dark body below it.
      const double d = std::hypot(x - cx, y - cy) - radius;
      double cover = d < -edge ? 1.0 : (d > edge ? 0.0 : (edge - d) / (2 * edge));
      if (y > cy + radius * 0.8 && std::fabs(x - cx) < radius * 1.2) cover = 1.0;
      const double skinR = 205 + 30 * std::sin(x * 0.01), skinG = 150 + 20 * std::cos(y * 0.013), skinB = 120;
      const double bodyR = 40, bodyG = 35, bodyB = 60;
      const bool body = y > cy + radius * 0.8;
      const double fr = body ? bodyR : skinR, fgc = body ? bodyG : skinG, fb = body ? bodyB : skinB;
      const double spill = cover > 0 && cover < 1 ? 40 * (1 - cover) : 0;
      const double br = kBackingRed + noise.next(6), bgc = kBackingGreen + noise.next(6),
                   bb = kBackingBlue + noise.next(10);
      Put(frame, x, y, fr * cover + br * (1 - cover), fgc * cover + bgc * (1 - cover),
          fb * cover + bb * (1 - cover) + spill, 255);
    }
  return frame;
}

std::vector<uint8_t> ColorfulBackground() {
  std::vector<uint8_t> frame(cv::FrameBytes(bench::kWidth, bench::kHeight));
  for (int y = 0; y < bench::kHeight; ++y)
    for (int x = 0; x < bench::kWidth; ++x)
      Put(frame, x, y, 128 + 100 * std::sin(x * 0.005), 128 + 90 * std::sin(y * 0.007 + 1),
          128 + 80 * std::sin((x + y) * 0.003 + 2), 255);
  return frame;
}

struct CompositorCase {
  std::vector<uint8_t> foreground = BlueScreenForeground();
  std::vector<uint8_t> background = ColorfulBackground();
  std::vector<uint8_t> output = std::vector<uint8_t>(cv::FrameBytes(bench::kWidth, bench::kHeight));
  corvaline::CntrlRecord record{};
  corvaline::CompositorRun run;

  CompositorCase(void (*tweak)(corvaline::CntrlRecord&), cv::Kernel kernel) {
    corvaline::SetCompositorDefaults(record);
    tweak(record);
    run.mode = corvaline::CompositeMode::kRender;
    run.kernel = kernel;
    run.images.foreground = foreground.data();
    run.images.background = background.data();
    run.images.output = output.data();
    run.images.width = bench::kWidth;
    run.images.height = bench::kHeight;
  }
  void renderFrame(int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    state.controls = &record;
    cv::RunZones(state, corvaline::PrepareCompositorPasses, &run, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  }
};

bench::KernelSetUp CaseWith(void (*tweak)(corvaline::CntrlRecord&)) {
  return [tweak](cv::Kernel kernel) {
    auto c = std::make_shared<CompositorCase>(tweak, kernel);
    bench::ShareFrame("corvaline-foreground", c->foreground);
    bench::ShareFrame("corvaline-background", c->background);
    return bench::FrameRoutine([c](int zoneCount) { c->renderFrame(zoneCount); });
  };
}

void FactoryRecord(corvaline::CntrlRecord&) {}

// Every optional step switched on: Sizing's neighbour mattes, both saturation
// passes and the matte-weighted foreground black.
void SizingSaturationBlack(corvaline::CntrlRecord& r) {
  r.sizing = 0.5f;
  for (int ch = 0; ch < corvaline::kChannelCount; ++ch) {
    r.fgSaturation[ch] = 0.8f;
    r.bgSaturation[ch] = 1.1f;
    r.fgBlack[ch] = 10.0f;
  }
}

// The factory record with Clean Up 0.1, as the end-to-end bench's record.
void CleanUpTenth(corvaline::CntrlRecord& r) { r.cleanUp = 0.1f; }

bench::KernelRegistration factoryCase("corvaline", "factory record", CaseWith(FactoryRecord));

// The same frames widened to 16 bits (v x 257) through the 16-bit pipeline,
// per kernel. Its tables of 65536 entries are built once per record, as the
// render commands do (about 0.1 s on one thread), so a frame is the job's
// preparation and the pass.
struct DeepCompositorCase {
  std::vector<uint16_t> foreground, background, output;
  corvaline::CntrlRecord record{};
  std::unique_ptr<corvaline::DeepCompositorTables> tables = std::make_unique<corvaline::DeepCompositorTables>();
  std::unique_ptr<corvaline::DeepCompositeJob> job = std::make_unique<corvaline::DeepCompositeJob>();
  cv::Kernel kernel;
  DeepCompositorCase(void (*tweak)(corvaline::CntrlRecord&), cv::Kernel kernel) : kernel(kernel) {
    const auto widen = [](const std::vector<uint8_t>& frame) {
      std::vector<uint16_t> deep(frame.size());
      for (size_t i = 0; i < frame.size(); ++i) deep[i] = cv::Widen8To16(frame[i]);
      return deep;
    };
    foreground = widen(BlueScreenForeground());
    background = widen(ColorfulBackground());
    output.resize(foreground.size());
    corvaline::SetCompositorDefaults(record);
    tweak(record);
    corvaline::BuildCompositorTables(record, *tables);
  }
};

int PrepareDeepPass(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  auto* c = static_cast<DeepCompositorCase*>(plugin);
  corvaline::PrepareCompositeJob(c->record, *c->tables,
                                 {c->foreground.data(), c->background.data(), c->output.data(), nullptr,
                                  bench::kWidth, bench::kHeight},
                                 corvaline::CompositeMode::kRender, *c->job, c->kernel);
  passes[0] = corvaline::CompositePass(*c->job);
  return 1;
}

bench::KernelSetUp DeepCaseWith(void (*tweak)(corvaline::CntrlRecord&)) {
  return [tweak](cv::Kernel kernel) {
    auto c = std::make_shared<DeepCompositorCase>(tweak, kernel);
    return bench::FrameRoutine([c](int zoneCount) {
      cv::EngineState state;
      state.zoneCount = zoneCount;
      cv::RunZones(state, PrepareDeepPass, c.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
    });
  };
}

bench::KernelRegistration deepFactoryCase("corvaline", "16-bit, factory record", DeepCaseWith(FactoryRecord));
bench::KernelRegistration activeCase("corvaline", "sizing + saturation + black active", CaseWith(SizingSaturationBlack));
bench::KernelRegistration deepActiveCase("corvaline", "16-bit, sizing + saturation + black active",
                                         DeepCaseWith(SizingSaturationBlack));
bench::KernelRegistration cleanUpCase("corvaline", "clean-up 0.1", CaseWith(CleanUpTenth));
bench::KernelRegistration deepCleanUpCase("corvaline", "16-bit, clean-up 0.1", DeepCaseWith(CleanUpTenth));

}  // namespace
