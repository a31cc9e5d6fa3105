/*
 * Holds the state of one setup session, changes it by JSON messages and renders the preview
 * pictures that follow from it. Handle parses a message, applies it under the mutex and returns
 * either a reply or the whole new state. A change that affects the picture raises a generation
 * counter, which wakes NextPicture; that copies the state, reads, scales and renders the frame
 * without the lock, then publishes the result for the dropper and the readout. The mutex guards
 * the edited state, while the frame caches belong to the thread that calls NextPicture, so one
 * thread at a time may call it.
 */
#include "hosts/web/session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/preview_tools.h"
#include "framework/processors.h"
#include "hosts/web/field_help.h"

namespace web {

using nlohmann::json;

namespace {

// Each undo step holds a full copy of the record, so the history needs a bound.
constexpr size_t kMaxUndoSteps = 1000;

// Marks a message that is refused, as opposed to work that failed. It derives from
// std::runtime_error, so Handle must catch it ahead of std::exception to tell the two apart.
struct BadMessage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both bounds are inclusive. A number written as 1.0 is refused because it parses as floating
// point. Callers pass size - 1 as the upper bound, so an empty list gives 0..-1 and refuses any
// index.
int64_t IntIn(const json& m, const char* key, int64_t lo, int64_t hi) {
  const auto it = m.find(key);
  if (it == m.end() || !it->is_number_integer()) throw BadMessage(std::string("'") + key + "' must be an integer");
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi)
    throw BadMessage(std::string("'") + key + "' must lie in " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}
// A missing key gives the default, but a key of another type, such as 0 or "true", is refused
// rather than converted.
bool BoolOr(const json& m, const char* key, bool otherwise) {
  const auto it = m.find(key);
  if (it == m.end()) return otherwise;
  if (!it->is_boolean()) throw BadMessage(std::string("'") + key + "' must be true or false");
  return it->get<bool>();
}

// The dropper samples of one side and their average. Setting count to 0 empties the set, while
// average keeps its last value until the next sample.
struct SampleSet {
  int16_t count = 0;
  cv::SamplePixel pixels[cv::kMaxSamples] = {};
  int average[3] = {0, 0, 0};
};

// One undo or redo step. The record and backingKnown travel together because a press of the
// backing colour button changes both; view, frame, samples and fit references are not restored by
// an undo.
struct Snapshot {
  std::vector<uint8_t> record;
  bool backingKnown;
};

// Every image of one rendered state: the scaled inputs then the outputs.
// The inputs are shared with the next picture of the same frame and size.
struct Pictures {
  std::shared_ptr<const std::vector<cv::Image>> inputs;
  std::vector<cv::Image> outputs;
  int64_t frameIndex = -1;
  int resolution = -1;
  std::vector<uint8_t> record;  // the record rendered
  // At 16 bits: the scaled 16-bit inputs, which `inputs` shows narrowed.
  std::shared_ptr<const std::vector<cv::DeepImage>> deepInputs;
  // One index runs over inputs and then outputs: with two inputs, index 2 is outputs[0]. The
  // bounds are not checked here.
  const cv::Image& Image(size_t i) const { return i < inputs->size() ? (*inputs)[i] : outputs[i - inputs->size()]; }
  // The pointers follow the numbering of Image and stay valid as long as this object and its
  // vectors are left alone.
  std::vector<const cv::Image*> Pointers() const {
    std::vector<const cv::Image*> p;
    for (const cv::Image& i : *inputs) p.push_back(&i);
    for (const cv::Image& i : outputs) p.push_back(&i);
    return p;
  }
};

// work(from, to) over 0..count in parts on up to `threads` threads (at most 8).
template <class Work>
void InParts(int64_t count, int threads, const Work& work) {
  // A count of 0 still gives one part, the empty range 0..0 run on the calling thread, which also
  // avoids a division by zero below.
  threads = int(std::max<int64_t>(1, std::min<int64_t>({threads, 8, count})));
  std::vector<std::thread> workers;
  // Neighbouring parts share their bound, so nothing is skipped or done twice. With count 10 and 4
  // threads the parts are 0..2, 2..5, 5..7 and 7..10, the first of them run by the caller.
  for (int t = 1; t < threads; ++t) workers.emplace_back(work, count * t / threads, count * (t + 1) / threads);
  work(int64_t(0), count / threads);
  // The work may refer to locals of the caller, so all threads must end before this returns.
  for (std::thread& w : workers) w.join();
}

// The RGBA rows top-down of a picture, converted on several threads.
void ToRgba(const cv::Image& image, uint8_t* out, int threads) {
  // Each part writes its own rows of out, so the threads need no lock. Images store the bottom row
  // first, hence the source row height - 1 - y for row y from the top.
  auto rows = [&](int64_t from, int64_t to) {
    for (int32_t y = from; y < to; ++y) {
      const uint8_t* src = image.At(0, image.height - 1 - y);
      uint8_t* dst = out + size_t(y) * size_t(image.width) * 4;
      for (int32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
        dst[0] = src[cv::kRed];
        dst[1] = src[cv::kGreen];
        dst[2] = src[cv::kBlue];
        dst[3] = 255;  // the preview shows colour only, as the dialog's bitmap copy does
      }
    }
  };
  InParts(image.height, threads, rows);
}

// Writes the low byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01.
uint32_t Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
  return v;
}

// Messages carry only these keys: anything else (a path, a file name) is refused.
void CheckKeys(const json& m) {
  if (!m.is_object()) throw BadMessage("a message is a JSON object");
  static const char* const kKeys[] = {"op", "seq", "row", "position", "final", "value", "index",
                                      "x",  "y",   "w",   "h",        "add",   "id"};
  for (auto it = m.begin(); it != m.end(); ++it) {
    bool known = false;
    for (const char* k : kKeys) known = known || it.key() == k;
    // The name comes from the client, so the error repeats at most 40 characters of it.
    if (!known) throw BadMessage("unknown field '" + it.key().substr(0, 40) + "'");
  }
}

}  // namespace

