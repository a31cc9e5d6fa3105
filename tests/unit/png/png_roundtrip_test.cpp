// Encoding: round trips through our decoder at awkward sizes, and the atomic
// file writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/unit/png/png_test_util.h"

using pngtest::Bytes;

namespace {

// Three kinds of pixel data for the compressor: random bytes, slow gradients, and flat colour with
// rare random bytes.
enum class Content { kNoise, kSmooth, kFlatWithSpecks };

cv::Image MakeImage(int32_t width, int32_t height, Content content, uint64_t seed) {
  cv::Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  // The same seed gives the same image, so a failing size can be run again unchanged.
  pngtest::Lcg rng(seed);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // Turns a byte index into pixel coordinates: with width 3, byte 17 belongs to pixel 4, which
    // is x = 1, y = 1.
    const size_t x = (i / 4) % size_t(width), y = (i / 4) / size_t(width);
    switch (content) {
      case Content::kNoise: image.pixels[i] = rng.Byte(); break;
      // Each channel climbs at its own rate, from half a step to two steps per pixel, and wraps
      // past 255.
      case Content::kSmooth: image.pixels[i] = uint8_t((x * (i % 4 + 1) + y * 3) / 2); break;
      // About 4 bytes in 256 get a random value; the others hold their channel's constant 0, 60,
      // 120 or 180.
      case Content::kFlatWithSpecks: image.pixels[i] = rng.Byte() < 4 ? rng.Byte() : uint8_t(i % 4 * 60); break;
    }
  }
  return image;
}

struct Size {
  int32_t width, height;
};

// Single pixels, rows and columns test filters without a left or upper neighbour, and the odd
// widths keep rows off round byte counts.
const Size kSizes[] = {{1, 1}, {1, 37}, {37, 1}, {2, 2}, {3, 5}, {17, 13}, {255, 1}, {1, 255}, {301, 7}, {640, 97}};

class EncodeRoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(EncodeRoundTrip, DecodesToTheSamePixels) {
  const Size s = GetParam();
  for (Content content : {Content::kNoise, Content::kSmooth, Content::kFlatWithSpecks}) {
    const cv::Image image = MakeImage(s.width, s.height, content, uint64_t(s.width * 1000 + s.height));
    const Bytes file = cv::EncodePng(image);
    ASSERT_FALSE(file.empty());
    // An 8-bit RGBA header: bytes 24 and 25 are the bit depth and colour type.
    EXPECT_EQ(file[24], 8);
    EXPECT_EQ(file[25], 6);
    cv::Image back;
    std::string error;
    ASSERT_TRUE(cv::DecodePng(file, back, error)) << error;
    EXPECT_EQ(back.width, s.width);
    EXPECT_EQ(back.height, s.height);
    // The encoder is lossless, so the bytes must match exactly, alpha included.
    EXPECT_EQ(back.pixels, image.pixels) << "content " << int(content);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncodeRoundTrip, ::testing::ValuesIn(kSizes), [](const auto& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

TEST(Encode, CompressesSmoothImagesAndBarelyGrowsNoise) {
  const cv::Image smooth = MakeImage(640, 480, Content::kSmooth, 1);
  // The image has 1,228,800 bytes, so the file must stay below 24,576.
  EXPECT_LT(cv::EncodePng(smooth).size(), smooth.pixels.size() / 50);
  const cv::Image noise = MakeImage(640, 480, Content::kNoise, 2);
  // Random bytes cannot be squeezed, so this bounds the overhead instead: at most 1%, or 12,288
  // bytes, including headers and checksums.
  EXPECT_LT(cv::EncodePng(noise).size(), noise.pixels.size() + noise.pixels.size() / 100);
}

TEST(Encode, RefusesImagesWhosePixelsDoNotMatchTheirSize) {
  cv::Image image = MakeImage(4, 4, Content::kNoise, 3);
  // Leaves 63 bytes where 4 x 4 pixels need 64. The encoder reports such a mismatch by returning
  // an empty file.
  image.pixels.pop_back();
  EXPECT_TRUE(cv::EncodePng(image).empty());
  cv::Image empty;
  EXPECT_TRUE(cv::EncodePng(empty).empty());
}

// A fresh directory under the system temp folder, removed afterwards.
class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and a random number keep the directories of tests running at the same time
    // apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvaline_png_" + std::string(info->name()) + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    std::filesystem::remove_all(dir_, ec);
  }
  // Lists the top level only. The iteration order is unspecified, so the callers compare against a
  // single expected name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }
  std::filesystem::path dir_;
};

TEST_F(PngFiles, WriteThenReadAndReplace) {
  const std::string path = (dir_ / "out.png").string();
  const cv::Image first = MakeImage(33, 21, Content::kSmooth, 4);
  // Differs from the first image in size and content, so reading back stale data would fail the
  // checks below.
  const cv::Image second = MakeImage(7, 3, Content::kNoise, 5);
  std::string error;
  ASSERT_TRUE(cv::WritePng(path, first, error)) << error;
  ASSERT_TRUE(cv::WritePng(path, second, error)) << error;  // replaces the existing file
  EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});  // no temporary file left
  cv::Image back;
  ASSERT_TRUE(cv::ReadPng(path, back, error)) << error;
  EXPECT_EQ(back.width, 7);
  EXPECT_EQ(back.pixels, second.pixels);
}

TEST_F(PngFiles, FailedWritesLeaveNothingBehind) {
  std::string error;
  const cv::Image image = MakeImage(5, 5, Content::kNoise, 6);
  // The parent directory does not exist, so no file can be created there.
  EXPECT_FALSE(cv::WritePng((dir_ / "missing" / "out.png").string(), image, error));
  EXPECT_FALSE(error.empty());
  // The target is a directory: the temporary file is written, the rename fails.
  std::filesystem::create_directories(dir_ / "taken.png" / "inside");
  // Cleared so that the next check sees a message from this write and not the previous one.
  error.clear();
  EXPECT_FALSE(cv::WritePng((dir_ / "taken.png").string(), image, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Names(), std::vector<std::string>{"taken.png"});
  cv::Image bad = image;
  // Three bytes instead of 100: the image is refused, and no file may appear for it.
  bad.pixels.resize(3);
  EXPECT_FALSE(cv::WritePng((dir_ / "bad.png").string(), bad, error));
  EXPECT_EQ(Names(), std::vector<std::string>{"taken.png"});
}

TEST_F(PngFiles, ReadReportsMissingAndForeignFiles) {
  cv::Image image;
  std::string error;
  EXPECT_FALSE(cv::ReadPng((dir_ / "none.png").string(), image, error));
  // Searching backwards from position 0 tests for a prefix, which leaves the rest of the message
  // open.
  EXPECT_EQ(error.rfind("cannot open the file", 0), 0u) << error;
  const std::string text = (dir_ / "text.png").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before ReadPng
  // opens the file.
  std::ofstream(text) << "hello";
  EXPECT_FALSE(cv::ReadPng(text, image, error));
  EXPECT_EQ(error, "not a PNG file");
}

}  // namespace
