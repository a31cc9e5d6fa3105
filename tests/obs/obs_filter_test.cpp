// The three OBS filters in the real libobs (OpenGL on Mesa under Xvfb):
// frames rendered through the canvas and a raw RGBA video callback, byte
// for byte against `corvaline`'s renders of the same pictures and records
// (made by obs_test.sh into $CORVALINE_OBS_FIXTURES), and the filters'
// buttons, settings and edge cases.
#include <gtest/gtest.h>
#include <obs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effects/corvaline/sliders.h"
#include "effects/veltrane/parameters.h"
#include "hosts/obs/effect_kinds.h"
#include "tests/obs/obs_harness.h"

namespace {

using obs_test::Picture;

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 486;

std::string Fixtures() {
  const char* dir = std::getenv("CORVALINE_OBS_FIXTURES");
  return dir ? dir : "";
}
std::string Fixture(const std::string& name) { return Fixtures() + "/" + name; }
std::string Scratch() {
  const char* dir = std::getenv("CORVALINE_OBS_SCRATCH");
  return dir ? dir : "/tmp";
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
  return text;
}

Picture Load(const std::string& name) {
  Picture p;
  EXPECT_TRUE(obs_test::ReadPicture(Fixture(name), p)) << name;
  return p;
}

// The picture on a canvas of kWidth x kHeight, transparent black around it.
Picture OnCanvas(const Picture& p) {
  Picture canvas;
  canvas.width = kWidth;
  canvas.height = kHeight;
  canvas.rgba.assign(size_t(kWidth) * kHeight * 4, 0);
  for (int32_t y = 0; y < p.height && y < int32_t(kHeight); ++y)
    for (int32_t x = 0; x < p.width && x < int32_t(kWidth); ++x)
      for (int c = 0; c < 4; ++c) canvas.rgba[(size_t(y) * kWidth + x) * 4 + c] = p.rgba[(size_t(y) * p.width + x) * 4 + c];
  return canvas;
}

// Where two frames differ first in the bytes `mask` selects (bit c: byte c
// of a pixel), for the failure message.
std::string FirstDifference(const Picture& got, const Picture& want, unsigned mask = 15) {
  if (got.width != want.width || got.height != want.height)
    return std::to_string(got.width) + "x" + std::to_string(got.height) + " vs " + std::to_string(want.width) + "x" +
           std::to_string(want.height);
  size_t count = 0, first = SIZE_MAX;
  for (size_t i = 0; i < got.rgba.size(); ++i)
    if ((mask >> (i % 4) & 1) && got.rgba[i] != want.rgba[i]) {
      ++count;
      if (first == SIZE_MAX) first = i;
    }
  if (!count) return "equal";
  const size_t pixel = first / 4;
  auto px = [&](const Picture& p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", p.rgba[pixel * 4], p.rgba[pixel * 4 + 1], p.rgba[pixel * 4 + 2],
                  p.rgba[pixel * 4 + 3]);
    return std::string(text);
  };
  return std::to_string(count) + " bytes differ; first at pixel (" + std::to_string(pixel % got.width) + ", " +
         std::to_string(pixel / got.width) + "): got " + px(got) + ", want " + px(want);
}

class ObsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    const std::string config = Scratch() + "/module-config";
    mkdir(config.c_str(), 0755);
    ASSERT_TRUE(obs.Start(kWidth, kHeight, config, error)) << error;
  }
  void TearDown() override { obs.Stop(); }
  obs_test::Obs obs;
};
ObsEnvironment* gObs = nullptr;

// One source in the scene with filters on it; everything released at the end.
class Stage {
 public:
  explicit Stage(obs_source_t* source) : source_(source) {
    item_ = obs_scene_add(gObs->obs.scene(), source_);
  }
  ~Stage() {
    for (obs_source_t* f : filters_) {
      obs_source_filter_remove(source_, f);
      obs_source_release(f);
    }
    obs_sceneitem_remove(item_);
    obs_source_release(source_);
  }
  obs_source_t* AddFilter(const char* id, obs_data_t* settings) {
    obs_source_t* f = obs_source_create_private(id, id, settings);
    obs_source_filter_add(source_, f);
    filters_.push_back(f);
    return f;
  }
  obs_source_t* source() const { return source_; }

 private:
  obs_source_t* source_;
  obs_sceneitem_t* item_;
  std::vector<obs_source_t*> filters_;
};

obs_source_t* ImageSource(const std::string& file) {
  obs_data_t* s = obs_data_create();
  obs_data_set_string(s, "file", file.c_str());
  obs_source_t* source = obs_source_create("image_source", file.c_str(), s, nullptr);
  obs_data_release(s);
  return source;
}

obs_data_t* RecordSettings(const std::string& recordFile) {
  obs_data_t* s = obs_data_create();
  if (!recordFile.empty()) obs_data_set_string(s, "record", Hex(FileBytes(Fixture(recordFile))).c_str());
  return s;
}

