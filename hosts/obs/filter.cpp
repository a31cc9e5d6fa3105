// The three OBS video filters on the effects' cores.
//
// Frames. On OBS's graphics thread, once per output frame, a filter renders
// its source (the filter chain below it) into a texture of the source's
// size, copies it to a stage surface and maps it: those are the RGBA bytes
// the core reads, in place (rows are copied only when the mapping pads them).
// A worker thread of the filter runs the core on them on the native zone
// pool while the graphics thread goes on; at the next frame the graphics
// thread takes the result, uploads it into a texture and draws that. So the
// filter shows each frame one frame late; the first frame after a start or a
// size change waits for its own result and is shown twice. The graphics
// thread waits for the worker at most one frame interval: a core that has
// not finished by then leaves the previous result on screen and that input
// frame is not processed (counted as late in the statistics); a first frame
// whose result is that late shows the source unchanged (Corvaline Key:
// nothing, rather than the unkeyed backing).
//
// Chains. Where the filter below is one of these filters (and on), its
// result goes to this filter in system memory: the filter below neither
// uploads nor draws, this one renders and reads back nothing, and the bytes
// are those the texture would carry (it would be drawn 1:1 over transparent
// black). A chain of them thus reads back once at the bottom and uploads once
// at the top; each filter still runs on its own worker, one frame late.
//
// Colour. The source is rendered, read back, uploaded and drawn as 8-bit
// RGBA with no colour conversion of ours: the texture is drawn with the
// sRGB framebuffer conversion off and sampled without sRGB decoding at one
// texel per pixel, so the bytes the core writes are the bytes OBS composes.
// Corvaline Key writes the keyed foreground premultiplied as the pipeline
// makes it over transparent black, with the matte as alpha, and is drawn
// with premultiplied blending (one, one minus source alpha).
//
// Settings. The filter's truth is its whole control record, kept in the
// settings as hexadecimal; the properties show the record (slider positions,
// check boxes, matte sources, backing colour), and a property whose value
// differs from what the record shows goes into the record through the
// plug-in's own setter (or the backing-colour pick rule). Values out of
// range are clamped to what the controls can give.
#include <obs-module.h>
#include <pthread.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/frame.h"
#include "framework/processors.h"
#include "framework/record_file.h"
#include "hosts/obs/captions.h"
#include "hosts/obs/effect_kinds.h"
#include "hosts/obs/plate_reader.h"
#include "hosts/obs/png_file.h"

namespace obs_host {

namespace {

const char* T(const char* key) { return obs_module_text(key); }
std::string T(const std::string& key) { return obs_module_text(key.c_str()); }

std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

constexpr const char* kRecordKey = "record";
constexpr const char* kBackingKey = "backing_color";
constexpr const char* kSampleKeys[4] = {"sample_x", "sample_y", "sample_width", "sample_height"};
constexpr const char* kImportKey = "import_file";
constexpr const char* kExportKey = "export_file";
constexpr const char* kBackgroundKey = "background_source";
constexpr const char* kPlateKey = "plate_file";
constexpr const char* kStatusKey = "status";
constexpr int32_t kMaxSampleCoordinate = 32767;

int32_t Clamp(long long v, long long low, long long high) {
  return static_cast<int32_t>(v < low ? low : (v > high ? high : v));
}

// OBS colours are 0xAABBGGRR.
long long ColorValue(const int (&rgb)[3]) {
  return 0xff000000LL | (long long)(rgb[2] & 0xff) << 16 | (rgb[1] & 0xff) << 8 | (rgb[0] & 0xff);
}

// ---- the worker ------------------------------------------------------------------

// A frame in system memory, shared between a worker that wrote it and the
// filter above that reads it.
using FrameBuffer = std::shared_ptr<std::vector<uint8_t>>;

struct Job {
  std::vector<uint8_t> record;
  const uint8_t* input = nullptr;
  FrameBuffer inputBuffer;  // the filter below's result when it is the input; kept alive while the job runs
  const uint8_t* second = nullptr;
  std::shared_ptr<const RgbaPicture> plate;  // kept alive while the job runs
  int32_t width = 0;
  int32_t height = 0;
};

class Worker {
 public:
  explicit Worker(const EffectKind& kind) : kind_(kind), thread_([this] { Run(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Waits until the worker is idle, at most until `deadline`; true when it is.
  bool WaitIdleUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_until(lock, deadline, [this] { return !busy_; });
  }
  // The result of the last job, once (the worker must be idle): null when
  // there is none since the last call.
  FrameBuffer TakeOutput(int32_t& width, int32_t& height) {
    if (!output_) return nullptr;
    width = outputWidth_;
    height = outputHeight_;
    return std::move(output_);
  }
  void DropOutput() { output_.reset(); }
  // Jobs finished and their core time in all, for the statistics.
  long long jobsDone() const { return jobsDone_; }
  double coreMsTotal() const { return coreMsTotal_; }

  void Submit(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      busy_ = true;
    }
    wake_.notify_all();
  }

 private:
  // A frame buffer nobody else holds any more (a result shown or read by the
  // filter above is released by it), else a new one: two or three in turn.
  FrameBuffer FreeBuffer(size_t bytes) {
    for (FrameBuffer& b : buffers_)
      if (b.use_count() == 1) {
        b->resize(bytes);
        return b;
      }
    buffers_.push_back(std::make_shared<std::vector<uint8_t>>(bytes));
    return buffers_.back();
  }

  void Run() {
    // Named so that a profile (and the bench) tells the core's threads from
    // OBS's; the zone pool's threads, started from here, inherit the name.
    pthread_setname_np(pthread_self(), "corvaline-obs");
    // One zone per processor OBS may run on (affinity, cgroup quotas).
    const int32_t processors = std::max(1, cv::AvailableProcessors());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || (busy_ && !running_); });
      if (quit_) return;
      running_ = true;
      Job job = std::move(job_);
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      FrameBuffer output = FreeBuffer(cv::FrameBytes(job.width, job.height));
      const int32_t zones = std::max<int32_t>(1, std::min<int32_t>(processors, job.height));
      kind_.render(job.record, FramePictures{job.input, job.second, output->data(), job.width, job.height}, zones);
      coreMsTotal_ = coreMsTotal_ + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ++jobsDone_;
      const int32_t width = job.width, height = job.height;
      job = Job{};
      lock.lock();
      output_ = std::move(output);
      outputWidth_ = width;
      outputHeight_ = height;
      running_ = false;
      busy_ = false;
      done_.notify_all();
    }
  }

