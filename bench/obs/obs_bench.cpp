// All three OBS filters on one 1920 x 1080 source in libobs at 60 fps:
// Corvaline Key, then Veltrane, then Tessamar against a clean plate, on the
// clip's first frame and records. Runs for a number of seconds and prints
// OBS's frame counts (rendered, lagged) and, per filter, the frames it
// processed, those it had to leave out (late: the core had not finished
// within a frame interval), and the last frame's core time, read-back time
// (stage and map) and upload time. bench/obs.sh runs it on 2 cores.
// With FILTERS 0 the same canvas without filters: what OBS and its
// renderer cost by themselves.
//   obs_bench FIXTURES SECONDS [FILTERS]
#include <obs.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/obs/obs_harness.h"

namespace {

std::string Hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
  return text;
}

struct Stats {
  long long frames, late;
  double coreMs, readbackMs, uploadMs;
};

Stats Read(obs_source_t* filter) {
  calldata_t cd;
  calldata_init(&cd);
  proc_handler_call(obs_source_get_proc_handler(filter), "get_stats", &cd);
  Stats s{calldata_int(&cd, "frames"), calldata_int(&cd, "late"), calldata_float(&cd, "core_ms"),
          calldata_float(&cd, "readback_ms"), calldata_float(&cd, "upload_ms")};
  calldata_free(&cd);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s FIXTURES SECONDS [FILTERS]\n", argv[0]);
    return 2;
  }
  const int count = argc == 4 ? std::stoi(argv[3]) : 3;
  const std::string dir = argv[1];
  const double seconds = std::stod(argv[2]);
  obs_test::Obs obs;
  std::string error;
  if (!obs.Start(1920, 1080, dir + "/config", error, 60)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  obs_data_t* s = obs_data_create();
  obs_data_set_string(s, "file", (dir + "/fg.png").c_str());
  obs_source_t* source = obs_source_create("image_source", "shot", s, nullptr);
  obs_data_release(s);
  obs_sceneitem_t* item = obs_scene_add(obs.scene(), source);
  struct {
    const char* id;
    std::string record;
    obs_source_t* filter;
  } filters[] = {{"corvaline_key_filter", dir + "/clip.orv", nullptr},
                 {"veltrane_filter", dir + "/clip.vtr", nullptr},
                 {"tessamar_filter", dir + "/clip.tmr", nullptr}};
  for (int i = 0; i < count; ++i) {
    auto& f = filters[i];
    s = obs_data_create();
    obs_data_set_string(s, "record", Hex(f.record).c_str());
    if (std::string(f.id) == "tessamar_filter") obs_data_set_string(s, "plate_file", (dir + "/plate.png").c_str());
    f.filter = obs_source_create_private(f.id, f.id, s);
    obs_data_release(s);
    obs_source_filter_add(source, f.filter);
  }
  obs_test::Picture frame;
  obs.NextFrame(frame, 30);  // warm up: tables, textures, the zone pool
  const uint32_t total0 = obs_get_total_frames(), lagged0 = obs_get_lagged_frames();
  Stats before[3];
  for (int i = 0; i < count; ++i) before[i] = Read(filters[i].filter);
  const uint64_t seen0 = obs.framesSeen();
  const auto start = std::chrono::steady_clock::now();
  std::vector<Stats> samples[3];
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < count; ++i) samples[i].push_back(Read(filters[i].filter));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint32_t total = obs_get_total_frames() - total0, lagged = obs_get_lagged_frames() - lagged0;
  const uint64_t seen = obs.framesSeen() - seen0;
  std::printf("1920 x 1080, 60 fps, %d filters, %.1f s: OBS rendered %u frames (%.1f fps), lagged %u; raw frames out %llu\n",
              count, elapsed, total, total / elapsed, lagged, static_cast<unsigned long long>(seen));
  if (count == 0) {
    obs_sceneitem_remove(item);
    obs_source_release(source);
    obs.Stop();
    return 0;
  }
  std::printf("%-22s %8s %6s %10s %22s %10s\n", "filter", "frames", "late", "core ms", "render + read-back ms",
              "upload ms");
  for (int i = 0; i < count; ++i) {
    const Stats after = Read(filters[i].filter);
    double core = 0, readback = 0, upload = 0;
    for (const Stats& x : samples[i]) core += x.coreMs, readback += x.readbackMs, upload += x.uploadMs;
    const double n = samples[i].empty() ? 1 : double(samples[i].size());
    std::printf("%-22s %8lld %6lld %10.2f %22.2f %10.2f\n", filters[i].id, after.frames - before[i].frames,
                after.late - before[i].late, core / n, readback / n, upload / n);
  }
  std::printf("(times: the mean of the last frame's, sampled every 50 ms; render + read-back includes waiting\n"
              " for the renderer to draw the filter's input)\n");
  for (int i = 0; i < count; ++i) {
    obs_source_filter_remove(source, filters[i].filter);
    obs_source_release(filters[i].filter);
  }
  obs_sceneitem_remove(item);
  obs_source_release(source);
  obs.Stop();
  return 0;
}