// The canvas shows `expected` within a few frames (the filters show each
// frame one frame late, and the first frame passes the source through).
void ExpectCanvas(const Picture& expected, const std::string& what) {
  Picture last;
  const bool shown = gObs->obs.WaitForFrame(expected, last);
  EXPECT_TRUE(shown) << what << ": " << FirstDifference(last, expected);
}

bool SameBytes(const Picture& a, const Picture& b, unsigned mask) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return false;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    if ((mask >> (i % 4) & 1) && a.rgba[i] != b.rgba[i]) return false;
  return true;
}

// A premultiplied key on the canvas: its alpha as the canvas's alpha, then
// its colour over an opaque black source below it (OBS divides the colour of
// a canvas that is not opaque by its alpha for the output).
void ExpectKeyCanvas(const Picture& expected, const std::string& what) {
  Picture last;
  EXPECT_TRUE(gObs->obs.WaitFor([&](const Picture& p) { return SameBytes(p, expected, 8); }, last))
      << what << ", alpha: " << FirstDifference(last, expected, 8);
  Picture black = expected;
  for (size_t i = 0; i < black.rgba.size(); ++i) black.rgba[i] = i % 4 == 3 ? 255 : 0;
  obs_source_t* below = obs_test::CreatePictureSource("opaque black", black);
  obs_sceneitem_t* item = obs_scene_add(gObs->obs.scene(), below);
  obs_sceneitem_set_order(item, OBS_ORDER_MOVE_BOTTOM);
  Picture opaque = expected;
  for (size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  EXPECT_TRUE(gObs->obs.WaitForFrame(opaque, last)) << what << ", colour: " << FirstDifference(last, opaque);
  obs_sceneitem_remove(item);
  obs_source_release(below);
}

bool ClickButton(obs_source_t* filter, const char* name) {
  obs_properties_t* props = obs_source_properties(filter);
  obs_property_t* button = obs_properties_get(props, name);
  const bool found = button != nullptr;
  if (button) obs_property_button_clicked(button, filter);
  obs_properties_destroy(props);
  return found;
}

std::vector<uint8_t> SettingsRecord(obs_source_t* filter) {
  obs_data_t* s = obs_source_get_settings(filter);
  const std::string hex = obs_data_get_string(s, "record");
  obs_data_release(s);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// ---- the sample rectangle -------------------------------------------------------

// The truncated mean of the rectangle, clipped to the frame; an empty
// rectangle, or one wholly outside, is the whole frame.
TEST(SampleRect, ClippedToTheFrameAndEmptyIsWholeFrame) {
  // 4 x 2 frame, rows top-down; red = x + 10 y, green = 2, blue = 255 on the
  // first row and 0 on the second.
  std::vector<uint8_t> frame;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) frame.insert(frame.end(), {uint8_t(x + 10 * y), 2, uint8_t(y ? 0 : 255), 255});
  struct Case {
    int32_t x, y, w, h;
    int rgb[3];
  } cases[] = {
      {0, 0, 1, 1, {0, 2, 255}},       // one pixel
      {1, 0, 2, 2, {6, 2, 127}},       // (1+2+11+12)/4, (255+255)/4 truncated
      {3, 1, 5, 5, {13, 2, 0}},        // clipped to the last pixel
      {-2, -2, 3, 3, {0, 2, 255}},     // negative origin clipped
      {0, 0, 0, 0, {6, 2, 127}},       // empty: the whole frame, (0+1+2+3+10+11+12+13)/8
      {9, 9, 2, 2, {6, 2, 127}},       // outside: the whole frame
  };
  for (const Case& c : cases) {
    int rgb[3];
    obs_host::AverageRect(frame.data(), 4, 2, 16, c.x, c.y, c.w, c.h, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(c.rgb, c.rgb + 3))
        << c.x << "," << c.y << "," << c.w << "," << c.h;
  }
}

// ---- byte for byte against corvaline ---------------------------------------------

struct MatchCase {
  const char* name;
  const char* filter;
  const char* picture;    // the shot (an image source, or the test's exact source for alpha)
  bool exactSource;       // the test's picture source: straight alpha bytes as they are
  const char* record;     // control file in the fixtures, or "" for the filter's defaults
  const char* plate;      // Tessamar's clean plate file
  const char* expected;   // corvaline's render
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, CanvasIsCorvalinesRender) {
  const MatchCase& c = GetParam();
  obs_source_t* source = c.exactSource ? obs_test::CreatePictureSource(c.name, Load(c.picture))
                                       : ImageSource(Fixture(c.picture));
  Stage stage(source);
  obs_data_t* s = RecordSettings(c.record);
  if (*c.plate) obs_data_set_string(s, "plate_file", Fixture(c.plate).c_str());
  stage.AddFilter(c.filter, s);
  obs_data_release(s);
  if (std::string(c.filter) == "corvaline_key_filter")
    ExpectKeyCanvas(Load(c.expected), c.name);
  else
    ExpectCanvas(Load(c.expected), c.name);
}

const MatchCase kMatchCases[] = {
    {"key_factory", "corvaline_key_filter", "fg_bluescreen.png", false, "", "", "key_factory.png"},
    {"key_demo", "corvaline_key_filter", "fg_bluescreen.png", false, "key_demo.orv", "", "key_demo.png"},
    {"key_sizing_saturation_mattes", "corvaline_key_filter", "fg_alpha.png", true, "key_rich.orv", "", "key_rich.png"},
    {"grain_factory", "veltrane_filter", "fg_bluescreen.png", false, "", "", "grain_factory.png"},
    {"grain_demo", "veltrane_filter", "fg_bluescreen.png", false, "demo.vtr", "", "grain_demo.png"},
    {"screen_factory", "tessamar_filter", "fg_uneven.png", false, "", "clean_plate.png", "screen_factory.png"},
    {"screen_demo", "tessamar_filter", "fg_uneven.png", false, "demo.tmr", "clean_plate.png", "screen_demo.png"},
};
INSTANTIATE_TEST_SUITE_P(Obs, Match, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// All three filters on one source, and the key composited over a background
// source inside the filter.
TEST(Filters, KeyOverBackgroundSource) {
  obs_source_t* background = obs_test::CreatePictureSource("background", Load("bg_scene.png"));
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = RecordSettings("demo.orv");
  obs_data_set_string(s, "background_source", "background");
  stage.AddFilter("corvaline_key_filter", s);
  obs_data_release(s);
  ExpectCanvas(Load("key_over_bg.png"), "key over the background source");
  obs_source_release(background);
}

// Totals of a filter's statistics.
struct FilterStats {
  long long frames, readbacks, uploads, handedOn;
};
FilterStats StatsOf(obs_source_t* filter) {
  calldata_t cd;
  calldata_init(&cd);
  proc_handler_call(obs_source_get_proc_handler(filter), "get_stats", &cd);
  FilterStats s{calldata_int(&cd, "frames"), calldata_int(&cd, "readbacks"), calldata_int(&cd, "uploads"),
                calldata_int(&cd, "handed_on")};
  calldata_free(&cd);
  return s;
}

// Two filters on one source: Tessamar filters what Veltrane gives it, in
// system memory (Veltrane uploads nothing, Tessamar reads nothing back);
// with Veltrane off, Tessamar filters the shot itself.
TEST(Filters, ChainOfFilters) {
  Stage stage(ImageSource(Fixture("fg_uneven.png")));
  obs_data_t* s = RecordSettings("demo.vtr");
  obs_source_t* grain = stage.AddFilter("veltrane_filter", s);
  obs_data_release(s);
  s = RecordSettings("demo.tmr");
  obs_data_set_string(s, "plate_file", Fixture("clean_plate.png").c_str());
  obs_source_t* screen = stage.AddFilter("tessamar_filter", s);
  obs_data_release(s);
  ExpectCanvas(Load("chain.png"), "degrained, then corrected");
  // Over frames once both filters run (Veltrane alone, before Tessamar
  // came, drew its own result).
  const FilterStats below0 = StatsOf(grain), above0 = StatsOf(screen);
  Picture frame;
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 10));
  const FilterStats below = StatsOf(grain), above = StatsOf(screen);
  EXPECT_GT(below.handedOn - below0.handedOn, 0);
  EXPECT_GT(above.frames - above0.frames, 0);
  EXPECT_EQ(below.uploads - below0.uploads, 0) << "the lower filter's result went through a texture";
  EXPECT_EQ(above.readbacks - above0.readbacks, 0) << "the upper filter read its input back";
  obs_source_set_enabled(grain, false);
  ExpectCanvas(Load("screen_demo.png"), "the lower filter off");
  obs_source_set_enabled(grain, true);
  ExpectCanvas(Load("chain.png"), "on again");
}

