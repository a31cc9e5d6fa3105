// Synthetic demo pictures for the three plug-ins, drawn entirely by our own
// code from fixed seeds, so every run gives the same bytes:
//  - a studio subject (a vase with pampas plumes, leaves and grass blades on a
//    plinth) in front of an even blue backing, with grain and blue spill;
//  - a background scene (sunset sky, sun, clouds, hills, meadow);
//  - the same subject in front of an uneven backing (light falling off toward
//    the corners, a dark stain), and that backing alone (the clean plate).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/image.h"

namespace cv {
namespace demo {

constexpr int32_t kDefaultWidth = 720;   // a standard-definition frame
constexpr int32_t kDefaultHeight = 486;

// The even backing colour the subject is shot against.
constexpr int kBackingRed = 40;
constexpr int kBackingGreen = 80;
constexpr int kBackingBlue = 200;
constexpr int kGrainAmplitude = 6;  // grain of the camera: at most +-6 per channel

struct DemoSet {
  Image foreground;        // fg_bluescreen.png
  Image background;        // bg_scene.png
  Image unevenForeground;  // fg_uneven.png
  Image cleanPlate;        // clean_plate.png
};

struct DemoFile {
  const char* name;
  Image DemoSet::*image;
};

constexpr DemoFile kDemoFiles[] = {
    {"fg_bluescreen.png", &DemoSet::foreground},
    {"bg_scene.png", &DemoSet::background},
    {"fg_uneven.png", &DemoSet::unevenForeground},
    {"clean_plate.png", &DemoSet::cleanPlate},
};

// Renders the four pictures at the given size (each side 1 .. kMaxFrameSide).
DemoSet RenderDemo(int32_t width, int32_t height);

// A short clip: the subject moving across the uneven backing (the clean plate
// of the demo set at the same size), with fresh grain in every frame. The
// subject is painted once; each frame moves it and shoots it again.
class ClipScene {
 public:
  ClipScene(int32_t width, int32_t height, int32_t frameCount);
  int32_t frameCount() const { return frameCount_; }
  // Frame `index` (0 .. frameCount - 1); safe to call from several threads.
  Image FrameAt(int32_t index) const;

 private:
  struct Parts;
  std::shared_ptr<const Parts> parts_;
  int32_t frameCount_;
};

}  // namespace demo
}  // namespace cv
