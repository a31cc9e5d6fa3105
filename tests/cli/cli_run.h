// Running the corvaline program as a user would, for the command-line tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// Runs corvaline with `args`; `stdoutTo` replaces the captured standard output
// (e.g. "/dev/full") and `shellPrefix` runs before it in the same shell (e.g. a ulimit).
inline CliRun Cli(const std::vector<std::string>& args, const std::string& stdoutTo = "",
           const std::string& shellPrefix = "") {
  // Tests run as parallel processes: each keeps its own output files.
  const std::string base = std::string(CORVALINE_TEST_OUTPUT) + "/run-" + std::to_string(getpid());
  std::string command = shellPrefix + CORVALINE_CLI;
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

inline std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

}  // namespace clitest