// A media source playing the clip (FFV1, BGRA): every canvas frame is
// `corvaline degrain`'s render of one of the clip's frames, and the frames
// move on.
TEST(Filters, MediaSourceFramesAreCorvalinesRenders) {
  std::vector<Picture> renders;
  for (int n = 0; n < 8; ++n) renders.push_back(Load("clip/degrained." + std::to_string(n).insert(0, 4 - std::to_string(n).size(), '0') + ".png"));
  obs_data_t* settings = obs_data_create();
  obs_data_set_bool(settings, "is_local_file", true);
  obs_data_set_string(settings, "local_file", Fixture("clip/fg.mkv").c_str());
  obs_data_set_bool(settings, "looping", true);
  obs_data_set_bool(settings, "hw_decode", false);
  obs_source_t* media = obs_source_create("ffmpeg_source", "clip", settings, nullptr);
  obs_data_release(settings);
  Stage stage(media);
  obs_data_t* s = RecordSettings("clip/clip.vtr");
  stage.AddFilter("veltrane_filter", s);
  obs_data_release(s);
  // Until the decoder's first frame is on the canvas (the canvas is empty before).
  Picture frame;
  auto which = [&](const Picture& p) {
    for (size_t i = 0; i < renders.size(); ++i)
      if (SameBytes(p, renders[i], 15)) return int(i);
    return -1;
  };
  ASSERT_TRUE(gObs->obs.WaitFor([&](const Picture& p) { return which(p) >= 0; }, frame, 300))
      << "no canvas frame is a render of the clip; " << FirstDifference(frame, renders[0]);
  std::vector<bool> seen(renders.size(), false);
  int matched = 0, total = 0;
  for (; total < 60; ++total) {
    ASSERT_TRUE(gObs->obs.NextFrame(frame));
    const int i = which(frame);
    if (i >= 0) seen[i] = true, ++matched;
  }
  EXPECT_EQ(matched, total) << "canvas frames that are no render of a clip frame";
  EXPECT_GE(std::count(seen.begin(), seen.end(), true), 4) << "the clip's frames did not move on";
}

