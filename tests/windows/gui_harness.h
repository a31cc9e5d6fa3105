// GUI sessions for the dialog tests: each test gets a private Xvfb display
// and a private copy of the tests' Wine prefix (dialogs of tests that share
// either see each other's windows), and runs the test host's "setup" action
// in it. The session ends with wineserver -k on its prefix and the display
// stopped, whatever the test did.
#pragma once

#include <string>
#include <vector>

#include "effects/corvaline/record.h"
#include "tests/support/records.h"
#include "tests/windows/wine_harness.h"

namespace winetest {

class GuiSession {
 public:
  explicit GuiSession(const std::string& name);
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  // Empty when the display and the prefix stand, else what went wrong.
  const std::string& error() const { return error_; }
  // The host folder of this session (callback.dll, the preference file).
  const std::string& folder() const { return folder_; }
  // The test output folder of this session (screenshots, files).
  const std::string& output() const { return output_; }

  // Runs corvaline_host PLUGIN --folder folder() setup ARGS... with STEPS
  // ("--hide NAME" and "--folder DIR" in ARGS go to the host, before the action).
  Report Setup(const PluginName& plugin, const std::vector<std::string>& args, const std::string& steps,
               int timeoutSeconds = 150);
  // Runs corvaline_host PLUGIN_PATH --folder folder() ARGS... (an action and its arguments).
  Report Host(const std::string& pluginPath, const std::vector<std::string>& args, int timeoutSeconds = 60);

 private:
  std::string error_;
  std::string folder_;
  std::string output_;
  std::string prefix_;
  std::string display_;
  int xvfb_ = -1;
};

// The record in a "record: HEX" value.
std::vector<uint8_t> HexBytes(const std::string& hex);
corvaline::CntrlRecord RecordOf(const std::string& hex);
corvaline::CntrlRecord RecordOfBytes(const std::vector<uint8_t>& bytes);
// The factory record as the setup command creates it (zero-filled block).
corvaline::CntrlRecord FactoryRecord();
using test_support::BytesOf;

// The messagebox lines of a report, in order.
std::vector<std::string> MessageBoxes(const Report& report);

// The report's lines between the "step: " line that starts with `step` and
// the next step (the step's own results).
std::vector<std::string> StepLines(const Report& report, const std::string& step);

// "L T W H" of a rect value.
struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Box& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
};
Box BoxOf(const std::string& value);
std::ostream& operator<<(std::ostream& os, const Box& b);

}  // namespace winetest