// The first entry is the full size, so index 0 is valid for any footage. A fixed size must fit in
// both directions and differ from the full size: 1920 x 1080 gets Full, 320 x 240, 640 x 480 and
// 720 x 540, while 2048 x 1536 is too wide.
std::vector<Resolution> ResolutionsFor(int32_t width, int32_t height) {
  std::vector<Resolution> list;
  list.push_back({width, height, "Full (" + std::to_string(width) + " x " + std::to_string(height) + ")"});
  static const int32_t kSizes[][2] = {{320, 240}, {640, 480}, {720, 540}, {2048, 1536}};
  for (const auto& s : kSizes)
    if (s[0] <= width && s[1] <= height && !(s[0] == width && s[1] == height))
      list.push_back({s[0], s[1], std::to_string(s[0]) + " x " + std::to_string(s[1])});
  return list;
}

namespace {
// Works for 8-bit and 16-bit images alike, since the copy below is sized by the sample type. An
// image that already has the size is returned as a plain copy.
template <class I>
I ScaleNearestOf(const I& image, int32_t width, int32_t height) {
  if (image.width == width && image.height == height) return image;
  I out(width, height);
  for (int32_t y = 0; y < height; ++y) {
    // Rows from the top in both images.
    const int32_t sy = int32_t(int64_t(y) * image.height / height);
    const auto* src = image.At(0, image.height - 1 - sy);
    auto* dst = out.At(0, height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      // Truncation picks the source column: from 1920 to 640 wide, column 1 takes 1 * 1920 / 640 =
      // 3. The product is formed in 64 bits because the two factors together can exceed 32.
      const int32_t sx = int32_t(int64_t(x) * image.width / width);
      std::memcpy(dst + size_t(x) * 4, src + size_t(sx) * 4, 4 * sizeof *src);
    }
  }
  return out;
}

// The 16-bit picture narrowed to 8 bits into `out` (its buffer kept when it
// has the size), by the rule of cv::Narrowed: the picture an 8-bit file of
// the 16-bit render holds.
void NarrowInto(const cv::DeepImage& deep, cv::Image& out, int threads) {
  if (out.width != deep.width || out.height != deep.height) out = cv::Image(deep.width, deep.height);
  // The parts are ranges of single samples, not rows, which works because both images use the same
  // sample layout at the same size.
  InParts(int64_t(deep.samples.size()), threads, [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) out.pixels[size_t(i)] = cv::Narrow16To8(deep.samples[size_t(i)]);
  });
}

// The sums of the red, green and blue samples of a rectangle (rows from the top).
template <class I>
void SumRect(const I& image, int64_t x, int64_t y, int64_t w, int64_t h, uint64_t (&sum)[3]) {
  for (int64_t row = y; row < y + h; ++row)
    for (int64_t col = x; col < x + w; ++col) {
      const auto* p = image.At(int32_t(col), int32_t(image.height - 1 - row));
      sum[0] += p[cv::kRed];
      sum[1] += p[cv::kGreen];
      sum[2] += p[cv::kBlue];
    }
}
}  // namespace

cv::Image ScaleNearest(const cv::Image& image, int32_t width, int32_t height) {
  return ScaleNearestOf(image, width, height);
}
cv::DeepImage ScaleNearest(const cv::DeepImage& image, int32_t width, int32_t height) {
  return ScaleNearestOf(image, width, height);
}

// Everything behind Session. The methods here take no lock themselves: their callers in Session
// hold the mutex.
struct Session::Impl {
  SetupSource source;
  const EffectDesc& effect;
  std::vector<Resolution> resolutions;
  // The number of threads given to the render and the conversions; fixed at construction, so it is
  // read without the lock.
  int zones;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;

