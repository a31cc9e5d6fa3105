// Benchmark registry: each pipeline registers the cases it wants measured; the
// one bench program times them all at 1920 x 1080 on 1 thread and on all
// threads and prints one table. Cases of the zone pipelines are measured once
// per kernel (scalar reference and every vector kernel the CPU runs).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/cpu_features.h"

namespace bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// `setUp` runs once and returns the frame routine; the routine renders one
// whole frame with the given zone count.
using FrameRoutine = std::function<void(int zoneCount)>;
using SetUp = std::function<FrameRoutine()>;
using KernelSetUp = std::function<FrameRoutine(cv::Kernel kernel)>;

struct Registration {
  Registration(const std::string& pipeline, const std::string& variant, SetUp setUp);
};
struct KernelRegistration {
  KernelRegistration(const std::string& pipeline, const std::string& variant, KernelSetUp setUp);
};

// The variant name of the copy through frames that do not fit in the caches:
// the bench divides the bytes per second it moves among each pipeline's
// bytes per pixel to give the pipeline's memory-bound frame rate.
inline constexpr const char* kStreamingCopyVariant = "streaming copy, 256 MiB ring (memory)";

// The input frames of a case, kept so that `--write-frames` can hand the very
// same frames to the peer programs (bench/peers.sh). Raw BGRA, 1920 x 1080.
void ShareFrame(const std::string& name, const std::vector<uint8_t>& frame);

}  // namespace bench
