// corvaline_gen: writes the synthetic demo pictures.
//
//   corvaline_gen demo OUTDIR [--width W --height H]
//   corvaline_gen clip OUTDIR [--width W --height H --frames N]
//       (fg.1001.png ... : the subject moving over the uneven backing, with
//        grain; bg.png the background scene; plate.png the clean plate;
//        default 1920 x 1080, 72 frames)
//
// Prints one line per file written; exits 0 on success, 1 when a file cannot
// be written, 2 on a usage error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "framework/frame.h"
#include "tools/footage/footage.h"
#include "tools/gen/demo_images.h"

namespace {

// Parses the command line, then either renders four still pictures and writes them one after
// another, or renders a numbered frame sequence on several threads and adds two stills. main
// checks each argument before it creates the output folder, so a usage error leaves the disk
// untouched. The clip's threads share one scene, an atomic frame counter and a failure flag, and
// the stills follow only when no frame has failed.
constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

// Returns the exit code so that callers can print and leave in one statement; a null message
// prints the usage text alone.
int Usage(const char* message) {
  if (message) std::fprintf(stderr, "corvaline_gen: %s\n", message);
  std::fprintf(stderr,
               "usage: corvaline_gen demo OUTDIR [--width W --height H]\n"
               "       corvaline_gen clip OUTDIR [--width W --height H --frames N]\n");
  return kExitUsage;
}

// A frame side given on the command line: digits only, 1 .. kMaxFrameSide.
bool ParseSide(const char* text, int32_t& side) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // Testing after each digit keeps a very long number from overflowing value. Leading zeros
    // pass: "0072" gives 72. The caller's side keeps its old value on failure.
    if (value > cv::kMaxFrameSide) return false;
  }
  if (value < 1) return false;
  side = int32_t(value);
  return true;
}

// The clip's frames, drawn on every processor, then its background and clean plate.
int WriteClip(const std::string& outDir, int32_t width, int32_t height, int32_t frames) {
  try {
    const cv::demo::ClipScene scene(width, height, frames);
    // Each fetch-and-increment gives a worker an index no other worker gets, so no frame is drawn
    // twice, though frames may finish out of order.
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex printing;
    auto work = [&]() {
      // Once a frame fails, the other workers finish the one they hold and take no more.
      for (int32_t i = next++; i < frames && !failed; i = next++) {
        // Numbering starts at 1001: index 0 becomes fg.1001.png and index 71 becomes fg.1072.png.
        const std::string path = outDir + "/fg." + std::to_string(1001 + i) + ".png";
        // Caught inside the worker, because an exception that leaves a thread's function ends the
        // whole program.
        try {
          footage::WriteImageFile(path, scene.FrameAt(i));
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> lock(printing);
          std::fprintf(stderr, "corvaline_gen: %s\n", e.what());
          failed = true;
        }
      }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the count is unknown; max still starts one worker.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) threads.emplace_back(work);
    // The workers use this function's locals by reference, so they must all end before failed is
    // read or the scene goes away.
    for (auto& t : threads) t.join();
    if (failed) return kExitWriteFailed;
    std::printf("wrote %s/fg.1001.png .. fg.%d.png (%d frames, %d x %d)\n", outDir.c_str(), 1000 + frames,
                int(frames), int(width), int(height));
    const cv::demo::DemoSet set = cv::demo::RenderDemo(width, height);
    footage::WriteImageFile(outDir + "/bg.png", set.background);
    footage::WriteImageFile(outDir + "/plate.png", set.cleanPlate);
    std::printf("wrote %s/bg.png and %s/plate.png\n", outDir.c_str(), outDir.c_str());
  } catch (const footage::Error& e) {
    std::fprintf(stderr, "corvaline_gen: %s\n", e.what());
    return kExitWriteFailed;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "corvaline_gen: out of memory for %d x %d frames\n", int(width), int(height));
    return kExitWriteFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  if (command != "demo" && command != "clip") return Usage("the commands are \"demo\" and \"clip\"");
  if (argc < 3) return Usage((command + " needs an output folder").c_str());
  const std::string outDir = argv[2];
  const bool clip = command == "clip";
  int32_t width = clip ? 1920 : cv::demo::kDefaultWidth;
  int32_t height = clip ? 1080 : cv::demo::kDefaultHeight;
  int32_t frames = 72;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    // With "demo", --frames falls through to null and is reported as unknown. A repeated option
    // overwrites the earlier value.
    int32_t* target = option == "--width"    ? &width
                      : option == "--height" ? &height
                      : option == "--frames" && clip ? &frames
                                                     : nullptr;
    if (!target) return Usage(("unknown option " + option).c_str());
    // The frame count passes through the same check as the sides, so it shares their range of 1 to
    // kMaxFrameSide.
    if (i + 1 >= argc || !ParseSide(argv[i + 1], *target))
      return Usage((option + " needs a whole number from 1 to " + std::to_string(cv::kMaxFrameSide)).c_str());
    ++i;
  }

  // The error_code form reports failure without throwing; a folder that already exists is no
  // error.
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "corvaline_gen: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
    return kExitWriteFailed;
  }
  if (clip) return WriteClip(outDir, width, height, frames);
  try {
    const cv::demo::DemoSet set = cv::demo::RenderDemo(width, height);
    for (const cv::demo::DemoFile& file : cv::demo::kDemoFiles) {
      const std::string path = (std::filesystem::path(outDir) / file.name).string();
      try {
        // file.image is a pointer to member that picks one picture out of the set, so the table
        // alone decides which files are written and in what order.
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
