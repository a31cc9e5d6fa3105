// The yardsticks: a plain zone-parallel copy of one frame into another (served
// from the caches once warm), the same copy through a ring of frames far larger
// than the caches with stores that bypass them (the memory bandwidth a
// pipeline's frames must cross), and the zone driver alone (three passes of
// rows that do nothing, as many passes as Veltrane's render), all through the
// same driver as the pipelines.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "framework/frame.h"
#include "framework/zones.h"

namespace {

struct CopyJob {
  const uint8_t* source;
  uint8_t* destination;
  int32_t width;
};

void CopyRow(const void* job, int32_t row) {
  const auto& j = *static_cast<const CopyJob*>(job);
  const size_t offset = cv::RowOffset(j.width, row);
  std::memcpy(j.destination + offset, j.source + offset, size_t(j.width) * cv::kBytesPerPixel);
}

// The copy at the memory's own pace: a row copied with non-temporal stores,
// which write the destination without first reading it into the caches. A
// plain store reads every destination line before it writes it, so a copy of
// plain stores moves 12 bytes a pixel for the 8 it counts, and would put the
// bound a third below what the memory does.
void StreamRow(const void* job, int32_t row) {
  const auto& j = *static_cast<const CopyJob*>(job);
  const size_t offset = cv::RowOffset(j.width, row);
  const size_t bytes = size_t(j.width) * cv::kBytesPerPixel;
  const uint8_t* from = j.source + offset;
  uint8_t* to = j.destination + offset;
#if defined(__SSE2__)
  constexpr size_t kVector = 16;
  size_t head = (kVector - reinterpret_cast<uintptr_t>(to) % kVector) % kVector;
  if (head > bytes) head = bytes;
  std::memcpy(to, from, head);
  size_t i = head;
  for (; i + kVector <= bytes; i += kVector)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  std::memcpy(to + i, from + i, bytes - i);
  _mm_sfence();  // the stores are seen before the zone reports its end
#else
  std::memcpy(to, from, bytes);
#endif
}

template <void (*Row)(const void*, int32_t)>
int PrepareCopy(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  passes[0].processRow = Row;
  passes[0].job = plugin;
  passes[0].height = bench::kHeight;
  return 1;
}

bench::Registration copyCase("copy", "plain copy (bandwidth yardstick)", [] {
  auto source = std::make_shared<std::vector<uint8_t>>(cv::FrameBytes(bench::kWidth, bench::kHeight), 77);
  auto destination = std::make_shared<std::vector<uint8_t>>(source->size());
  auto job = std::make_shared<CopyJob>(CopyJob{source->data(), destination->data(), bench::kWidth});
  return [source, destination, job](int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    cv::RunZones(state, PrepareCopy<CopyRow>, job.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  };
});

// 16 source and 16 destination frames (256 MiB): each call copies the next
// pair, so no frame is still in a cache when its turn comes again.
constexpr int kRingFrames = 16;

bench::Registration streamCopyCase("copy", bench::kStreamingCopyVariant, [] {
  struct Ring {
    std::vector<std::vector<uint8_t>> sources, destinations;
    std::vector<CopyJob> jobs;
    int next = 0;
  };
  auto ring = std::make_shared<Ring>();
  const size_t bytes = cv::FrameBytes(bench::kWidth, bench::kHeight);
  for (int i = 0; i < kRingFrames; ++i) {
    ring->sources.emplace_back(bytes, uint8_t(i));
    ring->destinations.emplace_back(bytes, 0);
  }
  for (int i = 0; i < kRingFrames; ++i)
    ring->jobs.push_back(CopyJob{ring->sources[i].data(), ring->destinations[i].data(), bench::kWidth});
  return [ring](int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    CopyJob& job = ring->jobs[ring->next];
    ring->next = (ring->next + 1) % kRingFrames;
    cv::RunZones(state, PrepareCopy<StreamRow>, &job, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  };
});

void NoRow(const void*, int32_t) {}

int PrepareEmptyPasses(void*, cv::EngineState&, cv::ZonePass* passes) {
  for (int p = 0; p < 3; ++p) {
    passes[p].processRow = NoRow;
    passes[p].height = bench::kHeight;
  }
  return 3;
}

bench::Registration driverCase("copy", "zone driver alone (3 passes, empty rows)", [] {
  return [](int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    cv::RunZones(state, PrepareEmptyPasses, nullptr, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  };
});

}  // namespace
