// The web setup session without a server or a browser: renders coalesce to
// the newest state, a drag is one undo step, and the picture is the
// effect's preview render of the edited record.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "framework/zones.h"
#include "hosts/web/effects_bridge.h"
#include "hosts/web/session.h"

namespace {

using nlohmann::json;

cv::Image Gradient(int32_t w, int32_t h, int seed) {
  cv::Image image(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) image.Set(x, y, (x * 7 + seed) & 255, (y * 5 + seed) & 255, 200, 255);
  return image;
}

struct Fixture {
  std::vector<std::vector<uint8_t>> saved;
  int reads = 0;
  web::SetupSource Source() {
    web::SetupSource s;
    s.kind = "corvaline";
    s.controlsName = "t.orv";
    s.frames = {10, 11};
    s.width = 32;
    s.height = 24;
    s.readFrame = [this](int64_t n, std::vector<cv::Image>& inputs) {
      ++reads;
      inputs[0] = Gradient(32, 24, int(n));
      inputs[1] = Gradient(32, 24, 99);
    };
    s.save = [this](const std::vector<uint8_t>& r) { saved.push_back(r); };
    s.record = web::FactoryRecord(web::EffectOfKind("corvaline"));
    return s;
  }
};

json Send(web::Session& session, const json& m) {
  std::string reply, broadcast;
  bool quit = false;
  session.Handle(m.dump(), reply, broadcast, quit);
  return json::parse(reply.empty() ? broadcast : reply);
}

// The RGBA bytes the preview of `record` shows on view `view`.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& record, int64_t frame, int view) {
  const web::EffectDesc& e = web::EffectOfKind("corvaline");
  std::vector<cv::Image> inputs = {Gradient(32, 24, int(frame)), Gradient(32, 24, 99)};
  std::vector<cv::Image> outputs;
  web::RenderPreview(e, record, inputs, outputs, 3);
  const int image = e.viewImage[size_t(view)];
  const cv::Image& shown = image < 2 ? inputs[size_t(image)] : outputs[size_t(image - 2)];
  std::vector<uint8_t> rgba;
  for (int32_t y = shown.height - 1; y >= 0; --y)
    for (int32_t x = 0; x < shown.width; ++x)
      rgba.insert(rgba.end(), {uint8_t(shown.Red(x, y)), uint8_t(shown.Green(x, y)), uint8_t(shown.Blue(x, y)), 255});
  return rgba;
}

TEST(WebSession, RendersCoalesceToTheNewestValuesAndADragIsOneUndoStep) {
  Fixture f;
  web::Session session(f.Source());
  std::vector<uint8_t> picture;
  std::string state;
  ASSERT_TRUE(session.NextPicture(picture, state));  // the opening picture
  // A drag of forty steps, then its release: one picture of the last value.
  for (int p = 1; p <= 40; ++p) Send(session, {{"op", "slider"}, {"row", 0}, {"position", p}, {"final", p == 40}});
  Send(session, {{"op", "view"}, {"index", 3}});
  ASSERT_TRUE(session.NextPicture(picture, state));
  std::vector<uint8_t> record = web::FactoryRecord(web::EffectOfKind("corvaline"));
  cv::ApplySliderPosition(record.data(), web::EffectOfKind("corvaline").sliders.rows[0], 40);
  const std::vector<uint8_t> want = Expected(record, 10, 3);
  ASSERT_EQ(picture.size(), web::kPictureHeaderBytes + want.size());
  EXPECT_EQ(0, std::memcmp(picture.data() + web::kPictureHeaderBytes, want.data(), want.size()));
  EXPECT_EQ(json::parse(state)["rows"][0]["position"], 40);
  EXPECT_EQ(f.reads, 1) << "the frame is read once";
  // One undo step returns to the factory value; redo brings the drag back.
  json s = Send(session, {{"op", "undo"}});
  EXPECT_EQ(s["rows"][0]["position"], 50) << "the factory Matte Density";
  EXPECT_FALSE(s["canUndo"].get<bool>());
  EXPECT_TRUE(s["canRedo"].get<bool>());
  EXPECT_EQ(Send(session, {{"op", "undo"}})["type"], "error");
  s = Send(session, {{"op", "redo"}});
  EXPECT_TRUE(s["canUndo"].get<bool>());
}