  const EffectKind& kind_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool busy_ = false, running_ = false, quit_ = false;
  Job job_;
  std::vector<FrameBuffer> buffers_;  // the worker's thread only
  FrameBuffer output_;
  int32_t outputWidth_ = 0, outputHeight_ = 0;
  std::atomic<long long> jobsDone_{0};
  std::atomic<double> coreMsTotal_{0};
  std::thread thread_;  // last: starts when everything above is made
};

// ---- one filter ------------------------------------------------------------------

// A picture read back from the GPU: a mapped stage surface, or its rows
// copied when the mapping pads them.
struct Readback {
  gs_stagesurf_t* stage = nullptr;
  bool mapped = false;
  const uint8_t* pixels = nullptr;
  std::vector<uint8_t> packed;
};

enum class FrameRequest { kNone, kSample, kCapture };

struct Filter {
  const EffectKind* kind;
  obs_source_t* context;

  // The settings as this filter writes them: the update (on OBS's graphics
  // thread, where OBS defers it) and the buttons (on the thread that presses
  // them) each read and write the record and its properties as a whole.
  std::recursive_mutex settingsMutex;

  // Settings state, written by update and the buttons, read per frame.
  std::mutex stateMutex;
  std::vector<uint8_t> record;
  cv::FitReferences references;
  std::shared_ptr<MatchReferences> match = NewMatchReferences();  // Corvaline Key's colour matching
  obs_weak_source_t* background = nullptr;  // Corvaline Key
  std::string backgroundName;
  std::shared_ptr<const RgbaPicture> plate;  // Tessamar
  std::string platePath;
  bool plateSizeWarned = false;

  // Graphics-thread state.
  gs_texrender_t* sourceRender = nullptr;
  gs_texrender_t* backgroundRender = nullptr;
  Readback readbacks[2][2];  // [alternate frame][source, background]
  int current = 0;           // readbacks[current] belong to the job in flight
  gs_texture_t* output = nullptr;  // what the filter draws: `result`, or the input passed through
  uint32_t outputWidth = 0, outputHeight = 0;
  FrameBuffer result;              // the core's latest result of this size, or null
  bool resultUploaded = false;     // `output` holds `result`
  FrameBuffer passInput;           // this frame's input when it came from the filter below
  bool inputInTexture = false;     // this frame's input is sourceRender's texture
  uint64_t lastFrameTime = 0;
  uint32_t width = 0, height = 0;

  // Requests of the buttons, served by the graphics thread from the next frame.
  std::mutex requestMutex;
  std::condition_variable requestServed;
  FrameRequest request = FrameRequest::kNone;
  int32_t requestRect[4] = {0, 0, 0, 0};
  bool requestDone = false;
  int sampleRgb[3] = {0, 0, 0};
  bool backgroundSampled = false;  // the background source showed a picture
  int backgroundRgb[3] = {0, 0, 0};
  RgbaPicture captured;

  // Statistics, totals since the start (graphics thread writes, anyone
  // reads). With `splitTiming` (the bench) each read-back is done twice, so
  // that the second, of a texture already drawn, times the read-back alone
  // and the difference the renderer drawing the filter's input.
  std::atomic<long long> frames{0}, late{0}, readbackCount{0}, uploads{0}, handedOn{0};
  std::atomic<double> readbackMs{0}, renderMs{0}, uploadMs{0};
  std::atomic<bool> splitTiming{false};

  std::unique_ptr<Worker> worker;
};

// ---- settings <-> record ---------------------------------------------------------

std::vector<uint8_t> RecordOfSettings(const EffectKind& kind, obs_data_t* settings) {
  std::vector<uint8_t> record;
  const char* text = obs_data_get_string(settings, kRecordKey);
  if (!RecordFromHex(text ? text : "", kind.recordSize, record)) record = kind.defaults();
  return record;
}

// Writes the record and what the properties show of it into `settings`.
void ShowRecord(const EffectKind& kind, const std::vector<uint8_t>& record, obs_data_t* settings) {
  obs_data_set_string(settings, kRecordKey, RecordToHex(record).c_str());
  const cv::SliderTable table = kind.sliders();
  for (int i = 0; i < table.count; ++i)
    obs_data_set_int(settings, table.rows[i].field, cv::SliderPosition(record.data(), table.rows[i]));
  for (const SwitchField& s : kind.switches)
    obs_data_set_bool(settings, s.field, cv::ReadInt16Field(record.data(), s.offset) != 0);
  for (const SwitchField& s : kind.matteSources)
    obs_data_set_int(settings, s.field, cv::ReadInt16Field(record.data(), s.offset));
  int rgb[3];
  BackingOf(kind, record, rgb);
  obs_data_set_int(settings, kBackingKey, ColorValue(rgb));
}

// The record with every property that differs from what the record shows
// applied to it, in the order the dialog's controls would: backing colour
// first (its pick rule), then sliders, check boxes and matte sources.
std::vector<uint8_t> ApplySettings(const EffectKind& kind, obs_data_t* settings) {
  std::vector<uint8_t> record = RecordOfSettings(kind, settings);
  int rgb[3];
  BackingOf(kind, record, rgb);
  if (obs_data_has_user_value(settings, kBackingKey)) {
    const long long color = obs_data_get_int(settings, kBackingKey);
    const int wanted[3] = {int(color & 0xff), int((color >> 8) & 0xff), int((color >> 16) & 0xff)};
    if (wanted[0] != rgb[0] || wanted[1] != rgb[1] || wanted[2] != rgb[2])
      kind.applyBacking(record, wanted[0], wanted[1], wanted[2]);
  }
  const cv::SliderTable table = kind.sliders();
  for (int i = 0; i < table.count; ++i) {
    const cv::SliderRow& row = table.rows[i];
    if (!obs_data_has_user_value(settings, row.field)) continue;
    const long long position = obs_data_get_int(settings, row.field);
    if (position == cv::SliderPosition(record.data(), row)) continue;
    cv::ApplySliderPosition(record.data(), row, Clamp(position, 0, kMaxTypedPosition));
  }
  for (const SwitchField& s : kind.switches) {
    if (!obs_data_has_user_value(settings, s.field)) continue;
    const bool on = obs_data_get_bool(settings, s.field);
    if (on != (cv::ReadInt16Field(record.data(), s.offset) != 0)) cv::WriteInt16Field(record.data(), s.offset, on);
  }
  for (const SwitchField& s : kind.matteSources) {
    if (!obs_data_has_user_value(settings, s.field)) continue;
    const long long v = obs_data_get_int(settings, s.field);
    if (v != cv::ReadInt16Field(record.data(), s.offset))
      cv::WriteInt16Field(record.data(), s.offset, static_cast<int16_t>(Clamp(v, 0, kMatteSourceCount - 1)));
  }
  return record;
}

