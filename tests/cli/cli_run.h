// Running the corvaline program as a user would, for the command-line tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/image.h"
#include "tools/footage/footage.h"

namespace clitest {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `program` with `args` through the shell, capturing its outputs;
// `stdoutTo` replaces the captured standard output (e.g. "/dev/full") and
// `shellPrefix` runs before it in the same shell (e.g. a ulimit).
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdoutTo = "", const std::string& shellPrefix = "") {
  // Tests run as parallel processes: each keeps its own output files.
  const std::string base = std::string(CORVALINE_TEST_OUTPUT) + "/run-" + std::to_string(getpid());
  std::string command = shellPrefix + Quote(program);
  for (const auto& a : args) command += " " + Quote(a);
  command += " >" + (stdoutTo.empty() ? base + ".out" : stdoutTo) + " 2>" + base + ".err";
  const int status = std::system(command.c_str());
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base + ".out"), slurp(base + ".err")};
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return run;
}

// Runs corvaline with `args` (see RunProgram).
inline CliRun Cli(const std::vector<std::string>& args, const std::string& stdoutTo = "",
                  const std::string& shellPrefix = "") {
  return RunProgram(CORVALINE_CLI, args, stdoutTo, shellPrefix);
}

inline std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// A fresh folder per test for its files.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::string(CORVALINE_TEST_OUTPUT) + "/" + info->test_suite_name() + "." + info->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void WritePng(const std::string& name, int w, int h, uint8_t fill) {
    footage::WriteImageFile(Path(name), cv::Image(w, h, fill));
  }
  std::string dir;
};

}  // namespace clitest