TEST(WebSession, FramesTypedValuesAndSave) {
  Fixture f;
  web::Session session(f.Source());
  std::vector<uint8_t> picture;
  std::string state;
  ASSERT_TRUE(session.NextPicture(picture, state));
  // A typed 250 goes through the setter unclamped; the shown position is 250.
  json s = Send(session, {{"op", "typed"}, {"row", 0}, {"value", 250}});
  EXPECT_EQ(s["rows"][0]["position"], 250);
  EXPECT_FLOAT_EQ(s["rows"][0]["value"].get<float>(), 5.0f);
  Send(session, {{"op", "frame"}, {"index", 1}});
  Send(session, {{"op", "view"}, {"index", 2}});
  ASSERT_TRUE(session.NextPicture(picture, state));
  std::vector<uint8_t> record = web::FactoryRecord(web::EffectOfKind("corvaline"));
  reinterpret_cast<corvaline::CntrlRecord*>(record.data())->matteDensity = 5.0f;
  const std::vector<uint8_t> want = Expected(record, 11, 2);
  ASSERT_EQ(picture.size(), web::kPictureHeaderBytes + want.size());
  EXPECT_EQ(0, std::memcmp(picture.data() + web::kPictureHeaderBytes, want.data(), want.size()));
  EXPECT_TRUE(json::parse(state)["unsaved"].get<bool>());
  s = Send(session, {{"op", "save"}});
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0], record);
  EXPECT_FALSE(s["unsaved"].get<bool>());
}

// A 16-bit foreground: a horizontal ramp from a blue backing into a warm
// colour, in steps far finer than 1/255, with levels between the 8-bit ones.
cv::DeepImage DeepRamp(int32_t w, int32_t h) {
  cv::DeepImage image(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t t = uint32_t(x * 65535 / (w - 1));
      uint16_t* p = image.At(x, y);
      p[cv::kBlue] = uint16_t(60000 - t * 40000 / 65535 + uint32_t(y) * 3);
      p[cv::kGreen] = uint16_t(9000 + t * 30000 / 65535);
      p[cv::kRed] = uint16_t(5000 + t * 50000 / 65535 + 131);  // 131: just past half a level
      p[cv::kFourth] = 65535;
    }
  return image;
}
cv::DeepImage DeepPlate(int32_t w, int32_t h) {
  cv::DeepImage image(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.At(x, y);
      p[cv::kBlue] = 20000;
      p[cv::kGreen] = uint16_t(30000 + y * 700);
      p[cv::kRed] = 40000;
      p[cv::kFourth] = 65535;
    }
  return image;
}

