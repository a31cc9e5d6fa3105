// The delta from one preview picture to the next patches the first into the
// second exactly, on one thread or several, whatever the runs' lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "hosts/web/picture_delta.h"
#include "hosts/web/session.h"

namespace {

// The header is the four magic bytes, then seed, width and height as 32-bit little-endian numbers;
// random pixel bytes follow. The same seed and size give the same picture again, so a failure can
// be repeated.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> p(web::kPictureHeaderBytes + size_t(w) * h * 4);
  std::memcpy(p.data(), "CVP1", 4);
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = uint8_t(seed >> (8 * i));
    p[8 + i] = uint8_t(w >> (8 * i));
    p[12 + i] = uint8_t(h >> (8 * i));
  }
  std::mt19937 random(seed);
  for (size_t i = web::kPictureHeaderBytes; i < p.size(); ++i) p[i] = uint8_t(random());
  return p;
}

// Changes one byte of the pixel's four, so the encoder has to notice a difference in a single
// channel.
void SetPixel(std::vector<uint8_t>& p, size_t i, uint8_t v) { p[web::kPictureHeaderBytes + i * 4 + 1] = v; }

TEST(PictureDelta, PatchesTheFirstPictureIntoTheSecond) {
  const uint32_t w = 600, h = 500;  // 300000 pixels: four parts on four threads
  const size_t n = size_t(w) * h;
  struct Case {
    const char* what;
    std::vector<size_t> changed;  // single pixels
    size_t from = 0, count = 0;   // and one stretch
  };
  // Four equal parts hold 75000 pixels each, so 74999 and 75000 lie on either side of a boundary.
  // Changing 0 and 65536 leaves pixels 1 to 65535 untouched, a gap of exactly 65535.
  const Case cases[] = {
      {"nothing changed", {}},
      {"first and last pixel (a skip longer than 65535)", {0, n - 1}},
      {"pixels at the four parts' ends", {74999, 75000, 149999, 150000, 224999, 225000}},
      {"a stretch longer than 65535 over a part's end", {}, 60000, 70000},
      {"gaps of one and two pixels", {10, 12, 15, 100, 101, 103, 106}},
      {"a skip of exactly 65535", {0, 65536}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = Picture(w, h, 1);
    std::vector<uint8_t> after = before;
    after[4] = 2;  // the header's generation
    // Adding 1 wraps 255 to 0, so the byte differs from the old one whatever it was; flipping the
    // top bit below does the same.
    for (size_t i : c.changed) SetPixel(after, i, uint8_t(before[web::kPictureHeaderBytes + i * 4 + 1] + 1));
    for (size_t i = c.from; i < c.from + c.count; ++i) SetPixel(after, i, uint8_t(before[web::kPictureHeaderBytes + i * 4 + 1] ^ 0x80));
    for (int threads : {1, 4}) {
      const std::vector<uint8_t> delta = web::EncodePictureDelta(before, after, threads);
      ASSERT_FALSE(delta.empty()) << c.what;
      // Even the longest stretch changes only 70000 of 300000 pixels, under a quarter of the
      // picture.
      EXPECT_LT(delta.size(), after.size() / 2) << c.what;
      std::vector<uint8_t> patched = before;
      ASSERT_TRUE(web::ApplyPictureDelta(patched, delta)) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(patched == after) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(PictureDelta, RandomChangesOnSeveralThreads) {
  const std::vector<uint8_t> before = Picture(700, 400, 5);
  for (uint32_t seed = 0; seed < 8; ++seed) {
    std::vector<uint8_t> after = before;
    std::mt19937 random(seed);
    for (int k = 0; k < 3000; ++k) {
      const size_t at = random() % (700 * 400);
      // The bound is drawn again before each step, so a run has zero to four pixels; the minimum
      // stops it at the picture's last pixel. Runs may overlap.
      for (size_t i = at; i < std::min<size_t>(700 * 400, at + random() % 5); ++i) SetPixel(after, i, uint8_t(random()));
    }
    std::vector<uint8_t> patched = before;
    // Seeds 0 to 7 also give one to eight threads.
    ASSERT_TRUE(web::ApplyPictureDelta(patched, web::EncodePictureDelta(before, after, 1 + int(seed))));
    EXPECT_TRUE(patched == after) << "seed " << seed;
  }
}

TEST(PictureDelta, WholePictureWhenADeltaDoesNotPay) {
  // The third picture swaps width and height, so its byte count matches the first and only the
  // header's dimensions tell that the size differs.
  const std::vector<uint8_t> a = Picture(64, 48, 1), b = Picture(64, 48, 2), c = Picture(48, 64, 1);
  EXPECT_TRUE(web::EncodePictureDelta(a, b, 2).empty()) << "every pixel changed";
  EXPECT_TRUE(web::EncodePictureDelta(a, c, 2).empty()) << "another size";
  // A delta that names pixels past the picture's end is refused.
  std::vector<uint8_t> after = a;
  // Changing the last pixel, index 3071, makes the delta reach past the 1536 pixels of the smaller
  // picture.
  SetPixel(after, 64 * 48 - 1, uint8_t(a[web::kPictureHeaderBytes + (64 * 48 - 1) * 4 + 1] + 1));
  const std::vector<uint8_t> delta = web::EncodePictureDelta(a, after, 1);
  std::vector<uint8_t> small = Picture(32, 48, 1);
  EXPECT_FALSE(web::ApplyPictureDelta(small, delta));
}

}  // namespace