  // The edited state (under mutex).
  std::vector<uint8_t> record;
  std::vector<uint8_t> savedRecord;
  // False means the controls count as unsaved even when the record equals savedRecord.
  bool savedOnDisk;
  bool backingKnown;
  std::vector<Snapshot> undo, redo;
  bool dragging = false;  // a slider or frame drag in progress: its undo step is taken
  int64_t frameIndex = 0;
  int resolution = 0;
  int view = 0;
  int panel = 0;
  SampleSet fg, bg;
  std::vector<bool> enabled;  // per Button
  FitState fits;
  // A notice for the page; State hands it out once and clears it.
  std::string message;
  json lastSample;  // where the last dropper sample was taken, shown on the page
  // Starts one ahead of renderedGeneration, so the first call of NextPicture renders at once
  // instead of waiting for a change.
  uint64_t generation = 1;
  uint64_t renderedGeneration = 0;
  uint32_t lastRenderMicros = 0;
  std::shared_ptr<const Pictures> shown;  // what the page shows: dropper and readout read it
  std::shared_ptr<const Pictures> retired;  // the one before: its buffers serve the next render

  // The render thread's own caches.
  std::vector<cv::Image> fullInputs;
  std::vector<cv::DeepImage> fullDeepInputs;  // at 16 bits, in place of fullInputs
  std::vector<cv::DeepImage> deepOutputs;     // the 16-bit render, narrowed into the picture's outputs
  // The index into source.frames whose pixels the full-size caches hold, or -1 when they hold no
  // complete frame.
  int64_t fullFrame = -1;

  Impl(SetupSource s)
      : source(std::move(s)), effect(EffectOfKind(source.kind)),
        resolutions(ResolutionsFor(source.width, source.height)) {
    // One zone per processor this process may run on (taskset, cgroups).
    zones = std::max(1, cv::AvailableProcessors());
    record = source.record;
    savedRecord = source.record;
    savedOnDisk = source.savedOnDisk;
    backingKnown = source.backingKnown;
    view = backingKnown ? effect.renderedView : 0;
    // Button values index this vector unchecked, so each of them must stay below 8.
    enabled.assign(8, false);
    // With at least one frame, frameIndex 0 is valid from the start and the "frame" op has a range
    // to accept.
    if (source.frames.empty()) source.frames.push_back(0);
  }

  bool IsEnabled(Button b) const { return enabled[size_t(b)]; }
  void SetEnabled(Button b, bool on) { enabled[size_t(b)] = on; }

  // Must run before the record or backingKnown changes, since it stores them as they are now.
  // Beyond the limit the oldest step goes, and a new change makes the steps kept for redo
  // meaningless.
  void TakeSnapshot() {
    undo.push_back({record, backingKnown});
    if (undo.size() > kMaxUndoSteps) undo.erase(undo.begin());
    redo.clear();
  }
  // Called with the mutex held, so that the waiting NextPicture cannot miss the new generation.
  void Touch() {
    ++generation;
    changed.notify_all();
  }
  // Also empties both sample sets, so the next sample starts a new average even when the page asks
  // to add. The averages themselves stay, but the buttons that use them need a new sample first.
  void DisableSampleButtons() {
    for (Button b : effect.sampleButtons) SetEnabled(b, false);
    fg.count = 0;
    bg.count = 0;
  }

  const cv::SliderRow& Row(int64_t row) const { return effect.sliders.rows[row]; }

  void AddSample(bool foreground, const cv::SamplePixel& pixel, bool adding) {
    SampleSet& set = foreground ? fg : bg;
    if (!adding) set.count = 0;
    cv::SamplePixel sample = pixel;
    // Tested before the call below, which may raise the count: the sample that fills the set gives
    // no message, the one after it does.
    if (set.count >= cv::kMaxSamples)
      message = foreground ? "gFGPixelCount > 20" : "gBGPixelCount > 20";
    // A full set keeps its twenty samples, and its average stays theirs.
    cv::AddSampleAndAverage(set.count, set.pixels, sample);
    // After the call, sample holds the average of the set and no longer the pixel passed in.
    set.average[0] = sample.red;
    set.average[1] = sample.green;
    set.average[2] = sample.blue;
  }

