// The preview tools' arithmetic: image points, the zoom steps and their
// limits, the view kept inside the image for zoom and pan, and the dropper's
// sample averages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framework/preview_tools.h"

namespace {

using cv::PixelPoint;
using cv::PreviewView;

struct Resolution {
  float fullZoom;
  int32_t width, height;
};
// The four preview resolutions: 320 x 240, 640 x 480, 720 x 540, 2048 x 1536.
const Resolution kResolutions[] = {{1.0f, 320, 240}, {2.0f, 640, 480}, {2.25f, 720, 540}, {6.4f, 2048, 1536}};

class ZoomSteps : public ::testing::TestWithParam<Resolution> {};

// Four zoom-in clicks go from the full view to half of it, a fifth stays
// there; four zoom-out clicks climb back to the full view, a fifth stays.
// (For 6.4 the float steps 6.4f - 0.8f ... end at 3.1999998f, below the
// limit 3.2f, and 3.2f + 0.8f ... at 6.4000006f, above 6.4f: both limited.)
TEST_P(ZoomSteps, FourClicksReachTheClosestViewAndFourComeBack) {
  const Resolution r = GetParam();
  PreviewView view{r.fullZoom, 0, 0};
  std::vector<float> zooms;
  for (int click = 0; click < 5; ++click) {
    view = cv::ZoomAt(view, 160, 120, false, r.fullZoom, r.width, r.height);
    zooms.push_back(view.zoom);
  }
  for (int i = 1; i < 4; ++i) EXPECT_LT(zooms[i], zooms[i - 1]);
  EXPECT_EQ(zooms[3], r.fullZoom / 2);
  EXPECT_EQ(zooms[4], r.fullZoom / 2);
  zooms.clear();
  for (int click = 0; click < 5; ++click) {
    view = cv::ZoomAt(view, 160, 120, true, r.fullZoom, r.width, r.height);
    zooms.push_back(view.zoom);
  }
  for (int i = 1; i < 4; ++i) EXPECT_GT(zooms[i], zooms[i - 1]);
  EXPECT_EQ(zooms[3], r.fullZoom);
  EXPECT_EQ(zooms[4], r.fullZoom);
  // At the full view the whole image is shown again.
  EXPECT_EQ(view.panX, 0);
  EXPECT_EQ(view.panY, 0);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ZoomSteps, ::testing::ValuesIn(kResolutions));

TEST(ZoomSteps, TheStepsOfTheSmallestResolutionAreEighths) {
  PreviewView view{1.0f, 0, 0};
  const float expected[] = {0.875f, 0.75f, 0.625f, 0.5f};
  for (float zoom : expected) {
    view = cv::ZoomAt(view, 10, 10, false, 1.0f, 320, 240);
    EXPECT_EQ(view.zoom, zoom);
  }
  const cv::ZoomLimits limits = cv::ZoomLimitsFor(2.25f);
  EXPECT_EQ(limits.step, 0.28125f);
  EXPECT_EQ(limits.closest, 1.125f);
}

struct ZoomClick {
  const char* what;
  PreviewView view;
  int32_t dx, dy;
  bool zoomOut;
  PreviewView expected;
};

// Resolution 1 (320 x 240, full view 1.0) unless said otherwise.
const ZoomClick kZoomClicks[] = {
    // a = (160, 120); z' = 0.875: pan = a - (trunc(160 z'), trunc(120 z')) = (20, 15).
    {"centre", {1.0f, 0, 0}, 160, 120, false, {0.875f, 20, 15}},
    // a = (319, 239): pan (179, 134) runs past the image by 459 - 320 and
    // 344 - 240; the view's bottom-right goes to the image's corner.
    {"bottom-right corner", {1.0f, 0, 0}, 319, 239, false, {0.875f, 40, 30}},
    // a = (0, 0): the negative pan becomes 0.
    {"top-left corner", {1.0f, 0, 0}, 0, 0, false, {0.875f, 0, 0}},
    // From 0.5 at pan (100, 60): a = (100 + 50, 60 + 30); zoom out to 0.625:
    // pan = (150 - 100, 90 - 75) = (50, 15).
    {"zoom out", {0.5f, 100, 60}, 100, 60, true, {0.625f, 50, 15}},
};

TEST(ZoomClicks, ThePressedPointBecomesTheCentreInsideTheImage) {
  for (const ZoomClick& c : kZoomClicks) {
    const PreviewView got = cv::ZoomAt(c.view, c.dx, c.dy, c.zoomOut, 1.0f, 320, 240);
    EXPECT_EQ(got.zoom, c.expected.zoom) << c.what;
    EXPECT_EQ(got.panX, c.expected.panX) << c.what;
    EXPECT_EQ(got.panY, c.expected.panY) << c.what;
  }
}

TEST(ImagePoints, PreviewOffsetsScaleByTheZoomAndTruncate) {
  // 6.4f is 6.40000009...: 319 x 6.4f = 2041.6000304 -> 2041; 5 x 6.4f -> 32.
  EXPECT_EQ(cv::ImagePointOf({6.4f, 0, 0}, 319, 5), (PixelPoint{2041, 32}));
  // 0.875 x 7 = 6.125 -> 6, plus the pan.
  EXPECT_EQ(cv::ImagePointOf({0.875f, 20, 15}, 7, 7), (PixelPoint{26, 21}));
}

struct PanMove {
  const char* what;
  PixelPoint last, point;
  PixelPoint expected;
};

// Zoom 0.5 at pan (80, 60) on 320 x 240: the view is 160 x 120, so the pan
// runs from 0 to 160 across and 0 to 120 down.
const PanMove kPanMoves[] = {
    {"small move", {100, 100}, {90, 95}, {85, 62}},          // + trunc(10 x 0.5), + trunc(5 x 0.5)
    {"odd distance", {100, 100}, {103, 101}, {79, 60}},      // trunc(-1.5) = -1, trunc(-0.5) = 0
    {"beyond the left edge", {0, 0}, {300, 0}, {0, 60}},     // 80 - 150 < 0
    {"beyond the bottom right", {300, 200}, {0, 0}, {160, 120}},  // 80 + 150, 60 + 100 limited
};

TEST(PanMoves, ThePictureFollowsThePointerAndStopsAtTheEdges) {
  for (const PanMove& m : kPanMoves) {
    const PreviewView got = cv::PanBy({0.5f, 80, 60}, m.last, m.point, 320, 240);
    EXPECT_EQ(got.zoom, 0.5f) << m.what;
    EXPECT_EQ(PixelPoint({got.panX, got.panY}), m.expected) << m.what;
  }
}

TEST(PanMoves, HostileValuesStayDefined) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // A move of 2^32 - 1 pixels saturates to the int32 range before it is added.
  const PreviewView far = cv::PanBy({1.0f, kMax, kMin}, {kMin, kMax}, {kMax, kMin}, 640, 480);
  EXPECT_EQ(PixelPoint({far.panX, far.panY}), (PixelPoint{0, 0}));
  const PreviewView edge = cv::PanBy({1.0f, kMax, kMax}, {0, 0}, {1, 1}, 640, 480);
  EXPECT_EQ(PixelPoint({edge.panX, edge.panY}), (PixelPoint{320, 240}));
  // A NaN zoom (a corrupted state) gives the full view.
  const PreviewView nan = cv::ZoomAt({std::nanf(""), 5, 5}, 10, 10, false, 2.0f, 640, 480);
  EXPECT_EQ(nan.zoom, 2.0f);
  EXPECT_EQ(PixelPoint({nan.panX, nan.panY}), (PixelPoint{0, 0}));
}

