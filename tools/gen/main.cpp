// corvaline_gen: writes the synthetic demo pictures.
//
//   corvaline_gen demo OUTDIR [--width W --height H]
//
// Prints one line per file written; exits 0 on success, 1 when a file cannot
// be written, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "framework/core/frame.h"
#include "tools/footage/footage.h"
#include "tools/gen/demo_images.h"

namespace {

constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const char* message) {
  if (message) std::fprintf(stderr, "corvaline_gen: %s\n", message);
  std::fprintf(stderr, "usage: corvaline_gen demo OUTDIR [--width W --height H]\n");
  return kExitUsage;
}

// A frame side given on the command line: digits only, 1 .. kMaxFrameSide.
bool ParseSide(const char* text, int32_t& side) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > cv::kMaxFrameSide) return false;
  }
  if (value < 1) return false;
  side = int32_t(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  if (std::string(argv[1]) != "demo") return Usage("the only command is \"demo\"");
  if (argc < 3) return Usage("demo needs an output folder");
  const std::string outDir = argv[2];
  int32_t width = cv::demo::kDefaultWidth;
  int32_t height = cv::demo::kDefaultHeight;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    int32_t* target = option == "--width" ? &width : option == "--height" ? &height : nullptr;
    if (!target) return Usage(("unknown option " + option).c_str());
    if (i + 1 >= argc || !ParseSide(argv[i + 1], *target))
      return Usage((option + " needs a whole number from 1 to " + std::to_string(cv::kMaxFrameSide)).c_str());
    ++i;
  }

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "corvaline_gen: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
    return kExitWriteFailed;
  }
  try {
    const cv::demo::DemoSet set = cv::demo::RenderDemo(width, height);
    for (const cv::demo::DemoFile& file : cv::demo::kDemoFiles) {
      const std::string path = (std::filesystem::path(outDir) / file.name).string();
      try {
        footage::WriteImageFile(path, set.*file.image);
      } catch (const footage::Error& e) {
        std::fprintf(stderr, "corvaline_gen: %s\n", e.what());
        return kExitWriteFailed;
      }
      std::printf("wrote %s (%d x %d)\n", path.c_str(), int(width), int(height));
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "corvaline_gen: out of memory for %d x %d pictures\n", int(width), int(height));
    return kExitWriteFailed;
  }
  return 0;
}
