/*
 * Runs libobs inside a test process and hands the canvas's frames to the test. Start brings up the
 * display, video, audio and modules in the order libobs needs, then registers a raw video
 * callback. libobs calls it from a thread of its own, where it raises count_ under mutex_, and
 * NextFrame sleeps on arrived_ until the counter has moved far enough. Pictures go the other way:
 * SetPicture stores the bytes and a flag under the source's lock, and the next render uploads them
 * as a texture.
 */
#include "tests/obs/obs_harness.h"

#include "hosts/obs/png_file.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace obs_test {

// Through the module's own PNG reader and writer: the bytes as the file
// holds them (libpng's simplified reader would clear the colour of
// transparent pixels).
bool ReadPicture(const std::string& path, Picture& picture) {
  obs_host::RgbaPicture p;
  std::string error;
  if (!obs_host::ReadPng(path, p, error)) return false;
  picture.width = p.width;
  picture.height = p.height;
  picture.rgba = std::move(p.pixels);
  return true;
}

bool WritePicture(const std::string& path, const Picture& picture) {
  obs_host::RgbaPicture p{picture.width, picture.height, picture.rgba};
  std::string error;
  return obs_host::WritePng(path, p, error);
}

// ---- the test's picture source ---------------------------------------------------

namespace {

// picture and changed are shared between the test and libobs's threads and need the mutex.
// texture, width and height describe what rendering last uploaded and may lag behind picture.
struct PictureSource {
  std::mutex mutex;
  Picture picture;
  bool changed = false;
  gs_texture_t* texture = nullptr;
  uint32_t width = 0, height = 0;
};

void* PictureCreate(obs_data_t*, obs_source_t*) { return new PictureSource; }
void PictureDestroy(void* data) {
  auto* s = static_cast<PictureSource*>(data);
  // Textures may only be destroyed with the graphics context held, and libobs does not hold it for
  // this callback.
  obs_enter_graphics();
  if (s->texture) gs_texture_destroy(s->texture);
  obs_leave_graphics();
  delete s;
}
uint32_t PictureWidth(void* data) {
  auto* s = static_cast<PictureSource*>(data);
  std::lock_guard<std::mutex> lock(s->mutex);
  return uint32_t(s->picture.width);
}
uint32_t PictureHeight(void* data) {
  auto* s = static_cast<PictureSource*>(data);
  std::lock_guard<std::mutex> lock(s->mutex);
  return uint32_t(s->picture.height);
}
void PictureRender(void* data, gs_effect_t*) {
  auto* s = static_cast<PictureSource*>(data);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->changed) {
      if (s->texture) gs_texture_destroy(s->texture);
      // Without this an empty picture would leave a dangling pointer for the draw below.
      s->texture = nullptr;
      s->width = uint32_t(s->picture.width);
      s->height = uint32_t(s->picture.height);
      if (s->width && s->height) {
        const uint8_t* planes[1] = {s->picture.rgba.data()};
        s->texture = gs_texture_create(s->width, s->height, GS_RGBA, 1, planes, 0);
      }
      // Cleared under the lock that covered the upload, so a SetPicture arriving meanwhile waits
      // and sets it again for the next render.
      s->changed = false;
    }
  }
  if (!s->texture) return;
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  const bool previous = gs_framebuffer_srgb_enabled();
  // With framebuffer sRGB off and the texture bound as plain data, the bytes reach the target
  // unconverted.
  gs_enable_framebuffer_srgb(false);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), s->texture);
  gs_blend_state_push();
  // One and zero replace the target's pixels, alpha included; ordinary blending would mix in what
  // lies below.
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(s->texture, 0, s->width, s->height);
  gs_blend_state_pop();
  gs_enable_framebuffer_srgb(previous);
}

obs_source_info PictureInfo() {
  obs_source_info info = {};
  info.id = "corvaline_test_picture";
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB;
  info.get_name = [](void*) { return "Test Picture"; };
  info.create = PictureCreate;
  info.destroy = PictureDestroy;
  info.get_width = PictureWidth;
  info.get_height = PictureHeight;
  info.video_render = PictureRender;
  return info;
}

}  // namespace

// Works only after Start has registered the source type under this id. The caller owns the
// returned reference.
obs_source_t* CreatePictureSource(const char* name, const Picture& picture) {
  obs_source_t* source = obs_source_create("corvaline_test_picture", name, nullptr, nullptr);
  if (source) SetPicture(source, picture);
  return source;
}

// The cast holds only for a source made by CreatePictureSource. Of two calls between renders, just
// the second picture is shown.
void SetPicture(obs_source_t* source, const Picture& picture) {
  auto* s = static_cast<PictureSource*>(obs_obj_get_data(source));
  std::lock_guard<std::mutex> lock(s->mutex);
  s->picture = picture;
  s->changed = true;
}

// ---- libobs ----------------------------------------------------------------------

namespace {

bool LoadModule(const std::string& binary, const std::string& data, std::string& error) {
  obs_module_t* module = nullptr;
  const int result = obs_open_module(&module, binary.c_str(), data.c_str());
  if (result != MODULE_SUCCESS) {
    error = "cannot open " + binary + " (" + std::to_string(result) + ")";
    return false;
  }
  if (!obs_init_module(module)) {
    error = "cannot initialise " + binary;
    return false;
  }
  return true;
}

}  // namespace

static std::mutex gLogMutex;
static std::vector<std::string> gLog;

// libobs's log on standard error, without its debug lines; the module's
// lines are also kept for the tests.
void LogToStderr(int level, const char* format, va_list args, void*) {
  if (level >= LOG_DEBUG) return;
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  std::fprintf(stderr, "%s\n", line);
  if (std::strncmp(line, "[corvaline-obs]", 15) == 0) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(line);
  }
}