  void Sample(const json& m) {
    // The coordinates refer to the picture the page shows, so its own resolution bounds them. The
    // resolution in the state may already be another one whose render is still under way.
    std::shared_ptr<const Pictures> pictures = shown;
    if (!pictures) throw BadMessage("no picture yet");
    const Resolution& r = resolutions[size_t(pictures->resolution)];
    const int64_t x = IntIn(m, "x", 0, r.width - 1), y = IntIn(m, "y", 0, r.height - 1);
    int64_t w = 1, h = 1;
    if (m.contains("w") || m.contains("h")) {
      // The limit depends on the origin, which keeps the rectangle inside the picture: at width
      // 640 and x 600, w may be at most 40.
      w = IntIn(m, "w", 1, r.width - x);
      h = IntIn(m, "h", 1, r.height - y);
    }
    const bool adding = BoolOr(m, "add", false);
    const DropperChoice choice = DropperRule(effect, view, pictures->Pointers(), int32_t(x), int32_t(y));
    if (choice.image < 0) {
      message = kDropperRefusedText;
      return;
    }
    // A rectangle is one sample: the truncated mean of its pixels, in the
    // dialog's 0..255 units. Deep footage is averaged at 16 bits,
    // trunc(sum / (count x 257)), as `corvaline fit` averages it.
    uint64_t sum[3] = {0, 0, 0};
    // Inputs come first in the numbering, so an index below the deep input count names a 16-bit
    // input. A sample from an output is read from the 8-bit picture even with deep footage.
    const bool deep = pictures->deepInputs && size_t(choice.image) < pictures->deepInputs->size();
    if (deep) SumRect((*pictures->deepInputs)[size_t(choice.image)], x, y, w, h, sum);
    else SumRect(pictures->Image(size_t(choice.image)), x, y, w, h, sum);
    // The factor 257 maps 65535 to 255, so the quotients fit in a byte. One deep pixel of 32896
    // gives 32896 / 257 = 128; two 8-bit pixels of 10 and 13 give 23 / 2 = 11.
    const uint64_t n = uint64_t(w * h) * (deep ? 257u : 1u);
    cv::SamplePixel pixel{uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n), 0};
    AddSample(choice.foreground, pixel, adding);
    lastSample = {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"foreground", choice.foreground}};
    for (Button b : effect.anySampleButtons) SetEnabled(b, true);
    // The other sample buttons work relative to a backing colour, so they stay off until one is
    // known.
    if (backingKnown)
      for (Button b : effect.sampleButtons) SetEnabled(b, true);
  }

  // The id is looked up among the buttons of this effect, and a disabled button is refused here as
  // well, whatever the page displays.
  void PressButton(const std::string& id) {
    Button button{};
    bool found = false;
    for (Button b : effect.sampleButtons)
      if (id == ButtonId(b)) button = b, found = true;
    if (!found) throw BadMessage("no button '" + id + "' here");
    if (!IsEnabled(button)) throw BadMessage(std::string(ButtonCaption(button)) + " needs a sample first");
    // Leaves before the snapshot: dropping the samples does not touch the record, so there is
    // nothing to undo.
    if (button == Button::kIgnorePoints) {
      DisableSampleButtons();
      return;
    }
    TakeSnapshot();
    if (button == Button::kBackingColor) {
      // Every other setting returns to the user's preferences (the factory
      // values, which become the preferences, when there are none), the
      // sample becomes the backing colour.
      LoadPreferences();
      // Must follow LoadPreferences, which replaces the whole record and would wipe out the new
      // backing colour, and precede DisableSampleButtons, which ends the use of the sample.
      ApplyBacking(effect, record, fg.average[0], fg.average[1], fg.average[2]);
      backingKnown = true;
      fits = FitState();
      view = effect.backingView;
      DisableSampleButtons();
    } else {
      const int fgSample[3] = {fg.average[0], fg.average[1], fg.average[2]};
      const int bgSample[3] = {bg.average[0], bg.average[1], bg.average[2]};
      if (!RunFit(effect, button, panel, record, fgSample, bgSample, fits)) message = "nothing changed";
      DisableSampleButtons();
    }
  }

  // Stored preferences count only when their size matches the current record, because fields are
  // read and written at fixed offsets. Otherwise the factory values are used and stored as the new
  // preferences.
  void LoadPreferences() {
    std::vector<uint8_t> preferences;
    if (source.loadPreferences && source.loadPreferences(preferences) && preferences.size() == record.size()) {
      record = preferences;
      return;
    }
    record = FactoryRecord(effect);
    SavePreferences(record);
  }
  // A failure becomes a notice instead of an exception, so the button press that led here still
  // completes. The "savePreferences" op calls the source directly, and there a failure ends as an
  // error reply.
  void SavePreferences(const std::vector<uint8_t>& r) {
    if (!source.savePreferences) return;
    try {
      source.savePreferences(r);
    } catch (const std::exception& e) {
      message = std::string("Unable to create Preference file! (") + e.what() + ")";
    }
  }

  // The step before a drag's first change is its undo step.
  void BeginChange(bool final) {
    if (!dragging) TakeSnapshot();
    dragging = !final;
  }

  // What a picture depends on.
  struct Shown {
    // The view belongs here although it needs no new render, because another view means other
    // pixels to send. Panel, samples and fit references are left out: they do not alter the
    // picture.
    std::vector<uint8_t> record;
    int64_t frameIndex;
    int resolution, view;
    bool operator==(const Shown& o) const {
      return record == o.record && frameIndex == o.frameIndex && resolution == o.resolution && view == o.view;
    }
  };
  Shown Current() const { return {record, frameIndex, resolution, view}; }

  // A message that leaves the picture as it is (a slider's release on the
  // position it was dragged to, a view chosen again) makes no new render.
  void Apply(const json& m, std::string& reply, bool& quit) {
    const Shown before = Current();
    ApplyMessage(m, reply, quit);
    // Compares the state before and after instead of trusting the op, so an undo or a fit that
    // ends at the same values wakes nobody. The new state still goes out through Handle.
    if (!(Current() == before)) Touch();
  }

  void ApplyMessage(const json& m, std::string& reply, bool& quit) {
    if (!m.is_object()) throw BadMessage("a message is a JSON object");
    const auto opIt = m.find("op");
    if (opIt == m.end() || !opIt->is_string()) throw BadMessage("'op' must be a string");
    const std::string op = opIt->get<std::string>();
    // Any other op closes an open drag, so the next slider message takes a fresh undo step.
    if (op != "slider" && op != "frame") dragging = false;
    if (op == "hello") {
      return;
    } else if (op == "slider") {
      const int64_t row = IntIn(m, "row", 0, effect.sliders.count - 1);
      const int64_t p = IntIn(m, "position", cv::kSliderMinPosition, cv::kSliderMaxPosition);
      // The checks of row and position come first, so a refused message takes no undo step.
      // Without "final" the message counts as a complete change.
      BeginChange(BoolOr(m, "final", true));
      cv::ApplySliderPosition(record.data(), Row(row), int32_t(p));
    } else if (op == "typed") {
      // A typed number goes through the setter as typed (three digits).
      const int64_t row = IntIn(m, "row", 0, effect.sliders.count - 1);
      const int64_t p = IntIn(m, "value", 0, 999);
      TakeSnapshot();
      cv::ApplySliderPosition(record.data(), Row(row), int32_t(p));
    } else if (op == "title") {
      const int64_t row = IntIn(m, "row", 0, effect.sliders.count - 1);
      TakeSnapshot();
      ClickTitle(effect, record, int(row), fits);
    } else if (op == "switch") {
      const int64_t i = IntIn(m, "index", 0, int64_t(effect.switches.size()) - 1);
      const SwitchDesc& s = effect.switches[size_t(i)];
      // A switch without entries is an on/off switch with the values 0 and 1; one with three
      // entries takes 0..2.
      const int64_t v = IntIn(m, "value", 0, s.entries.empty() ? 1 : int64_t(s.entries.size()) - 1);
      TakeSnapshot();
      cv::WriteInt16Field(record.data(), s.offset, int16_t(v));
    } else if (op == "view") {
      view = int(IntIn(m, "index", 0, int64_t(effect.views.size()) - 1));
    } else if (op == "panel") {
      panel = int(IntIn(m, "index", 0, int64_t(effect.panels.size()) - 1));
    } else if (op == "resolution") {
      resolution = int(IntIn(m, "index", 0, int64_t(resolutions.size()) - 1));
    } else if (op == "frame") {
      frameIndex = IntIn(m, "index", 0, int64_t(source.frames.size()) - 1);
    } else if (op == "sample") {
      Sample(m);
    } else if (op == "button") {
      const auto it = m.find("id");
      if (it == m.end() || !it->is_string()) throw BadMessage("'id' must be a string");
      PressButton(it->get<std::string>());
      return;
    } else if (op == "undo" || op == "redo") {
      std::vector<Snapshot>& from = op == "undo" ? undo : redo;
      std::vector<Snapshot>& to = op == "undo" ? redo : undo;
      if (from.empty()) throw BadMessage(op == "undo" ? "nothing to undo" : "nothing to redo");
      // The current state moves to the opposite list before it is replaced: with A on the undo
      // list and B current, undo makes A current and puts B on the redo list. TakeSnapshot would
      // not do here, as it clears redo.
      to.push_back({record, backingKnown});
      record = from.back().record;
      backingKnown = from.back().backingKnown;
      from.pop_back();
    } else if (op == "factory") {
      TakeSnapshot();
      record = FactoryRecord(effect);
    } else if (op == "savePreferences") {
      if (!source.savePreferences) throw BadMessage("no user preferences here");
      source.savePreferences(record);
      message = "saved the user preferences";
    } else if (op == "resetPreferences") {
      // The preference file gets the factory values; the settings stay.
      if (!source.savePreferences) throw BadMessage("no user preferences here");
      source.savePreferences(FactoryRecord(effect));
      message = "the user preferences are the factory defaults";
    } else if (op == "save") {
      // A failed save throws here, before savedRecord and savedOnDisk change, so the controls keep
      // counting as they did before.
      source.save(record);
      savedRecord = record;
      savedOnDisk = true;
      message = "saved " + source.controlsName;
    } else if (op == "readout") {
      std::shared_ptr<const Pictures> pictures = shown;
      if (!pictures) throw BadMessage("no picture yet");
      const Resolution& r = resolutions[size_t(pictures->resolution)];
      const int64_t x = IntIn(m, "x", 0, r.width - 1), y = IntIn(m, "y", 0, r.height - 1);
      // Combines the picture shown with the view chosen now; all views are images of the same
      // Pictures, so no render is needed for the values.
      const cv::Image& image = pictures->Image(size_t(effect.viewImage[size_t(view)]));
      const uint8_t* p = image.At(int32_t(x), int32_t(image.height - 1 - y));
      const cv::Image& matte = pictures->Image(size_t(effect.matteImage));
      const uint8_t* q = matte.At(int32_t(x), int32_t(matte.height - 1 - y));
      // A reply that is not empty makes Handle leave out the state, so moving the pointer over the
      // picture does not send the full state each time. The matte value is read from the blue
      // sample.
      reply = json{{"type", "readout"}, {"x", x}, {"y", y},
                   {"rgb", {p[cv::kRed], p[cv::kGreen], p[cv::kBlue]}}, {"matte", q[cv::kBlue]}}
                  .dump();
      return;
    } else if (op == "quit") {
      quit = true;
      return;
    } else {
      throw BadMessage("unknown op '" + op + "'");
    }
  }

  // Needs the mutex. It also changes the session: the message is cleared at the end, so whichever
  // caller builds the next state delivers it, and it is delivered once.
  json State() {
    json rows = json::array();
    for (int i = 0; i < effect.sliders.count; ++i) {
      const cv::SliderRow& r = Row(i);
      rows.push_back({{"position", cv::SliderPosition(record.data(), r)},
                      {"value", cv::SliderFieldValue(record.data(), r)},
                      {"title", RowTitle(effect, record, i)}});
    }
    json switches = json::array();
    for (const SwitchDesc& s : effect.switches) switches.push_back(cv::ReadInt16Field(record.data(), s.offset));
    json buttons = json::object();
    for (Button b : effect.sampleButtons) buttons[ButtonId(b)] = IsEnabled(b);
    auto set = [](const SampleSet& s) { return json{{"count", s.count}, {"average", s.average}}; };
    auto triple = [](const cv::ReferenceSample& r) { return json{r.dominant, r.otherA, r.otherB}; };
    auto colour = [](const corvaline::ColorSample& c) { return json{c.c[0], c.c[1], c.c[2]}; };
    json refs = {{"gBrightSample", triple(fits.gBrightSample)}, {"gDarkSample", triple(fits.gDarkSample)}};
    // These references are reported for this kind of effect alone; the two samples above are
    // reported for all kinds.
    if (std::strcmp(effect.kind, "corvaline") == 0) {
      refs["gFgLevelRef"] = colour(fits.gFgLevelRef);
      refs["gBgLevelRef"] = colour(fits.gBgLevelRef);
      refs["gFgGammaRef"] = colour(fits.gFgGammaRef);
      refs["gBgGammaRef"] = colour(fits.gBgGammaRef);
      refs["gFgBlackRef"] = colour(fits.gFgBlackRef);
      refs["gBgBlackRef"] = colour(fits.gBgBlackRef);
    }
    json s = {{"type", "state"},
              {"generation", generation},
              {"rows", rows},
              {"switches", switches},
              {"view", view},
              {"panel", panel},
              {"resolution", resolution},
              {"frame", frameIndex},
              {"unsaved", !savedOnDisk || record != savedRecord},
              {"canUndo", !undo.empty()},
              {"canRedo", !redo.empty()},
              {"buttons", buttons},
              {"fgSamples", set(fg)},
              {"bgSamples", set(bg)},
              {"references", refs},
              {"backingKnown", backingKnown},
              {"lastSample", lastSample},
              {"renderMicros", lastRenderMicros},
              {"message", message}};
    message.clear();
    return s;
  }
};