// A keyed source entering the scene: no frame shows it unkeyed (the
// backing's corner is transparent in every frame, from the first).
TEST(Filters, FirstFrameIsAlreadyKeyed) {
  obs_source_t* source = ImageSource(Fixture("fg_bluescreen.png"));
  obs_data_t* s = RecordSettings("key_demo.orv");
  obs_source_t* filter = obs_source_create_private("corvaline_key_filter", "first frame", s);
  obs_data_release(s);
  obs_source_filter_add(source, filter);
  ASSERT_EQ(Load("key_demo.png").rgba[3], 0);
  obs_sceneitem_t* item = obs_scene_add(gObs->obs.scene(), source);
  int shown = 0;
  for (int i = 0; i < 20; ++i) {
    Picture frame;
    ASSERT_TRUE(gObs->obs.NextFrame(frame));
    EXPECT_EQ(frame.rgba[3], 0) << "frame " << i << " shows the backing";
    shown += frame.rgba[size_t(240 * kWidth + 360) * 4 + 3] != 0;  // the subject, once the key is shown
  }
  EXPECT_GT(shown, 0);
  obs_sceneitem_remove(item);
  obs_source_filter_remove(source, filter);
  obs_source_release(filter);
  obs_source_release(source);
}

// A background that shows the keyed source itself (a scene holding it):
// the frames go on (libobs does not render a source again inside its own
// rendering).
TEST(Filters, BackgroundThatShowsTheKeyedSource) {
  obs_source_t* shot = ImageSource(Fixture("fg_bluescreen.png"));
  obs_scene_t* loop = obs_scene_create("loop scene");
  obs_scene_add(loop, shot);
  {
    Stage stage(obs_source_get_ref(shot));
    obs_data_t* s = RecordSettings("key_demo.orv");
    obs_data_set_string(s, "background_source", "loop scene");
    stage.AddFilter("corvaline_key_filter", s);
    obs_data_release(s);
    Picture frame;
    EXPECT_TRUE(gObs->obs.NextFrame(frame, 10));
  }
  obs_scene_release(loop);
  obs_source_release(shot);
}

// ---- the filters' buttons and settings -------------------------------------------

TEST(Filters, CaptureCleanPlate) {
  obs_source_t* source = obs_test::CreatePictureSource("plate shot", Load("clean_plate.png"));
  Stage stage(source);
  obs_data_t* s = RecordSettings("demo.tmr");
  obs_source_t* filter = stage.AddFilter("tessamar_filter", s);
  obs_data_release(s);
  Picture frame;
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 3));
  ASSERT_TRUE(ClickButton(filter, "capture_plate"));
  obs_data_t* settings = obs_source_get_settings(filter);
  const std::string plateFile = obs_data_get_string(settings, "plate_file");
  obs_data_release(settings);
  ASSERT_FALSE(plateFile.empty());
  EXPECT_EQ(plateFile.rfind(Scratch() + "/module-config/", 0), 0u) << plateFile;
  Picture plate;
  ASSERT_TRUE(obs_test::ReadPicture(plateFile, plate));
  const Picture original = Load("clean_plate.png");
  EXPECT_TRUE(plate.rgba == original.rgba) << FirstDifference(plate, original);
  // The subject steps in: the shot is corrected against the captured plate.
  obs_test::SetPicture(source, Load("fg_uneven.png"));
  ExpectCanvas(Load("screen_demo.png"), "corrected against the captured plate");
}

TEST(Filters, ImportAndExportControlFiles) {
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = obs_data_create();
  obs_source_t* filter = stage.AddFilter("corvaline_key_filter", s);
  obs_data_release(s);
  const std::vector<uint8_t> factory = SettingsRecord(filter);

  // A file of another record's size is refused and changes nothing.
  s = obs_source_get_settings(filter);
  obs_data_set_string(s, "import_file", Fixture("demo.vtr").c_str());
  obs_source_update(filter, s);
  ASSERT_TRUE(ClickButton(filter, "import"));
  EXPECT_EQ(SettingsRecord(filter), factory);

  obs_data_set_string(s, "import_file", Fixture("key_demo.orv").c_str());
  obs_source_update(filter, s);
  ASSERT_TRUE(ClickButton(filter, "import"));
  EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_demo.orv")));
  const std::vector<uint8_t> demo = FileBytes(Fixture("key_demo.orv"));
  for (const cv::SliderRow& row : corvaline::kCompositorSliders)
    EXPECT_EQ(obs_data_get_int(s, row.field), cv::SliderPosition(demo.data(), row)) << row.field;
  ExpectKeyCanvas(Load("key_demo.png"), "after the import");

  const std::string exported = Scratch() + "/exported.orv";
  obs_data_set_string(s, "export_file", exported.c_str());
  obs_source_update(filter, s);
  ASSERT_TRUE(ClickButton(filter, "export"));
  EXPECT_EQ(FileBytes(exported), FileBytes(Fixture("key_demo.orv")));
  // A folder that does not exist: nothing written, the filter goes on.
  obs_data_set_string(s, "export_file", (Scratch() + "/no/such/folder/x.orv").c_str());
  obs_source_update(filter, s);
  ASSERT_TRUE(ClickButton(filter, "export"));
  obs_data_release(s);
  ExpectKeyCanvas(Load("key_demo.png"), "after a failed export");
}

