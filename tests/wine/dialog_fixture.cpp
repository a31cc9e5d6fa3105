/*
 * Gives each dialog test its own GuiSession and input pictures, drawn here pixel by pixel. SetUp
 * opens the session under the test's name, Run writes the pictures if the test has not, and
 * TearDown ends the session.
 */
#include "tests/wine/dialog_fixture.h"

namespace winetest {
namespace {

void SetPixel(cv::Image& image, int x, int y, int red, int green, int blue) {
  // Rows lie bottom-up and pixels are blue, green, red, alpha: in a picture 240 high, y = 0 is
  // memory row 239.
  uint8_t* p = image.pixels.data() + (size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)) * 4;
  p[0] = uint8_t(blue), p[1] = uint8_t(green), p[2] = uint8_t(red), p[3] = 255;
}

}  // namespace

const PluginName& Corvaline() { return kPlugins[0]; }
const PluginName& Veltrane() { return kPlugins[1]; }
const PluginName& Tessamar() { return kPlugins[2]; }

cv::Image SolidImage(int width, int height, int red, int green, int blue) {
  cv::Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) SetPixel(image, x, y, red, green, blue);
  return image;
}

cv::Image BlueScreenShot(int width, int height, int shift) {
  cv::Image image = SolidImage(width, height, 40, 80, 200);
  // At 320 x 240 without a shift the square covers columns 80 to 159 and rows 60 to 119, the bar
  // columns 64 to 191 and rows 120 to 209.
  for (int y = height / 4; y < height / 2; ++y)
    for (int x = width / 4 + shift; x < width / 2 + shift && x < width; ++x) SetPixel(image, x, y, 230, 180, 140);
  for (int y = height / 2; y < height * 7 / 8; ++y)
    for (int x = width / 5 + shift; x < width * 3 / 5 + shift && x < width; ++x) SetPixel(image, x, y, 170, 40, 50);
  return image;
}

void DialogTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  session_ = new GuiSession(name);
  ASSERT_EQ(session_->error(), "");
}

void DialogTest::TearDown() {
  delete session_;
  session_ = nullptr;
}

void DialogTest::WriteInputs(int width, int height) {
  WriteImage(Path("fg.png"), BlueScreenShot(width, height));
  WriteImage(Path("bg.png"), SolidImage(width, height, 60, 150, 60));
  inputs_ = true;
}

Report DialogTest::Run(const std::string& steps, std::vector<std::string> args) {
  // A test that wants another size calls WriteInputs first; the flag keeps its files from being
  // replaced here.
  if (!inputs_) WriteInputs(320, 240);
  std::vector<std::string> all = {"--fg", Path("fg.png"), "--bg", Path("bg.png")};
  all.insert(all.end(), args.begin(), args.end());
  Report r = session_->Setup(*plugin_, all, steps);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r;
}

}  // namespace winetest
