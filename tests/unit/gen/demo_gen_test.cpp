// The demo pictures: deterministic, and shot the way the plug-ins expect.
#include <gtest/gtest.h>

#include "framework/backing.h"
#include "framework/numeric.h"
#include "framework/image.h"
#include "tools/gen/demo_images.h"

namespace {

constexpr int32_t kWidth = 240;  // a third of the default size keeps the test quick
constexpr int32_t kHeight = 162;

// Mean of one channel over a square patch (top-down coordinates).
double PatchMean(const cv::Image& image, int32_t left, int32_t top, int32_t size, int channel) {
  double sum = 0;
  for (int32_t y = top; y < top + size; ++y)
    for (int32_t x = left; x < left + size; ++x)
      sum += image.pixels[(size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)) * 4 + size_t(channel)];
  return sum / (size * size);
}

const uint8_t* Pixel(const cv::Image& image, int32_t x, int32_t top) {
  return &image.pixels[(size_t(image.height - 1 - top) * size_t(image.width) + size_t(x)) * 4];
}

class DemoImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_ = new cv::demo::DemoSet(cv::demo::RenderDemo(kWidth, kHeight)); }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }
  static cv::demo::DemoSet* set_;
};
cv::demo::DemoSet* DemoImages::set_ = nullptr;

TEST_F(DemoImages, SameCallGivesSameBytes) {
  const cv::demo::DemoSet again = cv::demo::RenderDemo(kWidth, kHeight);
  for (const cv::demo::DemoFile& file : cv::demo::kDemoFiles) {
    const cv::Image& a = (*set_).*file.image;
    const cv::Image& b = again.*file.image;
    ASSERT_EQ(a.width, kWidth) << file.name;
    ASSERT_EQ(a.height, kHeight) << file.name;
    EXPECT_EQ(a.pixels, b.pixels) << file.name;
  }
}

TEST_F(DemoImages, BackingIsBlueWithGrainAndTheSubjectIsNot) {
  const cv::Image& fg = set_->foreground;
  // Away from the subject: the backing colour, give or take light and grain.
  for (const auto& corner : {std::pair<int32_t, int32_t>{2, 2}, {kWidth - 3, 2}, {2, kHeight - 3}, {kWidth - 3, kHeight - 3}}) {
    const uint8_t* p = Pixel(fg, corner.first, corner.second);
    EXPECT_EQ(cv::ScreenColorFor(p[2], p[1], p[0]), 2);
    EXPECT_NEAR(p[2], cv::demo::kBackingRed, 16);
    EXPECT_NEAR(p[1], cv::demo::kBackingGreen, 16);
    EXPECT_NEAR(p[0], cv::demo::kBackingBlue, 24);
  }
  EXPECT_NEAR(PatchMean(fg, 4, 60, 16, 0), cv::demo::kBackingBlue, 10);
  // Grain: neighbouring backing pixels differ.
  int differing = 0;
  for (int32_t x = 4; x < 36; ++x) differing += Pixel(fg, x, 60)[0] != Pixel(fg, x + 1, 60)[0];
  EXPECT_GT(differing, 16);
  // The vase, in the middle of the lower half, is not blue.
  const uint8_t* vase = Pixel(fg, kWidth / 2, kHeight * 110 / 162);
  EXPECT_NE(cv::ScreenColorFor(vase[2], vase[1], vase[0]), 2);
}

TEST_F(DemoImages, CleanPlateMatchesTheUnevenBacking) {
  const cv::Image& uneven = set_->unevenForeground;
  const cv::Image& plate = set_->cleanPlate;
  // Same backing where the subject is not, though with its own grain.
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(PatchMean(uneven, 4, 4, 16, channel), PatchMean(plate, 4, 4, 16, channel), 2.0);
    EXPECT_NEAR(PatchMean(uneven, kWidth - 20, kHeight / 2, 16, channel),
                PatchMean(plate, kWidth - 20, kHeight / 2, 16, channel), 2.0);
  }
  EXPECT_NE(uneven.pixels, plate.pixels);
  // Uneven: the corners are darker than the middle, unlike the even backing.
  const double middle = PatchMean(plate, kWidth / 2 - 8, kHeight / 2 - 8, 16, 0);
  EXPECT_LT(PatchMean(plate, 0, 0, 16, 0), middle * 0.8);
  EXPECT_GT(PatchMean(set_->foreground, 0, 0, 16, 0), PatchMean(set_->foreground, 0, kHeight / 2, 16, 0) * 0.9);
  // The clean plate is backing everywhere.
  for (int32_t y = 0; y < kHeight; y += 7)
    for (int32_t x = 0; x < kWidth; x += 7) {
      const uint8_t* p = Pixel(plate, x, y);
      ASSERT_EQ(cv::ScreenColorFor(p[2], p[1], p[0]), 2) << x << "," << y;
    }
}

TEST(DemoImageSizes, TinyFramesRenderWithoutFault) {
  for (const auto& size : {std::pair<int32_t, int32_t>{1, 1}, {3, 1}, {1, 5}, {16, 9}}) {
    const cv::demo::DemoSet set = cv::demo::RenderDemo(size.first, size.second);
    EXPECT_EQ(set.background.pixels.size(), size_t(size.first) * size_t(size.second) * 4);
    EXPECT_EQ(set.cleanPlate.width, size.first);
  }
}

}  // namespace