// The sample-driven buttons on a rectangle of the current frame, against
// `corvaline record set --backing "$(corvaline sample ...)"` and
// `corvaline fit ... --sample-rect`.
TEST(Filters, PickAndFitsFromTheFrame) {
  struct FitCase {
    const char* filter;
    const char* record;
    int rect[4];
    const char* button;
    const char* expected;
  } cases[] = {
      {"corvaline_key_filter", "", {8, 8, 64, 64}, "pick_backing", "key_picked.orv"},
      {"corvaline_key_filter", "key_demo.orv", {330, 200, 24, 24}, "fit_black_matte", "key_black_fit.orv"},
      {"veltrane_filter", "demo.vtr", {8, 8, 64, 64}, "fit_screen_values", "screen_values_fit.vtr"},
  };
  for (const FitCase& c : cases) {
    Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
    obs_data_t* s = RecordSettings(c.record);
    const char* keys[4] = {"sample_x", "sample_y", "sample_width", "sample_height"};
    for (int i = 0; i < 4; ++i) obs_data_set_int(s, keys[i], c.rect[i]);
    obs_source_t* filter = stage.AddFilter(c.filter, s);
    obs_data_release(s);
    Picture frame;
    ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
    ASSERT_TRUE(ClickButton(filter, c.button)) << c.button;
    EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture(c.expected))) << c.button;
  }
}

// What the scene collection keeps: the source saved with its filter and
// loaded again renders the same record.
TEST(Filters, SettingsSurviveSaveAndLoad) {
  obs_data_t* saved;
  {
    Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
    obs_data_t* s = RecordSettings("demo.vtr");
    obs_source_t* filter = stage.AddFilter("veltrane_filter", s);
    obs_data_release(s);
    s = obs_source_get_settings(filter);
    obs_data_set_int(s, "masterOffset", 20);  // a slider moved after the record was set
    obs_source_update(filter, s);
    obs_data_release(s);
    saved = obs_save_source(stage.source());
  }
  obs_data_set_string(saved, "name", "loaded again");
  obs_source_t* loaded = obs_load_source(saved);
  obs_data_release(saved);
  ASSERT_NE(loaded, nullptr);
  obs_source_t* filter = obs_source_get_filter_by_name(loaded, "veltrane_filter");
  ASSERT_NE(filter, nullptr);
  std::vector<uint8_t> expected = FileBytes(Fixture("demo.vtr"));
  const cv::SliderRow* offset = nullptr;
  for (const cv::SliderRow& row : veltrane::kGrainSliders)
    if (std::string(row.field) == "masterOffset") offset = &row;
  ASSERT_NE(offset, nullptr);
  cv::ApplySliderPosition(expected.data(), *offset, 20);
  EXPECT_EQ(SettingsRecord(filter), expected);
  obs_source_release(filter);
  obs_source_release(loaded);
}

// Waits until OBS has run the filter's updates it deferred to the graphics
// thread: a sample height out of range, which the update clamps last (the
// height is then put back; the buttons read it from the settings).
void WaitForUpdates(obs_source_t* filter) {
  obs_data_t* s = obs_source_get_settings(filter);
  const long long height = obs_data_get_int(s, "sample_height");
  obs_data_set_int(s, "sample_height", -1);
  obs_source_update(filter, s);
  Picture frame;
  for (int i = 0; i < 600 && obs_data_get_int(s, "sample_height") != 0; ++i) ASSERT_TRUE(gObs->obs.NextFrame(frame));
  EXPECT_EQ(obs_data_get_int(s, "sample_height"), 0) << "the filter's update did not run";
  obs_data_set_int(s, "sample_height", height);
  obs_data_release(s);
}

// FG to BG and BG to FG with the background source's picture, two presses
// of one session, against `corvaline fit match`; without a background
// source they change nothing.
TEST(Filters, MatchWithTheBackgroundSource) {
  obs_source_t* background = obs_test::CreatePictureSource("match background", Load("bg_scene.png"));
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = RecordSettings("demo.orv");
  const char* keys[4] = {"sample_x", "sample_y", "sample_width", "sample_height"};
  const int rect[4] = {330, 200, 24, 24};
  for (int i = 0; i < 4; ++i) obs_data_set_int(s, keys[i], rect[i]);
  obs_source_t* filter = stage.AddFilter("corvaline_key_filter", s);
  Picture frame;
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
  ASSERT_TRUE(ClickButton(filter, "match_fg_level"));
  EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture("demo.orv"))) << "no background source: nothing changed";
  obs_data_set_string(s, "background_source", "match background");
  obs_source_update(filter, s);
  obs_data_release(s);
  WaitForUpdates(filter);
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
  ASSERT_TRUE(ClickButton(filter, "match_fg_level"));
  ASSERT_TRUE(ClickButton(filter, "match_bg_gamma"));
  EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_matched.orv")));
  obs_source_release(background);
}