bool Obs::Start(uint32_t width, uint32_t height, const std::string& configDir, std::string& error, uint32_t fps,
                bool copyFrames) {
  base_set_log_handler(LogToStderr, nullptr);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "no X display (DISPLAY)";
    return false;
  }
  // obs_startup reads the platform and the display, so both must be set before it.
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  if (!obs_startup("en-US", configDir.c_str(), nullptr)) {
    error = "obs_startup failed";
    return false;
  }
  // Set as soon as libobs runs, so that Stop also shuts it down when a later step of Start fails.
  started_ = true;
  // obs_reset_video loads libobs's effect files from here, so the path has to be known first.
  obs_add_data_path("/usr/share/obs/libobs/");
  obs_video_info ovi = {};
  ovi.graphics_module = "libobs-opengl";
  ovi.fps_num = fps;
  ovi.fps_den = 1;
  ovi.base_width = ovi.output_width = width;
  ovi.base_height = ovi.output_height = height;
  ovi.output_format = VIDEO_FORMAT_BGRA;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_SRGB;
  ovi.range = VIDEO_RANGE_FULL;
  ovi.scale_type = OBS_SCALE_POINT;
  const int video = obs_reset_video(&ovi);
  if (video != OBS_VIDEO_SUCCESS) {
    error = "obs_reset_video failed (" + std::to_string(video) + ")";
    return false;
  }
  obs_audio_info oai = {48000, SPEAKERS_STEREO};
  if (!obs_reset_audio(&oai)) {
    error = "obs_reset_audio failed";
    return false;
  }
  if (!LoadModule("/usr/lib/x86_64-linux-gnu/obs-plugins/image-source.so", "/usr/share/obs/obs-plugins/image-source",
                  error))
    return false;
  if (!LoadModule("/usr/lib/x86_64-linux-gnu/obs-plugins/obs-ffmpeg.so", "/usr/share/obs/obs-plugins/obs-ffmpeg", error))
    return false;
  if (!LoadModule(CORVALINE_OBS_MODULE, CORVALINE_OBS_DATA, error)) return false;
  static obs_source_info picture = PictureInfo();
  obs_register_source(&picture);
  obs_post_load_modules();

  // OnFrame reads the size on another thread, so it is stored before the callback is registered.
  width_ = width;
  height_ = height;
  scene_ = obs_scene_create("test scene");
  obs_set_output_source(0, obs_scene_get_source(scene_));
  video_scale_info conversion = {};
  conversion.format = VIDEO_FORMAT_RGBA;
  conversion.width = width;
  conversion.height = height;
  conversion.range = VIDEO_RANGE_FULL;
  conversion.colorspace = VIDEO_CS_SRGB;
  copyFrames_ = copyFrames;
  if (copyFrames)
    obs_add_raw_video_callback(&conversion, OnFrame, this);
  else
    obs_add_raw_video_callback(nullptr, OnFrameCounted, this);
  return true;
}

// The callback goes first, so that no frame reaches this object while the scene and libobs are
// taken down. libobs finds it by function and pointer, which must be the pair Start registered. A
// second call does nothing.
void Obs::Stop() {
  if (!started_) return;
  obs_remove_raw_video_callback(copyFrames_ ? OnFrame : OnFrameCounted, this);
  obs_set_output_source(0, nullptr);
  obs_scene_release(scene_);
  scene_ = nullptr;
  obs_shutdown();
  started_ = false;
}

void Obs::OnFrame(void* param, struct video_data* frame) {
  Obs* o = static_cast<Obs*>(param);
  std::lock_guard<std::mutex> lock(o->mutex_);
  o->latest_.width = int32_t(o->width_);
  o->latest_.height = int32_t(o->height_);
  o->latest_.rgba.resize(size_t(o->width_) * o->height_ * 4);
  // Row by row, because linesize may include padding: at width 100, row 2 starts at byte 800 of
  // latest_ but at 2 x linesize of the frame.
  for (uint32_t y = 0; y < o->height_; ++y)
    std::memcpy(&o->latest_.rgba[size_t(y) * o->width_ * 4], frame->data[0] + size_t(y) * frame->linesize[0],
                size_t(o->width_) * 4);
  ++o->count_;
  o->arrived_.notify_all();
}

// latest_ is not written here, so in this mode NextFrame can time the frames but brings no new
// pixels.
void Obs::OnFrameCounted(void* param, struct video_data*) {
  Obs* o = static_cast<Obs*>(param);
  std::lock_guard<std::mutex> lock(o->mutex_);
  ++o->count_;
  o->arrived_.notify_all();
}

std::vector<std::string> ModuleLog() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLog;
}

uint64_t Obs::framesSeen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// Counts from the moment of the call: with count_ at 10 and frames 2 it waits for 12, so a frame
// that came earlier never satisfies it. seconds limits the whole wait, and on a timeout frame is
// left as it was.
bool Obs::NextFrame(Picture& frame, int frames, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = count_ + uint64_t(frames);
  if (!arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count_ >= target; }))
    return false;
  frame = latest_;
  return true;
}

bool Obs::WaitForFrame(const Picture& expected, Picture& last, int frames) {
  return WaitFor(
      [&](const Picture& p) { return p.width == expected.width && p.height == expected.height && p.rgba == expected.rgba; },
      last, frames);
}

// Looks at one new frame per turn; frames that arrive while matches runs are passed over. A
// timeout ends the search early.
bool Obs::WaitFor(const std::function<bool(const Picture&)>& matches, Picture& last, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (!NextFrame(last)) return false;
    if (matches(last)) return true;
  }
  return false;
}

}  // namespace obs_test