void SetStatus(obs_properties_t* props, const std::string& text) {
  obs_property_t* status = props ? obs_properties_get(props, kStatusKey) : nullptr;
  if (status) obs_property_set_description(status, text.c_str());
}

// A new record from a button: into the settings, then through update.
void StoreRecord(Filter* f, const std::vector<uint8_t>& record) {
  std::lock_guard<std::recursive_mutex> hold(f->settingsMutex);
  obs_data_t* settings = obs_source_get_settings(f->context);
  ShowRecord(*f->kind, record, settings);
  obs_source_update(f->context, settings);
  obs_data_release(settings);
}

// The record as the settings describe it, with property changes whose
// update OBS has deferred to its next frame: a button starts from them.
std::vector<uint8_t> CurrentRecord(Filter* f) {
  std::lock_guard<std::recursive_mutex> hold(f->settingsMutex);
  obs_data_t* settings = obs_source_get_settings(f->context);
  std::vector<uint8_t> record = ApplySettings(*f->kind, settings);
  obs_data_release(settings);
  return record;
}

// ---- frames ----------------------------------------------------------------------

void ReleaseReadback(Readback& r) {
  if (r.mapped) gs_stagesurface_unmap(r.stage);
  r.mapped = false;
  r.pixels = nullptr;
}

void DestroyReadbacks(Filter* f) {
  for (auto& pair : f->readbacks)
    for (Readback& r : pair) {
      ReleaseReadback(r);
      if (r.stage) gs_stagesurface_destroy(r.stage);
      r.stage = nullptr;
      r.packed.clear();
    }
}

// Renders `source` into `render` at width x height over transparent black:
// a filter's target through the chain below it, as OBS draws a filter input.
bool RenderSource(gs_texrender_t* render, obs_source_t* source, obs_source_t* parent, uint32_t width,
                  uint32_t height) {
  gs_texrender_reset(render);
  if (!gs_texrender_begin_with_color_space(render, width, height, GS_CS_SRGB)) return false;
  struct vec4 clear;
  vec4_zero(&clear);
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  const uint32_t flags = obs_source_get_output_flags(source);
  if (source == parent && !(flags & OBS_SOURCE_CUSTOM_DRAW) && !(flags & OBS_SOURCE_ASYNC))
    obs_source_default_render(source);
  else
    obs_source_video_render(source);
  gs_blend_state_pop();
  gs_texrender_end(render);
  return true;
}

// Stages and maps the texture; the bytes stay mapped until ReleaseReadback.
bool StageAndMap(Readback& r, gs_texture_t* texture, uint32_t width, uint32_t height) {
  if (!r.stage) r.stage = gs_stagesurface_create(width, height, GS_RGBA);
  if (!r.stage) return false;
  gs_stage_texture(r.stage, texture);
  uint8_t* data = nullptr;
  uint32_t linesize = 0;
  if (!gs_stagesurface_map(r.stage, &data, &linesize)) return false;
  r.mapped = true;
  const size_t packedRow = size_t(width) * cv::kBytesPerPixel;
  if (linesize == packedRow) {
    r.pixels = data;
  } else {
    r.packed.resize(packedRow * height);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(&r.packed[y * packedRow], data + size_t(y) * linesize, packedRow);
    r.pixels = r.packed.data();
  }
  return true;
}

double MsSince(uint64_t startNs) { return double(os_gettime_ns() - startNs) / 1e6; }

// The read-back of a texture the renderer has just been told to draw. The
// map waits for the drawing; with split timing the same texture is read
// back a second time, which is the read-back alone.
bool ReadBack(Filter* f, Readback& r, gs_texture_t* texture, uint32_t width, uint32_t height) {
  if (!texture) return false;
  uint64_t start = os_gettime_ns();
  if (!StageAndMap(r, texture, width, height)) return false;
  double first = MsSince(start), alone = first;
  if (f->splitTiming) {
    ReleaseReadback(r);
    start = os_gettime_ns();
    if (!StageAndMap(r, texture, width, height)) return false;
    alone = MsSince(start);
    f->renderMs = f->renderMs + std::max(0.0, first - alone);
  }
  f->readbackMs = f->readbackMs + alone;
  ++f->readbackCount;
  return true;
}

// Draws a texture of the frame's size 1:1 with premultiplied blending and no
// sRGB conversion.
void DrawTexture(gs_texture_t* texture, uint32_t width, uint32_t height) {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  const bool previous = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  gs_effect_set_texture(image, texture);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, width, height);
  gs_blend_state_pop();
  gs_enable_framebuffer_srgb(previous);
}

// `background` is the background source's picture of this frame, or null.
void ServeRequest(Filter* f, const uint8_t* pixels, const uint8_t* background, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(f->requestMutex);
  if (f->request == FrameRequest::kNone) return;
  if (f->request == FrameRequest::kSample) {
    const int32_t* r = f->requestRect;
    const size_t stride = size_t(width) * cv::kBytesPerPixel;
    AverageRect(pixels, int32_t(width), int32_t(height), stride, r[0], r[1], r[2], r[3], f->sampleRgb);
    f->backgroundSampled = background != nullptr;
    if (background)
      AverageRect(background, int32_t(width), int32_t(height), stride, r[0], r[1], r[2], r[3], f->backgroundRgb);
  } else {
    f->captured.width = int32_t(width);
    f->captured.height = int32_t(height);
    f->captured.pixels.assign(pixels, pixels + cv::FrameBytes(int32_t(width), int32_t(height)));
  }
  f->request = FrameRequest::kNone;
  f->requestDone = true;
  f->requestServed.notify_all();
}

