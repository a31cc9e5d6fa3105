// Synthetic demo pictures for the three plug-ins, drawn entirely by our own
// code from fixed seeds, so every run gives the same bytes:
//  - a studio subject (a vase with pampas plumes, leaves and grass blades on a
//    plinth) in front of an even blue backing, with grain and blue spill;
//  - a background scene (sunset sky, sun, clouds, hills, meadow);
//  - the same subject in front of an uneven backing (light falling off toward
//    the corners, a dark stain), and that backing alone (the clean plate).
#pragma once

#include <cstdint>

#include "framework/core/image.h"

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

}  // namespace demo
}  // namespace cv