// The fields of `count` compositor sliders from `first` copied between records.
void CopySliderFields(const std::vector<uint8_t>& from, std::vector<uint8_t>& to, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    const uint16_t at = corvaline::kCompositorSliders[i].offset;
    std::copy(from.begin() + at, from.begin() + at + 4, to.begin() + at);
  }
}

// The title clicks of the dialog as a reset button per panel of sliders:
// the panel's fields get their factory bytes, the other panels keep theirs,
// and the reference samples its rows name start again (a Black Matte fit
// after the reset is a first fit). OBS's Defaults button (settings cleared,
// then updated) gives the filter's defaults.
TEST(Filters, PanelResetsAndDefaults) {
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = RecordSettings("key_demo.orv");
  obs_source_t* filter = stage.AddFilter("corvaline_key_filter", s);
  obs_data_release(s);

  // Every slider in one panel's group, with the panel's reset button.
  obs_properties_t* props = obs_source_properties(filter);
  int shown = 0;
  for (int p = 0; p < 13; ++p) {
    obs_property_t* group = obs_properties_get(props, ("panel_" + std::to_string(p)).c_str());
    ASSERT_NE(group, nullptr) << p;
    obs_properties_t* inner = obs_property_group_content(group);
    EXPECT_NE(obs_properties_get(inner, ("reset_panel_" + std::to_string(p)).c_str()), nullptr) << p;
    for (obs_property_t* q = obs_properties_first(inner); q; obs_property_next(&q))
      shown += obs_property_get_type(q) == OBS_PROPERTY_INT;
  }
  obs_properties_destroy(props);
  EXPECT_EQ(shown, int(std::size(corvaline::kCompositorSliders)));

  // White Matte (cleanUp, shadowNoise moved by the demo record) reset; a
  // moved FG Gamma slider stays.
  s = obs_source_get_settings(filter);
  obs_data_set_int(s, "fgGamma.r", 60);
  obs_source_update(filter, s);  // a video source's update waits for the next frame
  ASSERT_TRUE(ClickButton(filter, "reset_panel_2"));  // Screen: nothing to reset, the pending slider kept
  std::vector<uint8_t> expected = SettingsRecord(filter);
  EXPECT_EQ(obs_data_get_int(s, "fgGamma.r"), 60);
  CopySliderFields(FileBytes(Fixture("factory.orv")), expected, 5, 5);
  ASSERT_NE(SettingsRecord(filter), expected);
  ASSERT_TRUE(ClickButton(filter, "reset_panel_1"));
  EXPECT_EQ(SettingsRecord(filter), expected);
  EXPECT_EQ(obs_data_get_int(s, "fgGamma.r"), 60);

  // Defaults: the factory record with the matte as alpha (once the updates
  // OBS deferred to the graphics thread have run, as the settings are cleared
  // from this one).
  WaitForUpdates(filter);
  obs_data_clear(s);
  obs_source_update(filter, nullptr);
  WaitForUpdates(filter);
  EXPECT_TRUE(obs_data_has_user_value(s, "record")) << "the filter's update did not run";
  EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_factory.orv")));
  EXPECT_EQ(obs_data_get_int(s, "fgGamma.r"), 50);
  obs_data_release(s);
  ExpectKeyCanvas(Load("key_factory.png"), "after Defaults");
}

