// Benchmark registry: each pipeline registers the cases it wants measured; the
// one bench program times them all at 1920 x 1080 on 1 thread and on all
// threads and prints one table.
#pragma once

#include <functional>
#include <string>

namespace bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// `setUp` runs once and returns the frame routine; the routine renders one
// whole frame with the given zone count.
using FrameRoutine = std::function<void(int zoneCount)>;
using SetUp = std::function<FrameRoutine()>;

struct Registration {
  Registration(const std::string& pipeline, const std::string& variant, SetUp setUp);
};

}  // namespace bench
