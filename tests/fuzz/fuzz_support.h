// Shared pieces of the fuzz targets: records and tiny frames built from the
// fuzzer's bytes, and the three pipelines run over a chosen zone count.
//
// The zones of a pass run one after another on the calling thread, in
// reverse order: a row that read rows of a later zone before that zone ran
// would then see different bytes than with one zone, and the comparison of
// zone counts catches it. (Concurrency itself is the TSan build's concern.)
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "framework/frame.h"
#include "framework/record_fields.h"
#include "framework/zones.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/record.h"

namespace fuzz {

// Stops the run with a message: libFuzzer reports the input as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// A new private folder for a target's files, in memory where the system has
// one: a file rewritten on disk at every input (a truncating rewrite waits for
// the disk on ext4) would make the disk, not the code, the limit.
inline std::string ScratchFolder(const char* name) {
  struct stat shm;
  std::string folder = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
  folder += std::string("/corvaline-fuzz-") + name + "-XXXXXX";
  if (!mkdtemp(&folder[0])) std::abort();
  return folder;
}

inline void RunPassInReverse(const cv::ZonePassRun& run) {
  for (int32_t zone = run.zoneCount - 1; zone >= 0; --zone) cv::RunZoneRoutine(run, zone);
}
inline uint32_t NoTicks() { return 0; }

inline void RunPasses(cv::PreparePasses prepare, void* plugin, void* record, int32_t zoneCount) {
  cv::ZonePlatform platform;
  platform.tickCount = NoTicks;
  platform.runPass = RunPassInReverse;
  cv::EngineState state;
  state.zoneCount = zoneCount;
  state.controls = record;
  cv::RunZones(state, prepare, plugin, cv::ZoneHostCalls{}, platform);
}

// A record of the kind: the factory defaults, then a few fields set to values
// of the fuzzer's choosing (small grid values and raw bit patterns, so both
// ordinary and hostile settings are reached), then optionally raw bytes over
// the whole record.
template <class Record>
Record FuzzedRecord(FuzzedDataProvider& in, void (*setDefaults)(Record&), const cv::RecordFieldTable& table) {
  Record record;
  std::memset(&record, 0, sizeof record);
  setDefaults(record);
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  const int edits = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < edits && table.count > 0; ++i) {
    const cv::RecordField& field = table.fields[in.ConsumeIntegralInRange(0, table.count - 1)];
    if (field.type == cv::FieldType::kFloat32) {
      const float value = in.ConsumeBool() ? static_cast<float>(in.ConsumeIntegralInRange(-2000, 2000)) / 20.0f
                                           : [&] {
                                               const uint32_t bits = in.ConsumeIntegral<uint32_t>();
                                               float f;
                                               std::memcpy(&f, &bits, sizeof f);
                                               return f;
                                             }();
      cv::WriteFloatField(bytes, field.offset, value);
    } else {
      cv::WriteInt16Field(bytes, field.offset, in.ConsumeIntegral<int16_t>());
    }
  }
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof record);
    if (!raw.empty()) std::memcpy(bytes, raw.data(), raw.size());
  }
  return record;
}

// A tiny frame: the fuzzer's bytes, then a fill from a seed it chose.
inline std::vector<uint8_t> FuzzedFrame(FuzzedDataProvider& in, int32_t width, int32_t height) {
  std::vector<uint8_t> pixels = in.ConsumeBytes<uint8_t>(cv::FrameBytes(width, height));
  uint32_t state = in.ConsumeIntegral<uint32_t>() | 1u;
  const size_t given = pixels.size();
  pixels.resize(cv::FrameBytes(width, height));
  for (size_t i = given; i < pixels.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    pixels[i] = static_cast<uint8_t>(state);
  }
  return pixels;
}

// Buffers the pipelines write start as this pattern, so bytes a mode leaves
// alone compare equal too.
constexpr uint8_t kUnwritten = 0xA5;

// The outputs of one pipeline run, in a fixed order.
using Outputs = std::vector<std::vector<uint8_t>>;

struct Frames {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;  // background or screen reference; may be null where the pipeline allows
};

// Corvaline: outputs composite and matte (the matte only in preview, or in a
// render when `withMatte`).
inline Outputs RunComposite(const corvaline::CntrlRecord& record, const Frames& f, bool preview, bool withMatte,
                            int32_t zones) {
  const size_t bytes = cv::FrameBytes(f.width, f.height);
  Outputs out(2, std::vector<uint8_t>(bytes, kUnwritten));
  corvaline::CntrlRecord copy = record;  // the run rewrites matteNormalizer
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->images.foreground = f.first;
  run->images.background = f.second;
  run->images.output = out[0].data();
  run->images.matte = preview || withMatte ? out[1].data() : nullptr;
  run->images.width = f.width;
  run->images.height = f.height;
  run->mode = preview ? corvaline::CompositeMode::kPreview : corvaline::CompositeMode::kRender;
  RunPasses(corvaline::PrepareCompositorPasses, run.get(), &copy, zones);
  return out;
}

template <class Job, int (*Passes)(const Job&, cv::ZonePass*)>
int PreparedPasses(void* job, cv::EngineState&, cv::ZonePass* passes) {
  return Passes(*static_cast<const Job*>(job), passes);
}

// Veltrane: render destination, or preview filtered, filter area and matte.
inline Outputs RunDegrain(const veltrane::CntrlRecord& record, const Frames& f, bool preview, int32_t zones) {
  const size_t bytes = cv::FrameBytes(f.width, f.height);
  Outputs out(preview ? 3 : 1, std::vector<uint8_t>(bytes, kUnwritten));
  veltrane::GrainBuffers buffers;
  buffers.source = f.first;
  if (preview) {
    buffers.filtered = out[0].data();
    buffers.filterArea = out[1].data();
    buffers.matte = out[2].data();
  } else {
    buffers.destination = out[0].data();
  }
  veltrane::CntrlRecord copy = record;
  veltrane::GrainJob job = veltrane::MakeGrainJob(
      copy, preview ? veltrane::GrainMode::kPreview : veltrane::GrainMode::kRender, buffers, f.width, f.height);
  RunPasses(PreparedPasses<veltrane::GrainJob, veltrane::GrainPasses>, &job, &copy, zones);
  return out;
}

// Tessamar: output, and in preview the coverage.
inline Outputs RunCorrect(const tessamar::CntrlRecord& record, const Frames& f, bool preview, int32_t zones) {
  const size_t bytes = cv::FrameBytes(f.width, f.height);
  Outputs out(preview ? 2 : 1, std::vector<uint8_t>(bytes, kUnwritten));
  tessamar::CorrectBuffers buffers;
  buffers.foreground = f.first;
  buffers.reference = f.second;
  buffers.output = out[0].data();
  if (preview) buffers.coverage = out[1].data();
  tessamar::CntrlRecord copy = record;
  tessamar::CorrectJob job = tessamar::MakeCorrectJob(
      copy, preview ? tessamar::CorrectMode::kPreview : tessamar::CorrectMode::kRender, buffers, f.width, f.height);
  RunPasses(PreparedPasses<tessamar::CorrectJob, tessamar::CorrectPasses>, &job, &copy, zones);
  return out;
}

// Every fourth byte of `pixels` is 255.
inline bool Opaque(const std::vector<uint8_t>& pixels) {
  for (size_t i = cv::kFourth; i < pixels.size(); i += cv::kBytesPerPixel)
    if (pixels[i] != 255) return false;
  return true;
}

}  // namespace fuzz