// Uploads `pixels` (width x height, packed) into the output texture.
void Upload(Filter* f, const uint8_t* pixels, uint32_t width, uint32_t height) {
  const uint64_t start = os_gettime_ns();
  if (!f->output || f->outputWidth != width || f->outputHeight != height) {
    if (f->output) gs_texture_destroy(f->output);
    f->output = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    f->outputWidth = width;
    f->outputHeight = height;
  }
  if (f->output) gs_texture_set_image(f->output, pixels, width * cv::kBytesPerPixel, false);
  f->uploadMs = f->uploadMs + MsSince(start);
  ++f->uploads;
}

// The worker's result (it must be idle) becomes the filter's, when it is one
// of this size.
void TakeResult(Filter* f) {
  int32_t width = 0, height = 0;
  FrameBuffer output = f->worker->TakeOutput(width, height);
  if (!output || uint32_t(width) != f->width || uint32_t(height) != f->height) return;
  f->result = std::move(output);
  f->resultUploaded = false;
}

// Before the core's first result of a size, Corvaline Key draws nothing: a
// keyer's source unchanged would flash the backing; the other filters draw
// their input unchanged.
bool DrawsNothingUnprocessed(const Filter* f) { return f->kind == &KeyKind(); }

// The frame while the core has nothing of this size (the job in flight is
// of the old size): the source unchanged, or nothing for the key.
bool NothingOfThisSize(Filter* f, FrameBuffer* handOn) {
  if (!handOn && !DrawsNothingUnprocessed(f)) obs_source_skip_video_filter(f->context);
  return false;
}

// Draws what the filter shows this frame: the core's latest result, or
// while there is none the input unchanged (the key: nothing).
void DrawCurrent(Filter* f) {
  if (!f->result && DrawsNothingUnprocessed(f)) return;
  if (f->result) {
    if (!f->resultUploaded) Upload(f, f->result->data(), f->width, f->height);
    f->resultUploaded = true;
    if (f->output) DrawTexture(f->output, f->width, f->height);
  } else if (f->inputInTexture) {
    DrawTexture(gs_texrender_get_texture(f->sourceRender), f->width, f->height);
  } else if (f->passInput) {
    Upload(f, f->passInput->data(), f->width, f->height);
    f->resultUploaded = false;
    if (f->output) DrawTexture(f->output, f->width, f->height);
  }
}

bool IsOurFilter(obs_source_t* source) {
  const char* id = source ? obs_source_get_id(source) : nullptr;
  if (!id || obs_source_get_type(source) != OBS_SOURCE_TYPE_FILTER) return false;
  for (const EffectKind* kind : {&KeyKind(), &GrainKind(), &ScreenKind()})
    if (std::strcmp(id, kind->id) == 0) return true;
  return false;
}

using Deadline = std::chrono::steady_clock::time_point;
bool RenderFrame(Filter* f, FrameBuffer* handOn, const Deadline* callerDeadline);

// This frame's input from the filter below when it is one of ours: its
// result in system memory, with no upload, draw and read-back in between
// (the bytes are the same: the texture would be drawn 1:1 over transparent
// black). Null when the filter below is not ours, is off, or has nothing of
// this size to hand on; it is then drawn into a texture as any source.
FrameBuffer InputFromFilterBelow(Filter* f, obs_source_t* target, const Deadline& deadline) {
  if (!IsOurFilter(target) || !obs_source_enabled(target)) return nullptr;
  auto* below = static_cast<Filter*>(obs_obj_get_data(target));
  if (!below || below == f) return nullptr;
  FrameBuffer input;
  if (!RenderFrame(below, &input, &deadline) || below->width != f->width || below->height != f->height) return nullptr;
  return input;
}

// One frame of a filter on the graphics thread. With `handOn` (the filter
// above is one of ours and takes this filter's output in system memory) the
// filter draws nothing and hands on its current result instead; false when
// it has none, and the filter above then draws this filter as any source
// (which draws the input unchanged). The waits of a chain share the top
// filter's frame interval (`callerDeadline`).
bool RenderFrame(Filter* f, FrameBuffer* handOn, const Deadline* callerDeadline) {
  obs_source_t* target = obs_filter_get_target(f->context);
  obs_source_t* parent = obs_filter_get_parent(f->context);
  const uint32_t width = target ? obs_source_get_base_width(target) : 0;
  const uint32_t height = target ? obs_source_get_base_height(target) : 0;
  if (!target || !parent || width == 0 || height == 0 || !cv::FrameSizeSupported(int32_t(width), int32_t(height))) {
    if (!handOn) obs_source_skip_video_filter(f->context);
    return false;
  }
  auto finish = [&]() {
    if (handOn) {
      *handOn = f->result;
      if (f->result) ++f->handedOn;
      return f->result != nullptr;
    }
    DrawCurrent(f);
    return true;
  };
  // A source shown twice in one frame is processed once (and passed through
  // again when this frame found the core still on a frame of the old size).
  const uint64_t frameTime = obs_get_video_frame_time();
  if (frameTime == f->lastFrameTime) {
    if (f->width == width && f->height == height) return finish();
    return NothingOfThisSize(f, handOn);
  }
  f->lastFrameTime = frameTime;
  // The graphics thread waits for the core at most one frame interval in all.
  const uint64_t interval = obs_get_frame_interval_ns();
  const Deadline deadline =
      callerDeadline ? *callerDeadline
                     : std::chrono::steady_clock::now() + std::chrono::nanoseconds(interval ? interval : 16666667);

  const bool resized = width != f->width || height != f->height;
  if (resized) {
    // The job in flight (of the old size) must end before its pictures go.
    if (!f->worker->WaitIdleUntil(deadline)) {
      ++f->late;
      f->width = f->height = 0;  // nothing of the new size yet
      f->result.reset();
      f->passInput.reset();
      f->inputInTexture = false;
      return NothingOfThisSize(f, handOn);
    }
    DestroyReadbacks(f);
    f->worker->DropOutput();
    f->result.reset();
    f->width = width;
    f->height = height;
  }

  FrameBuffer input = InputFromFilterBelow(f, target, deadline);
  f->passInput = input;
  f->inputInTexture = false;
  if (!input) {
    if (!RenderSource(f->sourceRender, target, parent, width, height)) {
      if (!handOn) obs_source_skip_video_filter(f->context);
      return false;
    }
    f->inputInTexture = true;
  }
  obs_source_t* background = nullptr;
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    if (f->background) background = obs_weak_source_get_source(f->background);
  }
  if (background == parent || background == f->context) {
    obs_source_release(background);
    background = nullptr;
  }
  const bool withBackground = background && RenderSource(f->backgroundRender, background, nullptr, width, height);
  obs_source_release(background);

  // The worker had a frame for the last job; waiting longer would hold OBS.
  if (!f->worker->WaitIdleUntil(deadline)) {
    ++f->late;
    return finish();
  }
  for (Readback& r : f->readbacks[f->current]) ReleaseReadback(r);
  TakeResult(f);

  // This frame's pictures for the worker.
  f->current ^= 1;
  Readback* readback = f->readbacks[f->current];
  const uint8_t* pixels = input ? input->data() : nullptr;
  bool ready = input || ReadBack(f, readback[0], gs_texrender_get_texture(f->sourceRender), width, height);
  if (ready && !input) pixels = readback[0].pixels;
  if (ready && withBackground)
    ready = ReadBack(f, readback[1], gs_texrender_get_texture(f->backgroundRender), width, height);
  if (ready) {
    ServeRequest(f, pixels, withBackground ? readback[1].pixels : nullptr, width, height);
    Job job;
    {
      std::lock_guard<std::mutex> lock(f->stateMutex);
      job.record = f->record;
      if (f->plate && (uint32_t(f->plate->width) != width || uint32_t(f->plate->height) != height)) {
        if (!f->plateSizeWarned)
          blog(LOG_WARNING, "[corvaline-obs] %s: the clean plate is %dx%d, the frames are %ux%u; the frames pass unchanged",
               obs_source_get_name(f->context), f->plate->width, f->plate->height, width, height);
        f->plateSizeWarned = true;
      } else {
        job.plate = f->plate;
      }
    }
    job.input = pixels;
    job.inputBuffer = input;
    job.second = withBackground ? readback[1].pixels : (job.plate ? job.plate->pixels.data() : nullptr);
    job.width = int32_t(width);
    job.height = int32_t(height);
    f->worker->Submit(std::move(job));
    ++f->frames;
    // Nothing of this size shown yet (a start or a size change): this frame
    // waits for its own result, within the frame interval, rather than show
    // the source unprocessed (an unkeyed flash); it is then shown twice.
    if (!f->result && f->worker->WaitIdleUntil(deadline)) TakeResult(f);
  }
  return finish();
}