// Black Matte on the demo record (its Black Matte rows are factory): a fit
// on one dark sample, the panel's reset, and a fit on a second, lighter one
// is a first fit (had the reset kept the first sample as the reference, the
// gloss would be the first's); and the same with OBS's Defaults.
TEST(Filters, PanelResetRestartsTheFitsSamples) {
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = RecordSettings("key_demo.orv");
  const char* keys[4] = {"sample_x", "sample_y", "sample_width", "sample_height"};
  const int first[4] = {270, 270, 8, 8}, second[4] = {390, 270, 8, 8};
  for (int i = 0; i < 4; ++i) obs_data_set_int(s, keys[i], first[i]);
  obs_source_t* filter = stage.AddFilter("corvaline_key_filter", s);
  obs_data_release(s);
  Picture frame;
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
  ASSERT_TRUE(ClickButton(filter, "fit_black_matte"));
  ASSERT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_black_fit_a.orv")));
  ASSERT_TRUE(ClickButton(filter, "reset_panel_0"));
  // The fitted record with Black Matte's five rows as the demo has them (the
  // derived normalizer the fit computed stays, as in the dialog).
  std::vector<uint8_t> reset = FileBytes(Fixture("key_black_fit_a.orv"));
  CopySliderFields(FileBytes(Fixture("key_demo.orv")), reset, 0, 5);
  EXPECT_EQ(SettingsRecord(filter), reset);
  s = obs_source_get_settings(filter);
  for (int i = 0; i < 4; ++i) obs_data_set_int(s, keys[i], second[i]);
  obs_source_update(filter, s);
  obs_data_release(s);
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
  ASSERT_TRUE(ClickButton(filter, "fit_black_matte"));
  EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_black_fit_b.orv")));

  // The same through OBS's Defaults: the first sample again (the reference
  // again), Defaults, the demo's record imported, and the second sample's fit
  // is a first fit.
  auto setRect = [&](const int (&rect)[4]) {
    s = obs_source_get_settings(filter);
    for (int i = 0; i < 4; ++i) obs_data_set_int(s, keys[i], rect[i]);
    obs_source_update(filter, s);
    obs_data_release(s);
    ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
  };
  setRect(first);
  ASSERT_TRUE(ClickButton(filter, "fit_black_matte"));
  WaitForUpdates(filter);
  s = obs_source_get_settings(filter);
  obs_data_clear(s);
  obs_source_update(filter, nullptr);
  WaitForUpdates(filter);
  obs_data_set_string(s, "import_file", Fixture("key_demo.orv").c_str());
  obs_data_release(s);
  ASSERT_TRUE(ClickButton(filter, "import"));
  ASSERT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_demo.orv")));
  setRect(second);
  ASSERT_TRUE(ClickButton(filter, "fit_black_matte"));
  EXPECT_EQ(SettingsRecord(filter), FileBytes(Fixture("key_black_fit_b.orv"))) << "after Defaults";
}

// A source that changes size, under the key alone and under a chain
// (Veltrane, then the key): each size in turn is `corvaline`'s render.
TEST(Filters, SourceThatChangesSize) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> filters;  // id, record
    const char* full;
    const char* small;
  } cases[] = {{{{"corvaline_key_filter", "key_demo.orv"}}, "key_demo.png", "key_small.png"},
               {{{"veltrane_filter", "demo.vtr"}, {"corvaline_key_filter", "key_demo.orv"}},
                "chain_key.png",
                "chain_key_small.png"}};
  for (const Case& c : cases) {
    obs_source_t* source = obs_test::CreatePictureSource(c.full, Load("fg_bluescreen.png"));
    Stage stage(source);
    for (const auto& [id, record] : c.filters) {
      obs_data_t* s = RecordSettings(record);
      stage.AddFilter(id, s);
      obs_data_release(s);
    }
    ExpectKeyCanvas(Load(c.full), std::string(c.full) + ", full size");
    obs_test::SetPicture(source, Load("fg_small.png"));
    ExpectKeyCanvas(OnCanvas(Load(c.small)), std::string(c.full) + ", smaller");
    obs_test::SetPicture(source, Picture{});  // no picture: nothing to filter, nothing drawn
    ExpectCanvas(OnCanvas(Picture{}), std::string(c.full) + ", zero size");
    obs_test::SetPicture(source, Load("fg_bluescreen.png"));
    ExpectKeyCanvas(Load(c.full), std::string(c.full) + ", full size again");
  }
}

TEST(Filters, DisabledFilterPassesTheSource) {
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = RecordSettings("demo.vtr");
  obs_source_t* filter = stage.AddFilter("veltrane_filter", s);
  obs_data_release(s);
  ExpectCanvas(Load("grain_demo.png"), "enabled");
  obs_source_set_enabled(filter, false);
  ExpectCanvas(Load("fg_bluescreen.png"), "disabled");
  obs_source_set_enabled(filter, true);
  ExpectCanvas(Load("grain_demo.png"), "enabled again");
}

// The module logged a line holding every one of `parts` since `from` lines,
// within a few frames.
bool Logged(size_t from, const std::vector<std::string>& parts) {
  Picture frame;
  for (int frames = 0; frames < 120; ++frames) {
    const std::vector<std::string> log = obs_test::ModuleLog();
    for (size_t i = from; i < log.size(); ++i) {
      bool all = true;
      for (const std::string& p : parts) all = all && log[i].find(p) != std::string::npos;
      if (all) return true;
    }
    if (!gObs->obs.NextFrame(frame)) return false;
  }
  return false;
}