// The compositor's 16-bit preview of `record` on the inputs straight from the
// effect (as `corvaline composite --preview --depth 16` runs it), narrowed to 8
// bits as an 8-bit file of it holds; [0] the composite, [1] the matte.
std::vector<cv::Image> DeepPreviewNarrowed(const std::vector<uint8_t>& controls, const cv::DeepImage& fg,
                                           const cv::DeepImage& bg) {
  std::vector<uint8_t> record = controls;
  cv::DeepImage out(fg.width, fg.height), matte(fg.width, fg.height);
  auto run = std::make_unique<corvaline::DeepCompositorRun>();
  run->images.foreground = fg.samples.data();
  run->images.background = bg.samples.data();
  run->images.output = out.samples.data();
  run->images.matte = matte.samples.data();
  run->images.width = fg.width;
  run->images.height = fg.height;
  run->mode = corvaline::CompositeMode::kPreview;
  cv::EngineState state;
  state.zoneCount = 2;
  state.controls = record.data();
  cv::RunZones(state, corvaline::PrepareDeepCompositorPasses, run.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  std::vector<cv::Image> narrowed = {cv::Narrowed(out), cv::Narrowed(matte)};
  for (cv::Image& image : narrowed)
    for (size_t i = cv::kFourth; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return narrowed;
}

std::vector<uint8_t> Rgba(const cv::Image& image) {
  std::vector<uint8_t> rgba;
  for (int32_t y = image.height - 1; y >= 0; --y)
    for (int32_t x = 0; x < image.width; ++x)
      rgba.insert(rgba.end(), {uint8_t(image.Red(x, y)), uint8_t(image.Green(x, y)), uint8_t(image.Blue(x, y)), 255});
  return rgba;
}

std::vector<uint8_t> PictureOf(web::Session& session, int view) {
  Send(session, {{"op", "view"}, {"index", view}});
  std::vector<uint8_t> picture;
  std::string state;
  EXPECT_TRUE(session.NextPicture(picture, state));
  return std::vector<uint8_t>(picture.begin() + std::min(picture.size(), web::kPictureHeaderBytes), picture.end());
}

struct DeepFixture {
  static constexpr int32_t kW = 64, kH = 8;
  std::vector<uint8_t> record;
  std::vector<std::vector<uint8_t>> saved;
  DeepFixture() {
    record = web::FactoryRecord(web::EffectOfKind("corvaline"));
    corvaline::ApplyBackingColor(*reinterpret_cast<corvaline::CntrlRecord*>(record.data()), 20, 35, 233);
  }
  web::SetupSource Source() {
    web::SetupSource s;
    s.kind = "corvaline";
    s.controlsName = "deep.orv";
    s.frames = {0};
    s.width = kW;
    s.height = kH;
    s.deep = true;
    s.readDeepFrame = [](int64_t, std::vector<cv::DeepImage>& inputs) {
      inputs[0] = DeepRamp(kW, kH);
      inputs[1] = DeepPlate(kW, kH);
    };
    s.readFrame = [](int64_t, std::vector<cv::Image>&) { throw std::runtime_error("read at 8 bits"); };
    s.save = [this](const std::vector<uint8_t>& r) { saved.push_back(r); };
    s.record = record;
    s.backingKnown = true;
    return s;
  }
};

TEST(WebSession, DeepFootageIsPreviewedAtSixteenBitsAndShownNarrowed) {
  DeepFixture f;
  web::Session session(f.Source());
  const cv::DeepImage fg = DeepRamp(f.kW, f.kH), bg = DeepPlate(f.kW, f.kH);
  const std::vector<cv::Image> want = DeepPreviewNarrowed(f.record, fg, bg);
  // Views: Foreground, Background, Matte, Composite.
  EXPECT_EQ(PictureOf(session, 3), Rgba(want[0])) << "the composite";
  EXPECT_EQ(PictureOf(session, 2), Rgba(want[1])) << "the matte";
  EXPECT_EQ(PictureOf(session, 0), Rgba(cv::Narrowed(fg))) << "the foreground as shown";
  // The 8-bit preview of the same footage narrowed first is another picture:
  // the ramp's levels between the 8-bit ones reach the key.
  std::vector<cv::Image> inputs = {cv::Narrowed(fg), cv::Narrowed(bg)}, outputs;
  web::RenderPreview(web::EffectOfKind("corvaline"), f.record, inputs, outputs, 2);
  EXPECT_NE(Rgba(outputs[0]), Rgba(want[0]));
  EXPECT_NE(Rgba(outputs[1]), Rgba(want[1]));
  EXPECT_EQ(json::parse(session.LayoutJson())["depth"], 16);
}

TEST(WebSession, TheDropperAveragesDeepFootageAtSixteenBits) {
  DeepFixture f;
  web::Session session(f.Source());
  PictureOf(session, 0);
  const cv::DeepImage fg = DeepRamp(f.kW, f.kH);
  // One pixel and a rectangle (rows from the top), each against trunc(sum / (count x 257)).
  struct Case {
    int x, y, w, h;
  };
  for (const Case& c : {Case{5, 2, 1, 1}, Case{10, 1, 7, 5}, Case{0, 0, f.kW, f.kH}}) {
    uint64_t sum[3] = {0, 0, 0};
    for (int row = c.y; row < c.y + c.h; ++row)
      for (int col = c.x; col < c.x + c.w; ++col) {
        const uint16_t* p = fg.At(col, f.kH - 1 - row);
        sum[0] += p[cv::kRed];
        sum[1] += p[cv::kGreen];
        sum[2] += p[cv::kBlue];
      }
    const uint64_t n = uint64_t(c.w) * uint64_t(c.h) * 257;
    const json want = {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
    const json s = Send(session, {{"op", "sample"}, {"x", c.x}, {"y", c.y}, {"w", c.w}, {"h", c.h}});
    EXPECT_EQ(s["fgSamples"]["average"], want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  // A pixel whose red lies past half an 8-bit level: the picture shown has
  // one level more than the 16-bit sample, which Backing Color stores.
  const int x = 7, y = 2;
  const int red16 = fg.At(x, f.kH - 1 - y)[cv::kRed];
  ASSERT_EQ(cv::Narrowed(fg).Red(x, f.kH - 1 - y), red16 / 257 + 1);
  const json one = Send(session, {{"op", "sample"}, {"x", x}, {"y", y}});
  const json average = one["fgSamples"]["average"];
  EXPECT_EQ(average[0].get<int>(), red16 / 257);
  Send(session, {{"op", "button"}, {"id", "backing"}});
  Send(session, {{"op", "save"}});
  std::vector<uint8_t> expected = web::FactoryRecord(web::EffectOfKind("corvaline"));
  corvaline::ApplyBackingColor(*reinterpret_cast<corvaline::CntrlRecord*>(expected.data()), average[0], average[1],
                               average[2]);
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0], expected);
}

TEST(WebSession, ScaleNearestPicksPixelsAndResolutionsFitTheFootage) {
  const cv::Image src = Gradient(8, 6, 3);
  const cv::Image half = web::ScaleNearest(src, 4, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(half.Red(x, 2 - y), src.Red(2 * x, 5 - 2 * y)) << x << "," << y;  // rows from the top
  const auto list = web::ResolutionsFor(720, 486);
  ASSERT_EQ(list.size(), 3u);  // full, 320 x 240, 640 x 480
  EXPECT_EQ(list[0].name, "Full (720 x 486)");
  EXPECT_EQ(list[2].width, 640);
  EXPECT_EQ(web::ResolutionsFor(320, 240).size(), 1u);
}

}  // namespace