void FilterRender(void* data, gs_effect_t*) { RenderFrame(static_cast<Filter*>(data), nullptr, nullptr); }

// Waits for the graphics thread to serve a request from the next frame it
// renders; false when no frame comes within two seconds (the source is not
// shown, or shows no picture).
bool RequestFrame(Filter* f, FrameRequest request, const int32_t (&rect)[4]) {
  std::unique_lock<std::mutex> lock(f->requestMutex);
  f->request = request;
  std::copy(rect, rect + 4, f->requestRect);
  f->requestDone = false;
  const bool served = f->requestServed.wait_for(lock, std::chrono::seconds(2), [f] { return f->requestDone; });
  if (!served) f->request = FrameRequest::kNone;
  return served;
}

void SampleRect(Filter* f, int32_t (&rect)[4]) {
  obs_data_t* settings = obs_source_get_settings(f->context);
  for (int i = 0; i < 4; ++i)
    rect[i] = Clamp(obs_data_get_int(settings, kSampleKeys[i]), 0, kMaxSampleCoordinate);
  obs_data_release(settings);
}

// ---- buttons ---------------------------------------------------------------------

bool PickBacking(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  int32_t rect[4];
  SampleRect(f, rect);
  if (!RequestFrame(f, FrameRequest::kSample, rect)) {
    SetStatus(props, T("NoFrame"));
    return true;
  }
  std::vector<uint8_t> record = CurrentRecord(f);
  const int* rgb = f->sampleRgb;
  f->kind->applyBacking(record, rgb[0], rgb[1], rgb[2]);
  {
    // The retained samples of the fits start again after a pick.
    std::lock_guard<std::mutex> lock(f->stateMutex);
    f->references = cv::FitReferences{};
    ResetMatchReferences(*f->match);
  }
  StoreRecord(f, record);
  SetStatus(props, Format(T("Picked"), rgb[0], rgb[1], rgb[2]));
  return true;
}

template <int FitIndex>
bool RunFit(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  if (FitIndex >= int(f->kind->fits.size())) return false;
  const SampleFit& fit = f->kind->fits[FitIndex];
  int32_t rect[4];
  SampleRect(f, rect);
  if (!RequestFrame(f, FrameRequest::kSample, rect)) {
    SetStatus(props, T("NoFrame"));
    return true;
  }
  const int rgb[3] = {f->sampleRgb[0], f->sampleRgb[1], f->sampleRgb[2]};
  std::vector<uint8_t> record = CurrentRecord(f);
  bool changed;
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    changed = fit.fit(record, rgb, f->references);
  }
  if (changed) StoreRecord(f, record);
  const std::string caption = T(CaptionKey(*f->kind, fit.name));
  SetStatus(props, Format(T(changed ? "FitDone" : "FitUnchanged"), caption.c_str(), rgb[0], rgb[1], rgb[2]));
  return true;
}
constexpr obs_property_clicked_t kFitButtons[] = {RunFit<0>, RunFit<1>};

template <int ButtonIndex>
bool RunMatch(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  const MatchButton& button = kMatchButtons[ButtonIndex];
  int32_t rect[4];
  SampleRect(f, rect);
  if (!RequestFrame(f, FrameRequest::kSample, rect)) {
    SetStatus(props, T("NoFrame"));
    return true;
  }
  if (!f->backgroundSampled) {
    SetStatus(props, T("NoBackgroundSample"));
    return true;
  }
  const int fg[3] = {f->sampleRgb[0], f->sampleRgb[1], f->sampleRgb[2]};
  const int bg[3] = {f->backgroundRgb[0], f->backgroundRgb[1], f->backgroundRgb[2]};
  std::vector<uint8_t> record = CurrentRecord(f);
  bool changed;
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    changed = MatchPress(record, button, fg, bg, *f->match);
  }
  if (changed) StoreRecord(f, record);
  const std::string caption = T(CaptionKey(*f->kind, button.name));
  SetStatus(props, Format(T(changed ? "MatchDone" : "MatchUnchanged"), caption.c_str(), fg[0], fg[1], fg[2], bg[0],
                          bg[1], bg[2]));
  return true;
}
constexpr obs_property_clicked_t kMatchButtonCallbacks[] = {RunMatch<0>, RunMatch<1>, RunMatch<2>,
                                                            RunMatch<3>, RunMatch<4>, RunMatch<5>};