// A plate that is missing, no picture or of another size: the shot passes
// unchanged, with a line in OBS's log naming the file (or the sizes) and why.
TEST(Filters, MissingPlateFilePassesTheShot) {
  Stage stage(ImageSource(Fixture("fg_uneven.png")));
  const std::string missing = Scratch() + "/no-such-plate.png";
  size_t logged = obs_test::ModuleLog().size();
  obs_data_t* s = RecordSettings("demo.tmr");
  obs_data_set_string(s, "plate_file", missing.c_str());
  obs_source_t* filter = stage.AddFilter("tessamar_filter", s);
  obs_data_release(s);
  ExpectCanvas(Load("fg_uneven.png"), "missing plate");
  EXPECT_TRUE(Logged(logged, {"cannot read the clean plate " + missing, "No such file", "the frames pass unchanged"}));
  struct {
    const char* plate;
    std::vector<std::string> line;
  } cases[] = {{"demo.tmr", {"demo.tmr: not a picture OBS can read", "the frames pass unchanged"}},
               {"fg_small.png", {"the clean plate is 360x240, the frames are 720x486", "the frames pass unchanged"}}};
  s = obs_source_get_settings(filter);
  for (const auto& c : cases) {
    logged = obs_test::ModuleLog().size();
    obs_data_set_string(s, "plate_file", Fixture(c.plate).c_str());
    obs_source_update(filter, s);
    ExpectCanvas(Load("fg_uneven.png"), c.plate);
    EXPECT_TRUE(Logged(logged, c.line)) << c.plate;
  }
  obs_data_set_string(s, "plate_file", Fixture("clean_plate.png").c_str());
  obs_source_update(filter, s);
  obs_data_release(s);
  ExpectCanvas(Load("screen_demo.png"), "the plate found");
}

// Clean plates in the other still formats, read through libobs's own image
// loading: the lossless 8-bit ones give `corvaline correct`'s render against
// the same file byte for byte. A JPEG and a 16-bit TIFF are used but not
// compared: the decoders' chroma upsampling may differ, and FFmpeg's scaler
// takes the high byte of a 16-bit sample where corvaline rounds.
TEST(Filters, PlatesInOtherFormats) {
  Stage stage(ImageSource(Fixture("fg_uneven.png")));
  obs_data_t* s = RecordSettings("demo.tmr");
  obs_source_t* filter = stage.AddFilter("tessamar_filter", s);
  obs_data_release(s);
  struct {
    const char* plate;
    const char* expected;  // corvaline's render, or "" when not compared
  } cases[] = {{"clean_plate.tif", "screen_plate_tif.png"}, {"clean_plate.bmp", "screen_plate_bmp.png"},
               {"clean_plate.tga", "screen_plate_tga.png"}, {"clean_plate.gif", "screen_plate_gif.png"},
               {"clean_plate.webp", "screen_plate_webp.png"}, {"clean_plate_16.tif", ""},
               {"clean_plate.jpg", ""}};
  const Picture shot = Load("fg_uneven.png");
  auto setPlate = [&](const std::string& file) {
    s = obs_source_get_settings(filter);
    obs_data_set_string(s, "plate_file", file.c_str());
    obs_source_update(filter, s);
    obs_data_release(s);
  };
  for (const auto& c : cases) {
    if (!*c.expected) {
      setPlate("");  // no plate: the shot unchanged, so that the plate's use shows
      ExpectCanvas(shot, "no plate");
    }
    setPlate(Fixture(c.plate));
    if (*c.expected) {
      ExpectCanvas(Load(c.expected), c.plate);
    } else {
      Picture last;
      EXPECT_TRUE(gObs->obs.WaitFor([&](const Picture& p) { return !SameBytes(p, shot, 15); }, last)) << c.plate;
    }
  }
}

TEST(Filters, OutOfRangeSettingsAreClamped) {
  Stage stage(ImageSource(Fixture("fg_bluescreen.png")));
  obs_data_t* s = obs_data_create();
  obs_data_set_string(s, "record", "not hexadecimal");  // the filter's defaults instead
  obs_data_set_int(s, "matteDensity", 5000);
  obs_data_set_int(s, "sizing", -40);
  obs_data_set_int(s, "fgMatteSource", 9);
  obs_data_set_int(s, "bgMatteSource", -3);
  obs_data_set_int(s, "sample_width", -5);
  obs_source_t* filter = stage.AddFilter("corvaline_key_filter", s);
  obs_data_release(s);
  s = obs_source_get_settings(filter);
  EXPECT_EQ(obs_data_get_int(s, "matteDensity"), 999);
  EXPECT_EQ(obs_data_get_int(s, "sizing"), 0);
  EXPECT_EQ(obs_data_get_int(s, "fgMatteSource"), 2);
  EXPECT_EQ(obs_data_get_int(s, "bgMatteSource"), 0);
  EXPECT_EQ(obs_data_get_int(s, "sample_width"), 0);
  obs_data_release(s);
  const std::vector<uint8_t> record = SettingsRecord(filter);
  ASSERT_EQ(record.size(), 312u);
  float density;
  std::memcpy(&density, &record[8], sizeof density);
  EXPECT_EQ(density, cv::SliderValueAt(corvaline::kCompositorSliders[0], 999)) << "the setter's value of position 999";
  // It still renders, and a pick on an empty rectangle samples the whole frame.
  Picture frame;
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 3));
  EXPECT_TRUE(ClickButton(filter, "pick_backing"));
  ASSERT_TRUE(gObs->obs.NextFrame(frame, 2));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (Fixtures().empty()) {
    std::fprintf(stderr, "CORVALINE_OBS_FIXTURES is not set (run tests/obs/obs_test.sh)\n");
    return 2;
  }
  gObs = new ObsEnvironment;
  ::testing::AddGlobalTestEnvironment(gObs);
  return RUN_ALL_TESTS();
}
