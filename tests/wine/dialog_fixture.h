// A dialog test: its own GUI session, Corvaline's setup run through the test
// host with frames from PNG files written by the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/gui_harness.h"

namespace winetest {

// A blue-backing shot: backing (40, 80, 200) with a skin-coloured square and
// a red bar in front of it; `shift` moves the subject right.
cv::Image BlueScreenShot(int width, int height, int shift = 0);
cv::Image SolidImage(int width, int height, int red, int green, int blue);

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs Corvaline's setup with the session's foreground and background
  // files (written by WriteInputs, 320 x 240 unless written otherwise).
  Report Run(const std::string& steps, std::vector<std::string> args = {});
  void WriteInputs(int width, int height);
  std::string Path(const std::string& name) const { return session_->output() + "/" + name; }
  GuiSession& session() { return *session_; }

 private:
  GuiSession* session_ = nullptr;
  bool inputs_ = false;
};

const PluginName& Corvaline();

}  // namespace winetest
