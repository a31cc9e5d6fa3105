/*
 * Gives a dialog test its own X display and its own copied Wine prefix, runs the test host there,
 * and picks values out of the text the host printed. The constructor copies the prefix before it
 * starts the display, and a failure of either leaves its message in `error_`. Setup and Host look
 * at that message first and return a default Report without running anything, so a test has to
 * check error() before it reads a report. The functions after the class methods work on report
 * text and bytes alone and share no state with a session.
 */
#include "tests/windows/gui_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace winetest {
namespace {

constexpr int kXvfbStartSeconds = 20;

// Starts Xvfb on a display it picks itself; returns its pid (display in
// `display`), or -1.
int StartXvfb(std::string& display, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Xvfb is told to write its display number to descriptor 3, so the pipe's write end must land
    // there. If pipe() gave {3, 4}, dup2 has already replaced the read end at 3, and closing 3 now
    // would cut off the answer; hence the two tests.
    dup2(fds[1], 3);
    if (fds[0] != 3) close(fds[0]);
    if (fds[1] != 3) close(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
    // _exit, not exit: the forked child must not flush the test's stdio buffers or run its exit
    // handlers.
    _exit(127);
  }
  // With the parent's copy of the write end closed, read() returns 0 as soon as Xvfb dies or could
  // not be executed, instead of waiting out the time limit.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    error = "fork failed";
    return -1;
  }
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  // The limit applies to each wait for a byte, not to the whole number. "99" and a newline give
  // display ":99".
  while (poll(&p, 1, kXvfbStartSeconds * 1000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    error = "Xvfb did not start";
    return -1;
  }
  display = ":" + number;
  return pid;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  // Closes the quoted string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

GuiSession::GuiSession(const std::string& name) {
  output_ = FreshFolder("dialog/" + name);
  folder_ = output_ + "/host";
  std::filesystem::create_directories(folder_);
  prefix_ = std::string(CORVALINE_NATIVE_BUILD) + "/wine/gui/" + name;
  // `cp -a` would put its copy inside a prefix folder left by an earlier run, so the target must
  // be gone while its parent exists.
  std::filesystem::remove_all(prefix_);
  std::filesystem::create_directories(std::filesystem::path(prefix_).parent_path());
  const std::string copy = "cp -a " + Quote(CORVALINE_WINE_PREFIX) + " " + Quote(prefix_);
  if (std::system(copy.c_str()) != 0) {
    error_ = "cannot copy the Wine prefix";
    return;
  }
  xvfb_ = StartXvfb(display_, error_);
}

GuiSession::~GuiSession() {
  if (!prefix_.empty() && std::filesystem::exists(prefix_)) {
    // The server must stop before the prefix is deleted, as its processes use those files.
    // `timeout` ends a stuck call after 30 seconds and kills it 5 seconds later.
    const std::string stop = "WINEPREFIX=" + Quote(prefix_) + " timeout -k 5 30 wineserver -k >/dev/null 2>&1";
    std::system(stop.c_str());
  }
  // `xvfb_` is -1 when no display was started, and kill(-1) would signal every process the user
  // may signal.
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(prefix_, ignored);
}

namespace {

std::vector<std::string> HostCommand(const std::string& prefix, const std::string& display,
                                     const std::string& pluginPath, const std::string& folder) {
  return {"env",
          "WINEPREFIX=" + prefix,
          "DISPLAY=" + display,
          "WINEDEBUG=-all,err+module",
          "WINEDLLOVERRIDES=mscoree,mshtml=",
          "wine",
          HostPath(),
          pluginPath,
          "--folder",
          folder};
}

}  // namespace

Report GuiSession::Host(const std::string& pluginPath, const std::vector<std::string>& args, int timeoutSeconds) {
  if (!error_.empty()) return Report{};
  std::vector<std::string> command = HostCommand(prefix_, display_, pluginPath, folder_);
  command.insert(command.end(), args.begin(), args.end());
  return RunNative(command, timeoutSeconds);
}

Report GuiSession::Setup(const PluginName& plugin, const std::vector<std::string>& args, const std::string& steps,
                         int timeoutSeconds) {
  if (!error_.empty()) return Report{};
  std::vector<std::string> command = HostCommand(prefix_, display_, PluginPath(plugin), folder_);
  // Options of the host itself come before the action (a later --folder
  // replaces the session's).
  std::vector<std::string> actionArgs;
  // {"A", "--hide", "X", "B"} yields "--hide X setup A B". An option without a value after it
  // falls through to the action's arguments.
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--hide" || args[i] == "--folder") && i + 1 < args.size()) {
      command.push_back(args[i]);
      command.push_back(args[++i]);
    } else {
      actionArgs.push_back(args[i]);
    }
  }
  command.push_back("setup");
  command.insert(command.end(), actionArgs.begin(), actionArgs.end());
  if (!steps.empty()) {
    command.push_back("--steps");
    command.push_back(steps);
  }
  return RunNative(command, timeoutSeconds);
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // An odd last digit is dropped: "0A1F3" gives 0x0A, 0x1F. A pair such as "zz" makes std::stoi
  // throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

corvaline::CntrlRecord RecordOfBytes(const std::vector<uint8_t>& bytes) {
  return test_support::RecordFromBytes<corvaline::CntrlRecord>(bytes);
}

corvaline::CntrlRecord RecordOf(const std::string& hex) { return RecordOfBytes(HexBytes(hex)); }

corvaline::CntrlRecord FactoryRecord() { return test_support::FactoryRecord<corvaline::CntrlRecord>(); }

std::vector<std::string> MessageBoxes(const Report& report) { return report.All("messagebox"); }

std::vector<std::string> StepLines(const Report& report, const std::string& step) {
  std::istringstream lines(report.output);
  std::string line;
  std::vector<std::string> out;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("step: ", 0) == 0) {
      if (inside) break;
      // Compares only the start of the step's text, from offset 6 after "step: ", so "click" also
      // finds "step: click OK". The first matching step wins, because the loop ends at the step
      // line after it.
      inside = line.compare(6, step.size(), step) == 0;
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

Box BoxOf(const std::string& value) {
  Box b;
  // Reading stops at the first number that fails, and the fields from there on are 0: "10 20"
  // gives 10, 20, 0, 0.
  std::istringstream in(value);
  in >> b.left >> b.top >> b.width >> b.height;
  return b;
}

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << b.left << " " << b.top << " " << b.width << " " << b.height;
}

}  // namespace winetest
