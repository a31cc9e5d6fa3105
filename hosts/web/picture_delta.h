// The change from one preview picture to the next, for the page: most
// slider moves change a few pixels of a picture, and the page's way from the
// server to the screen costs by the byte (about 14 ms for a whole 1920 x 1080
// RGBA picture in Chromium). A delta names the runs of pixels that differ and
// carries their new RGBA values; the page patches the picture it shows, so
// the result is the new picture's bytes exactly.
//
// Layout (little-endian): the new picture's 32-byte header with the magic
// "CVD1" in place of "CVP1"; uint32 run count R; R runs of (uint16 skip,
// uint16 copy) in pixels: skip pixels stay, the next copy pixels take the next
// values; then the values, 4 bytes (RGBA) a pixel. Runs go in pixel order over
// the rows top-down; longer stretches are split (a run of 65535, 0 skips on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace web {

// The delta from `before` to `after` (whole pictures as Session::NextPicture
// makes them), or empty when they differ in size or the delta would be no
// smaller than `after` itself. The scan runs on `threads` threads. An
// encoder keeps its working buffers from one picture to the next.
class PictureDeltaEncoder {
 public:
  PictureDeltaEncoder();
  ~PictureDeltaEncoder();
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int threads);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
std::vector<uint8_t> EncodePictureDelta(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        int threads);

// `before` patched with `delta` (the page's rule, for the tests); false when
// the delta does not fit the picture.
bool ApplyPictureDelta(std::vector<uint8_t>& picture, const std::vector<uint8_t>& delta);

}  // namespace web