// ---- sample sets ------------------------------------------------------------

cv::SamplePixel Pixel(int r, int g, int b) { return {uint8_t(r), uint8_t(g), uint8_t(b), 0}; }

TEST(SampleSets, TheSampleBecomesTheTruncatedAverageOfTheSet) {
  int16_t count = 0;
  cv::SamplePixel held[cv::kMaxSamples] = {};
  const cv::SamplePixel samples[] = {Pixel(10, 20, 255), Pixel(11, 21, 254), Pixel(13, 0, 0)};
  // Sums (10, 20, 255), (21, 41, 509), (34, 41, 509) over 1, 2, 3 samples.
  const cv::SamplePixel averages[] = {Pixel(10, 20, 255), Pixel(10, 20, 254), Pixel(11, 13, 169)};
  for (int i = 0; i < 3; ++i) {
    cv::SamplePixel s = samples[i];
    EXPECT_TRUE(cv::AddSampleAndAverage(count, held, s));
    EXPECT_EQ(count, i + 1);
    EXPECT_EQ(s.red, averages[i].red) << i;
    EXPECT_EQ(s.green, averages[i].green) << i;
    EXPECT_EQ(s.blue, averages[i].blue) << i;
  }
  EXPECT_EQ(held[2].red, 13);  // the held samples are the clicked colours
}

TEST(SampleSets, TheTwentyFirstSampleIsRefusedAndTheSetKept) {
  int16_t count = 0;
  cv::SamplePixel held[cv::kMaxSamples] = {};
  for (int i = 0; i < cv::kMaxSamples; ++i) {
    cv::SamplePixel s = Pixel(i, 100, 200);
    ASSERT_TRUE(cv::AddSampleAndAverage(count, held, s));
  }
  cv::SamplePixel extra = Pixel(250, 0, 0);
  EXPECT_FALSE(cv::AddSampleAndAverage(count, held, extra));
  EXPECT_EQ(count, cv::kMaxSamples);
  // 0 + 1 + ... + 19 = 190 over 20: 9; the refused colour is nowhere.
  EXPECT_EQ(extra.red, 9);
  EXPECT_EQ(extra.green, 100);
  EXPECT_EQ(extra.blue, 200);
  // A corrupted count is taken as the nearest end of 0..20.
  int16_t negative = -7;
  cv::SamplePixel s = Pixel(5, 6, 7);
  EXPECT_TRUE(cv::AddSampleAndAverage(negative, held, s));
  EXPECT_EQ(negative, 1);
  int16_t huge = 500;
  EXPECT_FALSE(cv::AddSampleAndAverage(huge, held, s));
  EXPECT_EQ(huge, cv::kMaxSamples);
}

}  // namespace
