// Running the 32-bit test host under Wine from native tests, and reading its
// "key: value" report.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "framework/image.h"
#include "tools/footage/footage.h"

namespace winetest {

struct PluginName {
  const char* name;     // "Corvaline"
  const char* folder;   // build folder under hosts/windows: "corvaline"
  const char* ext;      // record file extension: "orv"
  int sourceCount;
  unsigned recordSize;
};
extern const PluginName kPlugins[3];

std::string PluginPath(const PluginName& p);  // native path of the .vfx
std::string HostPath();

struct Report {
  int exitCode = -1;
  std::string output;                                  // standard output
  std::multimap<std::string, std::string> values;      // "key: value" lines
  std::string Get(const std::string& key) const;       // first value, or "<missing>"
  std::vector<std::string> All(const std::string& key) const;
};

// Runs a Windows program under the tests' Wine prefix with `args` (native
// paths are given as they are: Wine maps / to Z:\). Time-limited. `env`
// ("NAME=value ...", shell-quoted) is added to the program's environment.
Report RunWine(const std::vector<std::string>& args, int timeoutSeconds = 60, const std::string& env = "");

// The test host's handle ledger (tools/testhost/handle_ledger.h): every
// command the report covers ended "ledger: clean"; otherwise the faults.
::testing::AssertionResult LedgerClean(const Report& report);

// Runs a native program, capturing standard output and the exit code.
Report RunNative(const std::vector<std::string>& args, int timeoutSeconds = 120, const std::string& env = "");

// A fresh empty folder under the test output folder.
std::string FreshFolder(const std::string& name);

// Deterministic random image: every byte from a fixed-seed generator.
cv::Image RandomImage(int width, int height, unsigned seed);
void WriteImage(const std::string& path, const cv::Image& image);
cv::Image ReadImage(const std::string& path);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace winetest

namespace winetest {
inline void PrintTo(const PluginName& p, std::ostream* os) { *os << p.name; }
}  // namespace winetest