// The title clicks of the dialog on every row of one panel: each slider
// back to its factory value, with the reference sample it names.
template <int PanelIndex>
bool ResetPanel(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  if (PanelIndex >= int(f->kind->panels.size())) return false;
  const SliderPanel& panel = f->kind->panels[PanelIndex];
  const cv::SliderTable table = f->kind->sliders();
  std::vector<uint8_t> record = CurrentRecord(f);
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    for (int i = panel.first; i < panel.first + panel.count && i < table.count; ++i)
      ResetSliderRow(*f->kind, record, table.rows[i], f->references, *f->match);
  }
  StoreRecord(f, record);
  SetStatus(props, Format(T("PanelReset"), T(PanelKey(*f->kind, PanelIndex)).c_str()));
  return true;
}
constexpr obs_property_clicked_t kPanelResetButtons[] = {
    ResetPanel<0>, ResetPanel<1>, ResetPanel<2>, ResetPanel<3>,  ResetPanel<4>,  ResetPanel<5>, ResetPanel<6>,
    ResetPanel<7>, ResetPanel<8>, ResetPanel<9>, ResetPanel<10>, ResetPanel<11>, ResetPanel<12>};

std::string PathSetting(Filter* f, const char* key) {
  obs_data_t* settings = obs_source_get_settings(f->context);
  const char* text = obs_data_get_string(settings, key);
  std::string path = text ? text : "";
  obs_data_release(settings);
  return path;
}

bool ImportControlFile(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  const std::string path = PathSetting(f, kImportKey);
  std::vector<uint8_t> record;
  std::string error;
  if (path.empty() || !cv::ReadRecordFile(path, f->kind->recordSize, f->kind->recordKind, record, error)) {
    if (path.empty()) error = "no file named";
    blog(LOG_WARNING, "[corvaline-obs] %s: cannot import %s: %s", obs_source_get_name(f->context), path.c_str(),
         error.c_str());
    SetStatus(props, Format(T("ImportFailed"), path.c_str(), error.c_str()));
    return true;
  }
  StoreRecord(f, record);
  SetStatus(props, Format(T("ImportDone"), path.c_str()));
  return true;
}

bool ExportControlFile(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  const std::string path = PathSetting(f, kExportKey);
  std::string error;
  if (!WriteControlFile(path, CurrentRecord(f), error)) {
    blog(LOG_WARNING, "[corvaline-obs] %s: cannot export %s: %s", obs_source_get_name(f->context), path.c_str(),
         error.c_str());
    SetStatus(props, Format(T("ExportFailed"), path.c_str(), error.c_str()));
    return true;
  }
  SetStatus(props, Format(T("ExportDone"), path.c_str()));
  return true;
}

// The plate is saved as a PNG in the module's configuration folder, named by
// the filter's unique id, and its path goes into the settings, so it is kept
// with the scene collection.
bool CapturePlate(obs_properties_t* props, obs_property_t*, void* data) {
  Filter* f = static_cast<Filter*>(data);
  const int32_t whole[4] = {0, 0, 0, 0};
  if (!RequestFrame(f, FrameRequest::kCapture, whole)) {
    SetStatus(props, T("NoFrame"));
    return true;
  }
  RgbaPicture plate;
  {
    std::lock_guard<std::mutex> lock(f->requestMutex);
    plate = std::move(f->captured);
    f->captured = RgbaPicture{};
  }
  char* folder = obs_module_config_path("plates");
  std::string path;
  std::string error = "no configuration folder";
  bool saved = false;
  if (folder && os_mkdirs(folder) != MKDIR_ERROR) {
    // A plate this filter captured before is replaced; otherwise a new name.
    const std::string previous = PathSetting(f, kPlateKey);
    const std::string prefix = std::string(folder) + "/plate-";
    if (previous.compare(0, prefix.size(), prefix) == 0 && previous.find('/', prefix.size()) == std::string::npos)
      path = previous;
    else
      path = prefix + std::to_string(os_gettime_ns()) + ".png";
    saved = WritePng(path, plate, error);
  }
  bfree(folder);
  if (!saved) {
    blog(LOG_WARNING, "[corvaline-obs] %s: cannot save the clean plate %s: %s", obs_source_get_name(f->context),
         path.c_str(), error.c_str());
    SetStatus(props, Format(T("PlateFailed"), path.c_str(), error.c_str()));
    return true;
  }
  {
    // The captured frame is the plate at once; the file keeps it for the next session.
    std::lock_guard<std::mutex> lock(f->stateMutex);
    f->plate = std::make_shared<const RgbaPicture>(std::move(plate));
    f->platePath = path;
    f->plateSizeWarned = false;
  }
  std::lock_guard<std::recursive_mutex> hold(f->settingsMutex);
  obs_data_t* settings = obs_source_get_settings(f->context);
  obs_data_set_string(settings, kPlateKey, path.c_str());
  obs_source_update(f->context, settings);
  obs_data_release(settings);
  SetStatus(props, Format(T("PlateCaptured"), path.c_str()));
  return true;
}

// ---- source callbacks ------------------------------------------------------------

void LoadPlate(Filter* f, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    if (path == f->platePath) return;
  }
  std::shared_ptr<const RgbaPicture> plate;
  if (!path.empty()) {
    auto picture = std::make_shared<RgbaPicture>();
    std::string error;
    if (ReadPlate(path, *picture, error))
      plate = std::move(picture);
    else
      blog(LOG_WARNING, "[corvaline-obs] %s: cannot read the clean plate %s: %s; the frames pass unchanged",
           obs_source_get_name(f->context), path.c_str(), error.c_str());
  }
  std::lock_guard<std::mutex> lock(f->stateMutex);
  f->plate = std::move(plate);
  f->platePath = path;
  f->plateSizeWarned = false;
}