Session::Session(SetupSource source) : impl_(std::make_unique<Impl>(std::move(source))) {}
Session::~Session() = default;

// The caller passes reply and broadcast empty, since a reply that is not empty here is taken as
// the answer of the op. On return one of the two is filled: reply for errors and readouts,
// broadcast for the state.
void Session::Handle(const std::string& text, std::string& reply, std::string& broadcast, bool& quit) {
  json m;
  try {
    m = json::parse(text);
  } catch (const json::exception&) {
    reply = json{{"type", "error"}, {"message", "not JSON"}}.dump();
    return;
  }
  // The page's sequence number comes back with the answer, so it can tell
  // when everything it sent has been taken.
  json seq;
  // A sequence number that is not an integer is ignored here, and the answer then carries none.
  if (m.is_object() && m.contains("seq") && m["seq"].is_number_integer()) seq = m["seq"];
  auto error = [&](const std::string& what) {
    json e = {{"type", "error"}, {"message", what}};
    if (!seq.is_null()) e["seq"] = seq;
    reply = e.dump();
  };
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  // Copied before the message is applied, for the failure branch below, which can be reached after
  // the record has been partly changed.
  const std::vector<uint8_t> before = s.record;
  try {
    CheckKeys(m);
    s.Apply(m, reply, quit);
  } catch (const BadMessage& e) {
    return error(e.what());
  } catch (const std::exception& e) {
    // A failed save (or another failure of the work) leaves the state as it was.
    s.record = before;
    return error(e.what());
  }
  if (!reply.empty()) {
    if (!seq.is_null()) {
      json r = json::parse(reply);
      r["seq"] = seq;
      reply = r.dump();
    }
    return;
  }
  json state = s.State();
  if (!seq.is_null()) state["seq"] = seq;
  broadcast = state.dump();
}

