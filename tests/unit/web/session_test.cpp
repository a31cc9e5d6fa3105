// The web setup session without a server or a browser: renders coalesce to
// the newest state, a drag is one undo step, and the picture is the
// effect's preview render of the edited record.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "effects/corvaline/record.h"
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
