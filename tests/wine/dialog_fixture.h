// A dialog test: its own GUI session, a plug-in's setup run through the test
// host with frames from PNG files written by the test (Corvaline's unless the
// test chooses another plug-in).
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

  // Runs the plug-in's setup with the session's foreground and background
  // files (written by WriteInputs, 320 x 240 unless written otherwise).
  Report Run(const std::string& steps, std::vector<std::string> args = {});
  void WriteInputs(int width, int height);
  std::string Path(const std::string& name) const { return session_->output() + "/" + name; }
  GuiSession& session() { return *session_; }
  // The plug-in whose setup Run drives.
  void UsePlugin(const PluginName& plugin) { plugin_ = &plugin; }

 private:
  const PluginName* plugin_ = &kPlugins[0];
  GuiSession* session_ = nullptr;
  bool inputs_ = false;
};

const PluginName& Corvaline();
const PluginName& Veltrane();
const PluginName& Tessamar();

}  // namespace winetest