// Takes no lock because it reads just what stays fixed after construction: the effect, the
// resolutions and the source.
std::string Session::LayoutJson() const {
  const Impl& s = *impl_;
  const EffectDesc& e = s.effect;
  json panels = json::array();
  for (const PanelDesc& p : e.panels) {
    json rows = json::array();
    // The row number is the index into the slider table of the whole effect, the same one that
    // slider messages send back and that orders the rows of the state.
    for (int r : p.sliders)
      rows.push_back({{"row", r}, {"field", e.sliders.rows[r].field}, {"help", FieldMeaning(e, e.sliders.rows[r].field)}});
    json buttons = json::array();
    for (Button b : p.buttons)
      buttons.push_back({{"id", ButtonId(b)}, {"caption", ButtonCaption(b)}, {"help", ButtonHelp(b)}});
    panels.push_back({{"name", p.name}, {"rows", rows}, {"buttons", buttons}, {"switches", p.switches},
                      {"preferences", p.preferences}});
  }
  json switches = json::array();
  for (const SwitchDesc& sw : e.switches)
    switches.push_back({{"id", sw.id}, {"label", sw.label}, {"entries", sw.entries}, {"help", FieldMeaning(e, sw.id)}});
  json resolutions = json::array();
  for (const Resolution& r : s.resolutions)
    resolutions.push_back({{"name", r.name}, {"width", r.width}, {"height", r.height}});
  return json{{"type", "layout"},     {"kind", e.kind},       {"caption", e.caption},
              {"controls", s.source.controlsName}, {"preferences", s.source.preferencesName}, {"panels", panels}, {"switches", switches},
              {"views", e.views},     {"resolutions", resolutions}, {"frames", s.source.frames},
              {"width", s.source.width}, {"height", s.source.height}, {"depth", s.source.deep ? 16 : 8}}
      .dump();
}

