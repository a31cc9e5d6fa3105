/*
 * Runs programs through the shell under a time limit and turns what they print into a Report.
 * RunWine and RunNative only build the environment text and the argument list; both then go
 * through Run, which fills the exit code, the joined output and the multimap of "key: value"
 * lines. LedgerClean and the tests read that multimap through Get and All. The image helpers turn
 * footage errors into test failures, so callers need no handlers of their own.
 */
#include "tests/windows/wine_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace winetest {

const PluginName kPlugins[3] = {
    {"Corvaline", "corvaline", "orv", 2, 312},
    {"Veltrane", "veltrane", "vtr", 1, 136},
    {"Tessamar", "tessamar", "tmr", 2, 120},
};

std::string PluginPath(const PluginName& p) {
  return std::string(CORVALINE_WIN32_BUILD) + "/hosts/windows/" + p.folder + "/" + p.name + ".vfx";
}
std::string HostPath() { return std::string(CORVALINE_WIN32_BUILD) + "/host/corvaline_host.exe"; }

std::string Report::Get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? "<missing>" : it->second;
}

std::vector<std::string> Report::All(const std::string& key) const {
  std::vector<std::string> out;
  // A multimap keeps equal keys in the order of insertion, so the values come back as the program
  // printed them. Callers that pair two lists by index rely on this.
  auto range = values.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

::testing::AssertionResult LedgerClean(const Report& report) {
  const std::vector<std::string> verdicts = report.All("ledger");
  if (verdicts.empty()) return ::testing::AssertionFailure() << "no ledger in the report";
  const std::vector<std::string> commands = report.All("ledger-command");
  // A command that got no verdict has to fail the check too, even when each verdict that was
  // printed is "clean".
  if (commands.size() != verdicts.size())
    return ::testing::AssertionFailure() << commands.size() << " commands, " << verdicts.size() << " ledgers";
  for (const std::string& verdict : verdicts) {
    if (verdict == "clean") continue;
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "ledger: " << verdict;
    // The faults of the whole report are listed, not only those of the command whose verdict
    // failed.
    for (const std::string& fault : report.All("ledger-fault")) failure << "\n  " << fault;
    return failure;
  }
  return ::testing::AssertionSuccess();
}

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
  // escaped quote added and the word opened again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Report Run(const std::string& prefix, const std::vector<std::string>& args, int timeoutSeconds) {
  // Output goes through files, not a pipe: a Wine server started by the
  // program inherits its descriptors and would hold a pipe open long after
  // the program has ended.
  static int counter = 0;
  // The process id keeps test programs that run at the same time apart, the counter the runs
  // within one of them.
  const std::string base = std::filesystem::temp_directory_path().string() + "/corvaline-run-" +
                           std::to_string(getpid()) + "-" + std::to_string(counter++);
  // `prefix` goes in unquoted because it holds shell assignments. At the limit timeout sends TERM,
  // and KILL five seconds later if the program is still there.
  std::string command = prefix + "timeout -k 5 " + std::to_string(timeoutSeconds);
  for (const auto& a : args) command += " " + Quote(a);
  command += " </dev/null >" + Quote(base + ".out") + " 2>" + Quote(base + ".err");
  Report report;
  const int status = std::system(command.c_str());
  // -1 stands for a shell that did not exit normally, so it cannot be taken for a program's own
  // status.
  report.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  {
    std::ifstream out(base + ".out", std::ios::binary), err(base + ".err", std::ios::binary);
    report.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    // Joined before the parsing below, so "key: value" lines on standard error reach `values` as
    // well, after those of standard output.
    if (!errors.empty()) report.output += "\n[stderr]\n" + errors;
  }
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  std::istringstream lines(report.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Windows programs may end lines with CR LF; with the CR left on, a verdict would read
    // "clean\r" and not compare equal to "clean".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first ": " splits the line: "a: b: c" gives key "a" and value "b: c".
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) report.values.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return report;
}

}  // namespace

Report RunWine(const std::vector<std::string>& args, int timeoutSeconds, const std::string& extraEnv) {
  // `extraEnv` comes last, so a variable it repeats overrides the setting made here. It is pasted
  // as it is and must already be quoted for the shell.
  const std::string env = std::string("WINEPREFIX=") + Quote(CORVALINE_WINE_PREFIX) +
                          " WINEDEBUG=-all,err+module WINEDLLOVERRIDES='mscoree,mshtml=' " + extraEnv + " ";
  std::vector<std::string> all = {"wine"};
  all.insert(all.end(), args.begin(), args.end());
  return Run(env, all, timeoutSeconds);
}

Report RunNative(const std::vector<std::string>& args, int timeoutSeconds, const std::string& env) {
  return Run(env.empty() ? "" : env + " ", args, timeoutSeconds);
}

std::string FreshFolder(const std::string& name) {
  const std::string path = std::string(CORVALINE_TEST_OUTPUT) + "/" + name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

cv::Image RandomImage(int width, int height, unsigned seed) {
  cv::Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  // The added 1 gives seed 0 a start of 1; a xorshift state of 0 would stay 0 and fill the image
  // with zeros.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : image.pixels) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x >> 7);
  }
  return image;
}

void WriteImage(const std::string& path, const cv::Image& image) {
  try {
    footage::WriteImageFile(path, image);
  } catch (const footage::Error& e) {
    // FAIL returns from this helper only; the calling test goes on unless it checks for the
    // failure.
    FAIL() << e.what();
  }
}

cv::Image ReadImage(const std::string& path) {
  try {
    return footage::ReadImageFile(path);
  } catch (const footage::Error& e) {
    // FAIL cannot be used in a function that returns a value, so the failure is recorded and the
    // caller gets an empty image.
    ADD_FAILURE() << e.what();
    return cv::Image();
  }
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace winetest