void SetBackground(Filter* f, const std::string& name) {
  obs_source_t* source = name.empty() ? nullptr : obs_get_source_by_name(name.c_str());
  obs_weak_source_t* weak = source ? obs_source_get_weak_source(source) : nullptr;
  obs_weak_source_t* old;
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    old = f->background;
    f->background = weak;
    f->backgroundName = name;
  }
  // The background is shown while the filter uses it, so that media play.
  if (old) {
    obs_source_t* previous = obs_weak_source_get_source(old);
    if (previous) obs_source_dec_showing(previous);
    obs_source_release(previous);
    obs_weak_source_release(old);
  }
  if (source) obs_source_inc_showing(source);
  obs_source_release(source);
}

void FilterUpdate(void* data, obs_data_t* settings) {
  Filter* f = static_cast<Filter*>(data);
  std::lock_guard<std::recursive_mutex> hold(f->settingsMutex);
  if (!obs_data_has_user_value(settings, kRecordKey)) {
    // The filter's defaults (OBS's Defaults button clears the settings): the
    // retained reference samples start again too, as after a backing pick.
    std::lock_guard<std::mutex> lock(f->stateMutex);
    f->references = cv::FitReferences{};
    ResetMatchReferences(*f->match);
  }
  std::vector<uint8_t> record = ApplySettings(*f->kind, settings);
  ShowRecord(*f->kind, record, settings);
  {
    std::lock_guard<std::mutex> lock(f->stateMutex);
    f->record = std::move(record);
  }
  if (f->kind == &KeyKind()) {
    const char* name = obs_data_get_string(settings, kBackgroundKey);
    std::string wanted = name ? name : "";
    bool changed;
    {
      std::lock_guard<std::mutex> lock(f->stateMutex);
      changed = wanted != f->backgroundName;
    }
    if (changed) SetBackground(f, wanted);
  }
  if (f->kind == &ScreenKind()) {
    const char* path = obs_data_get_string(settings, kPlateKey);
    LoadPlate(f, path ? path : "");
  }
  // Last, so that a clamped rectangle in the settings shows the update done.
  for (int i = 0; i < 4; ++i)
    obs_data_set_int(settings, kSampleKeys[i], Clamp(obs_data_get_int(settings, kSampleKeys[i]), 0, kMaxSampleCoordinate));
}

// Totals since the filter was made: frames processed, those the core had
// not finished in time (late), read-backs and uploads done, results handed
// on to the filter above in system memory, and the milliseconds of each
// part (render_ms only with split timing).
void GetStats(void* data, calldata_t* cd) {
  Filter* f = static_cast<Filter*>(data);
  calldata_set_int(cd, "frames", f->frames);
  calldata_set_int(cd, "late", f->late);
  calldata_set_int(cd, "jobs", f->worker->jobsDone());
  calldata_set_int(cd, "readbacks", f->readbackCount);
  calldata_set_int(cd, "uploads", f->uploads);
  calldata_set_int(cd, "handed_on", f->handedOn);
  calldata_set_float(cd, "core_ms", f->worker->coreMsTotal());
  calldata_set_float(cd, "readback_ms", f->readbackMs);
  calldata_set_float(cd, "render_ms", f->renderMs);
  calldata_set_float(cd, "upload_ms", f->uploadMs);
}

void SetSplitTiming(void* data, calldata_t* cd) {
  static_cast<Filter*>(data)->splitTiming = calldata_bool(cd, "split");
}

void* FilterCreate(const EffectKind& kind, obs_data_t* settings, obs_source_t* source) {
  auto* f = new Filter;
  f->kind = &kind;
  f->context = source;
  f->record = kind.defaults();
  f->worker = std::make_unique<Worker>(kind);
  obs_enter_graphics();
  f->sourceRender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  f->backgroundRender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  obs_leave_graphics();
  proc_handler_t* procs = obs_source_get_proc_handler(source);
  proc_handler_add(procs,
                   "void get_stats(out int frames, out int late, out int jobs, out int readbacks, out int uploads, "
                   "out int handed_on, out float core_ms, out float readback_ms, out float render_ms, "
                   "out float upload_ms)",
                   GetStats, f);
  proc_handler_add(procs, "void set_split_timing(in bool split)", SetSplitTiming, f);
  FilterUpdate(f, settings);
  return f;
}

void FilterDestroy(void* data) {
  Filter* f = static_cast<Filter*>(data);
  SetBackground(f, "");
  // The filter above may be reading this filter's state in the frame being
  // rendered (its input from this one): that frame ends first. The filter is
  // out of the chain, so no later frame comes here.
  obs_enter_graphics();
  obs_leave_graphics();
  // Then the job in flight, which reads the mapped pictures, without holding
  // the graphics thread on the core's work.
  f->worker.reset();
  obs_enter_graphics();
  DestroyReadbacks(f);
  gs_texrender_destroy(f->sourceRender);
  gs_texrender_destroy(f->backgroundRender);
  if (f->output) gs_texture_destroy(f->output);
  obs_leave_graphics();
  delete f;
}

void FilterDefaults(const EffectKind& kind, obs_data_t* settings) {
  const std::vector<uint8_t> record = kind.defaults();
  obs_data_set_default_string(settings, kRecordKey, RecordToHex(record).c_str());
  const cv::SliderTable table = kind.sliders();
  for (int i = 0; i < table.count; ++i)
    obs_data_set_default_int(settings, table.rows[i].field, cv::SliderPosition(record.data(), table.rows[i]));
  for (const SwitchField& s : kind.switches)
    obs_data_set_default_bool(settings, s.field, cv::ReadInt16Field(record.data(), s.offset) != 0);
  for (const SwitchField& s : kind.matteSources)
    obs_data_set_default_int(settings, s.field, cv::ReadInt16Field(record.data(), s.offset));
  int rgb[3];
  BackingOf(kind, record, rgb);
  obs_data_set_default_int(settings, kBackingKey, ColorValue(rgb));
}

bool AddSourceName(void* data, obs_source_t* source) {
  auto* list = static_cast<obs_property_t*>(data);
  const uint32_t flags = obs_source_get_output_flags(source);
  if (flags & OBS_SOURCE_VIDEO) {
    const char* name = obs_source_get_name(source);
    if (name) obs_property_list_add_string(list, name, name);
  }
  return true;
}