std::string Session::StateJson() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->State().dump();
}

// Blocks until the state differs from the last picture, and returns false once Stop was called. A
// failed render still returns true, with an empty picture and the reason in the state.
bool Session::NextPicture(std::vector<uint8_t>& picture, std::string& state) {
  Impl& s = *impl_;
  std::vector<uint8_t> record;
  int64_t frameIndex;
  int resolution, view;
  uint64_t generation;
  std::shared_ptr<const Pictures> last;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&] { return s.stopping || s.generation != s.renderedGeneration; });
    if (s.stopping) return false;
    record = s.record;
    frameIndex = s.frameIndex;
    resolution = s.resolution;
    view = s.view;
    // Remembers which state is rendered. If this is 7 and changes during the render raise the
    // counter to 9, the next call finds 9 against 7, starts at once and renders the latest state;
    // 8 never gets its own picture.
    generation = s.generation;
    last = s.shown;
  }
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<Pictures> pictures = std::make_shared<Pictures>();
  // Another view of the pictures shown: nothing to render.
  const bool sameRender = last && last->frameIndex == frameIndex && last->resolution == resolution &&
                          last->record == record;
  // The output buffers of the picture before the one shown, when nothing
  // holds it any more (the render clears them before it writes).
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!sameRender && s.retired && s.retired.use_count() == 1)
      pictures->outputs = std::move(const_cast<Pictures&>(*s.retired).outputs);
    // Released whether or not its buffers were taken. The slot fills again when a new render is
    // published, and stays empty after a mere change of view.
    s.retired.reset();
  }
  const EffectDesc& e = s.effect;
  const Resolution& r = s.resolutions[size_t(resolution)];
  std::string failure;
  try {
    if (sameRender) {
      // The picture on show is used again as it is; the cast drops const for the type alone, as
      // nothing below writes to it.
      pictures = std::const_pointer_cast<Pictures>(last);
    } else {
      const bool deep = s.source.deep;
      // The full-size frame is kept, so moving a slider or choosing another resolution does not
      // read the footage again.
      if (s.fullFrame != frameIndex) {
        s.fullFrame = -1;  // a read that fails part way leaves no frame held
        const int64_t number = s.source.frames[size_t(frameIndex)];
        if (deep) {
          s.fullDeepInputs.resize(size_t(e.inputCount));
          s.source.readDeepFrame(number, s.fullDeepInputs);
        } else {
          s.fullInputs.resize(size_t(e.inputCount));
          s.source.readFrame(number, s.fullInputs);
        }
        s.fullFrame = frameIndex;
      }
      pictures->frameIndex = frameIndex;
      pictures->resolution = resolution;
      // The scaled inputs of the last picture serve again for the same frame and size.
      if (last && last->frameIndex == frameIndex && last->resolution == resolution) {
        pictures->inputs = last->inputs;
        pictures->deepInputs = last->deepInputs;
      } else if (deep) {
        auto deepInputs = std::make_shared<std::vector<cv::DeepImage>>();
        auto inputs = std::make_shared<std::vector<cv::Image>>();
        for (const cv::DeepImage& full : s.fullDeepInputs) {
          // Scaled first and narrowed after, so the render works on the 16-bit samples while the
          // page and the 8-bit copy show the very same pixels.
          deepInputs->push_back(ScaleNearest(full, r.width, r.height));
          inputs->emplace_back();
          NarrowInto(deepInputs->back(), inputs->back(), s.zones);
        }
        pictures->deepInputs = std::move(deepInputs);
        pictures->inputs = std::move(inputs);
      } else {
        auto inputs = std::make_shared<std::vector<cv::Image>>();
        for (const cv::Image& full : s.fullInputs) inputs->push_back(ScaleNearest(full, r.width, r.height));
        pictures->inputs = std::move(inputs);
      }
      pictures->record = record;
      if (deep) {
        // The 16-bit outputs stay in the session between renders to keep their buffers; the
        // picture itself holds just the narrowed copy.
        RenderPreview(e, record, *pictures->deepInputs, s.deepOutputs, s.zones);
        pictures->outputs.resize(s.deepOutputs.size());
        for (size_t i = 0; i < s.deepOutputs.size(); ++i) NarrowInto(s.deepOutputs[i], pictures->outputs[i], s.zones);
      } else {
        RenderPreview(e, record, *pictures->inputs, pictures->outputs, s.zones);
      }
    }
  } catch (const std::exception& ex) {
    failure = ex.what();
  }
  const uint32_t micros = uint32_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  int shownView;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Set even after a failure. Otherwise the wait above would end at once and the same failing
    // render would repeat without pause.
    s.renderedGeneration = generation;
    if (!failure.empty()) {
      s.message = failure;
      picture.clear();
      state = s.State().dump();
      return true;
    }
    // The same pointer means just the view changed; then the previous picture and the reported
    // render time stay as they are.
    if (s.shown != pictures) {
      s.retired = std::move(s.shown);
      s.shown = pictures;
      s.lastRenderMicros = micros;
    }
    // The view chosen now: a view change made during the render shows at once.
    shownView = s.view;
  }
  (void)view;
  // Read without the lock: the local pointer keeps the picture alive, and buffers are taken back
  // for a render only from a retired picture nobody else holds.
  const cv::Image& image = pictures->Image(size_t(e.viewImage[size_t(shownView)]));
  // Four bytes per pixel follow the header, so 640 x 480 adds 1228800 bytes.
  picture.resize(kPictureHeaderBytes + size_t(image.width) * size_t(image.height) * 4);
  uint8_t* h = picture.data();
  std::memcpy(h, "CVP1", 4);
  // The header is the four letters and then little-endian 32-bit words at offsets 4 to 28, so
  // kPictureHeaderBytes must be at least 32. The generation is cut to its low 32 bits.
  Le32(h + 4, uint32_t(generation));
  Le32(h + 8, uint32_t(image.width));
  Le32(h + 12, uint32_t(image.height));
  Le32(h + 16, uint32_t(shownView));
  Le32(h + 20, uint32_t(frameIndex));
  Le32(h + 24, micros);
  Le32(h + 28, uint32_t(resolution));
  ToRgba(image, picture.data() + kPictureHeaderBytes, s.zones);
  // Locked again only after the conversion, so messages are not held up by it. The state may
  // therefore be newer than the picture it goes with.
  std::lock_guard<std::mutex> lock(s.mutex);
  state = s.State().dump();
  return true;
}

// Compares contents, so a setting moved away and back to its saved value no longer counts as
// unsaved.
bool Session::Unsaved() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return !impl_->savedOnDisk || impl_->record != impl_->savedRecord;
}

int Session::Threads() const { return impl_->zones; }

// The flag is set under the mutex so that a waiter cannot miss it between its test and its sleep.
// A render in progress runs to its end first; the flag is never cleared, so later calls of
// NextPicture return false.
void Session::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stopping = true;
  impl_->changed.notify_all();
}

}  // namespace web
