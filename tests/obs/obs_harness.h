// libobs in a test process: OpenGL on the X display of $DISPLAY (Xvfb in the
// tests), a canvas whose frames come back through a raw video callback as
// RGBA, the image-source and media-source (obs-ffmpeg) modules and the
// corvaline-obs module from the build tree, and a picture source of the test's own that draws exact RGBA bytes.
//
// Colour handling set so that OBS passes pixels through unchanged:
//   - output format VIDEO_FORMAT_BGRA (no YUV conversion), and the raw video
//     callback asks for RGBA (libobs's video-io swaps the bytes). OBS 29's
//     own RGBA output format delivers frames of zeros here;
//   - colour space VIDEO_CS_SRGB and range VIDEO_RANGE_FULL (no range
//     compression or matrix);
//   - canvas (base) size = output size, so no scaling pass touches them;
//   - OBS divides the canvas's colour by its alpha for the output (its
//     frames carry straight alpha), so a premultiplied key is compared in two
//     canvases: its alpha alone, then its colour over an opaque black source
//     below it, where the canvas is opaque and nothing is divided.
#pragma once

#include <obs.h>

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace obs_test {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top-down
};

bool ReadPicture(const std::string& path, Picture& picture);
bool WritePicture(const std::string& path, const Picture& picture);

class Obs {
 public:
  // Starts libobs with a canvas of width x height at 60 fps and loads the
  // modules; `configDir` becomes the modules' configuration folder. With
  // `copyFrames` false the raw video callback takes OBS's frames as they are
  // (BGRA, no conversion) and only counts them, as the bench wants: an
  // output that consumes the frames, without the tests' conversion and copy.
  bool Start(uint32_t width, uint32_t height, const std::string& configDir, std::string& error,
             uint32_t fps = 60, bool copyFrames = true);
  void Stop();

  // The canvas frame rendered after `frames` more frames have come out;
  // false when none comes within `seconds`.
  bool NextFrame(Picture& frame, int frames = 1, double seconds = 20);
  // Frames that come out until the canvas shows `expected`, at most
  // `frames` of them; true when it did (`last` holds the last frame).
  bool WaitForFrame(const Picture& expected, Picture& last, int frames = 600);
  // The same with a comparison of the caller's.
  bool WaitFor(const std::function<bool(const Picture&)>& matches, Picture& last, int frames = 600);

  obs_scene_t* scene() const { return scene_; }
  uint64_t framesSeen();

 private:
  static void OnFrame(void* param, struct video_data* frame);
  static void OnFrameCounted(void* param, struct video_data* frame);
  bool copyFrames_ = true;
  obs_scene_t* scene_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t count_ = 0;
  Picture latest_;
  uint32_t width_ = 0, height_ = 0;
  bool started_ = false;
};

// The lines the corvaline-obs module has logged so far.
std::vector<std::string> ModuleLog();

// A source of the test's own ("corvaline_test_picture") drawing the RGBA
// bytes of `picture` 1:1, straight alpha, with no blending and no sRGB
// conversion; its size follows the picture.
obs_source_t* CreatePictureSource(const char* name, const Picture& picture);
void SetPicture(obs_source_t* source, const Picture& picture);

}  // namespace obs_test