obs_properties_t* FilterProperties(const EffectKind& kind, void* data) {
  obs_properties_t* props = obs_properties_create();
  obs_properties_add_text(props, kStatusKey, T("Status"), OBS_TEXT_INFO);

  obs_properties_add_color(props, kBackingKey, T("BackingColor"));
  obs_properties_t* sample = obs_properties_create();
  for (int i = 0; i < 4; ++i)
    obs_properties_add_int(sample, kSampleKeys[i],
                           T(i == 0 ? "SampleX" : i == 1 ? "SampleY" : i == 2 ? "SampleWidth" : "SampleHeight"), 0,
                           kMaxSampleCoordinate, 1);
  obs_properties_add_button(sample, "pick_backing", T("PickBacking"), PickBacking);
  for (size_t i = 0; i < kind.fits.size() && i < std::size(kFitButtons); ++i)
    obs_properties_add_button(sample, kind.fits[i].name, T(CaptionKey(kind, kind.fits[i].name)).c_str(),
                              kFitButtons[i]);
  obs_properties_add_group(props, "sample_group", T("SampleGroup"), OBS_GROUP_NORMAL, sample);

  if (&kind == &KeyKind()) {
    obs_property_t* list = obs_properties_add_list(props, kBackgroundKey, T("BackgroundSource"), OBS_COMBO_TYPE_LIST,
                                                   OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(list, T("NoBackground"), "");
    obs_enum_sources(AddSourceName, list);
    (void)data;
    obs_properties_t* match = obs_properties_create();
    for (size_t i = 0; i < std::size(kMatchButtons); ++i)
      obs_properties_add_button(match, kMatchButtons[i].name, T(CaptionKey(kind, kMatchButtons[i].name)).c_str(),
                                kMatchButtonCallbacks[i]);
    obs_properties_add_group(props, "match_group", T("MatchGroup"), OBS_GROUP_NORMAL, match);
  }
  if (&kind == &ScreenKind()) {
    obs_properties_add_path(props, kPlateKey, T("PlateFile"), OBS_PATH_FILE,
                            "Pictures (*.png *.tif *.tiff *.bmp *.tga *.jpg *.jpeg *.webp *.gif *.dpx *.exr);;"
                            "All files (*.*)",
                            nullptr);
    obs_properties_add_button(props, "capture_plate", T("CapturePlate"), CapturePlate);
  }

  // The sliders by the dialog's panels, each with its reset button.
  const cv::SliderTable table = kind.sliders();
  for (size_t p = 0; p < kind.panels.size() && p < std::size(kPanelResetButtons); ++p) {
    const SliderPanel& panel = kind.panels[p];
    const std::string name = T(PanelKey(kind, p));
    obs_properties_t* sliders = obs_properties_create();
    for (int i = panel.first; i < panel.first + panel.count && i < table.count; ++i)
      obs_properties_add_int_slider(sliders, table.rows[i].field, T(CaptionKey(kind, table.rows[i].field)).c_str(),
                                    cv::kSliderMinPosition, cv::kSliderMaxPosition, 1);
    obs_properties_add_button(sliders, ("reset_panel_" + std::to_string(p)).c_str(),
                              Format(T("ResetPanel"), name.c_str()).c_str(), kPanelResetButtons[p]);
    obs_properties_add_group(props, ("panel_" + std::to_string(p)).c_str(), name.c_str(), OBS_GROUP_NORMAL, sliders);
  }

  if (!kind.switches.empty() || !kind.matteSources.empty()) {
    obs_properties_t* switches = obs_properties_create();
    for (const SwitchField& s : kind.matteSources) {
      obs_property_t* list = obs_properties_add_list(switches, s.field, T(CaptionKey(kind, s.field)).c_str(),
                                                     OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
      obs_property_list_add_int(list, T("MatteNone"), 0);
      obs_property_list_add_int(list, T("MatteFgImage"), 1);
      obs_property_list_add_int(list, T("MatteBgImage"), 2);
    }
    for (const SwitchField& s : kind.switches)
      obs_properties_add_bool(switches, s.field, T(CaptionKey(kind, s.field)).c_str());
    obs_properties_add_group(props, "switches_group", T("SwitchesGroup"), OBS_GROUP_NORMAL, switches);
  }

  obs_properties_t* files = obs_properties_create();
  const std::string filter = std::string(kind.recordKind) + " (*." + kind.extension + ")";
  obs_properties_add_path(files, kImportKey, T("ImportFile"), OBS_PATH_FILE, filter.c_str(), nullptr);
  obs_properties_add_button(files, "import", T("Import"), ImportControlFile);
  obs_properties_add_path(files, kExportKey, T("ExportFile"), OBS_PATH_FILE_SAVE, filter.c_str(), nullptr);
  obs_properties_add_button(files, "export", T("Export"), ExportControlFile);
  obs_properties_add_group(props, "control_file_group", T("ControlFileGroup"), OBS_GROUP_NORMAL, files);
  return props;
}

enum gs_color_space FilterColorSpace(void*, size_t, const enum gs_color_space*) { return GS_CS_SRGB; }

template <const EffectKind& (*Kind)()>
struct Callbacks {
  static const char* Name(void*) { return T(&Kind() == &KeyKind() ? "KeyName" : &Kind() == &GrainKind() ? "GrainName" : "ScreenName"); }
  static void* Create(obs_data_t* settings, obs_source_t* source) { return FilterCreate(Kind(), settings, source); }
  static void Defaults(obs_data_t* settings) { FilterDefaults(Kind(), settings); }
  static obs_properties_t* Properties(void* data) { return FilterProperties(Kind(), data); }
  static obs_source_info Info() {
    obs_source_info info = {};
    info.id = Kind().id;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.get_name = Name;
    info.create = Create;
    info.destroy = FilterDestroy;
    info.update = FilterUpdate;
    info.get_defaults = Defaults;
    info.get_properties = Properties;
    info.video_render = FilterRender;
    info.video_get_color_space = FilterColorSpace;
    return info;
  }
};

}  // namespace

void RegisterFilters() {
  static obs_source_info key = Callbacks<KeyKind>::Info();
  static obs_source_info grain = Callbacks<GrainKind>::Info();
  static obs_source_info screen = Callbacks<ScreenKind>::Info();
  obs_register_source(&key);
  obs_register_source(&grain);
  obs_register_source(&screen);
}

}  // namespace obs_host
