// The command line on argument vectors the fuzzer writes: the input's bytes
// split at NUL into at most 24 arguments after "corvaline". Every run starts
// in a private folder holding small fixtures (fg.png and bg.png, 4 x 3
// pictures; c.orv, v.vtr and t.tmr, factory records); arguments naming anything outside it (a '/' in the text)
// are dropped, and whatever a run wrote is removed before the next.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/footage/footage.h"
#include "tools/corvaline/cli.h"

namespace {

constexpr size_t kMaxArguments = 24;
std::string gFolder;

cv::Image Picture(uint32_t seed) {
  cv::Image image;
  image.width = 4;
  image.height = 3;
  image.pixels.resize(cv::FrameBytes(4, 3));
  for (auto& p : image.pixels) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<uint8_t>(seed >> 16);
  }
  return image;
}

// Puts every fixture back as it was and removes anything else.
void ResetFolder() {
  DIR* dir = opendir(".");
  FUZZ_CHECK(dir);
  std::vector<std::string> strays;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") strays.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : strays)
    if (unlink(name.c_str()) != 0) rmdir(name.c_str());
  footage::WriteImageFile("fg.png", Picture(1));
  footage::WriteImageFile("bg.png", Picture(2));
  cli::WriteRecordFile("c.orv", cli::FactoryRecord(cli::KindNamed("corvaline")));
  cli::WriteRecordFile("v.vtr", cli::FactoryRecord(cli::KindNamed("veltrane")));
  cli::WriteRecordFile("t.tmr", cli::FactoryRecord(cli::KindNamed("tessamar")));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFolder = fuzz::ScratchFolder("cli");
  if (chdir(gFolder.c_str()) != 0) std::abort();
  std::atexit([] {
    if (chdir(gFolder.c_str()) == 0) {
      DIR* dir = opendir(".");
      std::vector<std::string> names;
      while (dirent* entry = dir ? readdir(dir) : nullptr) names.push_back(entry->d_name);
      if (dir) closedir(dir);
      for (const std::string& name : names)
        if (name != "." && name != "..") unlink(name.c_str());
    }
    rmdir(gFolder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_CHECK(chdir(gFolder.c_str()) == 0);
  ResetFolder();
  std::vector<std::string> arguments = {"corvaline"};
  std::string current;
  for (size_t i = 0; i <= size && arguments.size() <= kMaxArguments; ++i) {
    if (i == size || data[i] == '\0') {
      if (current.find('/') == std::string::npos) arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // `setup` serves a web page until it is told to stop: not a command that ends by itself.
  if (arguments.size() > 1 && arguments[1] == "setup") return 0;
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int status = cli::RunCli(static_cast<int>(arguments.size()), argv.data());
  FUZZ_CHECK(status == 0 || status == 1 || status == 2);
  return 0;
}
