// All three OBS filters on one 1920 x 1080 source in libobs at 60 fps:
// Corvaline Key, then Veltrane, then Tessamar against a clean plate, on the
// clip's first frame and records. bench/obs.sh runs it on 2 cores. OBS's
// frames go to a raw video output that takes them as they are (BGRA) and
// counts them, as an output consumes them.
//
// For FILTERS 0 the canvas without filters (what OBS and its renderer cost
// by themselves); otherwise the filters run SECONDS twice:
//   1. as they run in OBS: OBS's frame counts, per filter the frames it
//      processed, those it left out (late), read-backs, uploads and results
//      handed on to the filter above in system memory; and the processor
//      time per frame of each group of threads (the renderer's, OBS's
//      graphics thread, the filters' cores, the rest);
//   2. with split timing (each read-back done twice, the second timing the
//      read-back alone): per filter and for the chain the milliseconds per
//      processed frame of the core, the read-back and the upload, which are
//      the filters' own work, apart from the renderer drawing their input;
//   3. each filter alone on the source, with split timing: the same, and
//      its core's processor time a frame.
//   obs_bench FIXTURES SECONDS [FILTERS]
#include <dirent.h>
#include <obs.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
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
  long long frames = 0, late = 0, jobs = 0, readbacks = 0, uploads = 0, handedOn = 0;
  double coreMs = 0, readbackMs = 0, renderMs = 0, uploadMs = 0;
  Stats operator-(const Stats& o) const {
    return {frames - o.frames,       late - o.late,           jobs - o.jobs,
            readbacks - o.readbacks, uploads - o.uploads,     handedOn - o.handedOn,
            coreMs - o.coreMs,       readbackMs - o.readbackMs, renderMs - o.renderMs,
            uploadMs - o.uploadMs};
  }
};

Stats Read(obs_source_t* filter) {
  calldata_t cd;
  calldata_init(&cd);
  proc_handler_call(obs_source_get_proc_handler(filter), "get_stats", &cd);
  Stats s{calldata_int(&cd, "frames"),      calldata_int(&cd, "late"),          calldata_int(&cd, "jobs"),
          calldata_int(&cd, "readbacks"),   calldata_int(&cd, "uploads"),       calldata_int(&cd, "handed_on"),
          calldata_float(&cd, "core_ms"),   calldata_float(&cd, "readback_ms"), calldata_float(&cd, "render_ms"),
          calldata_float(&cd, "upload_ms")};
  calldata_free(&cd);
  return s;
}

void SetSplit(obs_source_t* filter, bool split) {
  calldata_t cd;
  calldata_init(&cd);
  calldata_set_bool(&cd, "split", split);
  proc_handler_call(obs_source_get_proc_handler(filter), "set_split_timing", &cd);
  calldata_free(&cd);
}

// Processor time (ns) of this process's threads by group, from
// /proc/self/task/*/schedstat and comm. Threads that ended are not counted.
std::map<std::string, double> ThreadTimes() {
  std::map<std::string, double> groups;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return groups;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream commFile(task + "/comm"), schedFile(task + "/schedstat");
    std::string comm;
    double ns = 0;
    if (!std::getline(commFile, comm) || !(schedFile >> ns)) continue;
    std::string group = "OBS, the rest";
    if (comm.rfind("llvmpipe", 0) == 0) group = "renderer (llvmpipe)";
    else if (comm.rfind("corvaline-obs", 0) == 0) group = "filters' cores";
    else if (comm.rfind("libobs: graphic", 0) == 0) group = "OBS graphics thread";
    groups[group] += ns;
  }
  closedir(dir);
  return groups;
}

// Moves the renderer's threads (llvmpipe-*) to the processors in `list`
// ("4,5,6" or "4-6"), off the cores the rest of OBS and the filters run on,
// as a graphics card would take that work away. Returns how many moved.
int MoveRendererThreads(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string part = list.substr(at, end - at);
    const size_t dash = part.find('-');
    const int first = std::stoi(part), last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int c = first; c <= last; ++c) CPU_SET(c, &set);
    at = end + 1;
  }
  int moved = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream commFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    if (std::getline(commFile, comm) && comm.rfind("llvmpipe", 0) == 0 &&
        sched_setaffinity(std::stoi(e->d_name), sizeof set, &set) == 0)
      ++moved;
  }
  closedir(dir);
  return moved;
}

struct Window {
  uint32_t total = 0, lagged = 0;
  double seconds = 0;
  std::map<std::string, double> cpu;  // ns in the window
  std::vector<Stats> filters;
};

Window Measure(double seconds, const std::vector<obs_source_t*>& filters) {
  Window w;
  const uint32_t total0 = obs_get_total_frames(), lagged0 = obs_get_lagged_frames();
  std::vector<Stats> before;
  for (obs_source_t* f : filters) before.push_back(Read(f));
  const std::map<std::string, double> cpu0 = ThreadTimes();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  w.cpu = ThreadTimes();
  for (auto& [group, ns] : w.cpu) ns -= cpu0.count(group) ? cpu0.at(group) : 0;
  w.total = obs_get_total_frames() - total0;
  w.lagged = obs_get_lagged_frames() - lagged0;
  for (size_t i = 0; i < filters.size(); ++i) w.filters.push_back(Read(filters[i]) - before[i]);
  return w;
}

void PrintFrames(const Window& w, int count) {
  std::printf("1920 x 1080, 60 fps, %d filters, %.1f s: OBS rendered %u frames (%.1f fps), lagged %u\n", count,
              w.seconds, w.total, w.total / w.seconds, w.lagged);
  std::printf("  processor time per rendered frame (ms):");
  double all = 0;
  for (const auto& [group, ns] : w.cpu) {
    std::printf(" %s %.2f;", group.c_str(), ns / 1e6 / (w.total ? w.total : 1));
    all += ns;
  }
  std::printf(" all %.2f (2 cores give %.2f)\n", all / 1e6 / (w.total ? w.total : 1), 2 * 1000.0 / 60);
}

double PerFrame(double ms, long long n) { return n ? ms / double(n) : 0; }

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
  if (!obs.Start(1920, 1080, dir + "/config", error, 60, false)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  obs_data_t* s = obs_data_create();
  obs_data_set_string(s, "file", (dir + "/fg.png").c_str());
  obs_source_t* source = obs_source_create("image_source", "shot", s, nullptr);
  obs_data_release(s);
  obs_sceneitem_t* item = obs_scene_add(obs.scene(), source);
  const struct {
    const char* id;
    std::string record;
  } kinds[] = {{"corvaline_key_filter", dir + "/clip.orv"},
               {"veltrane_filter", dir + "/clip.vtr"},
               {"tessamar_filter", dir + "/clip.tmr"}};
  auto addFilter = [&](int i) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "record", Hex(kinds[i].record).c_str());
    if (std::string(kinds[i].id) == "tessamar_filter")
      obs_data_set_string(settings, "plate_file", (dir + "/plate.png").c_str());
    obs_source_t* filter = obs_source_create_private(kinds[i].id, kinds[i].id, settings);
    obs_data_release(settings);
    obs_source_filter_add(source, filter);
    return filter;
  };
  auto removeFilter = [&](obs_source_t* filter) {
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
  };
  std::vector<obs_source_t*> filters;
  for (int i = 0; i < count && i < 3; ++i) filters.push_back(addFilter(i));
  // Warm up (tables, textures, the zone pool): 30 frames out.
  for (const uint64_t start = obs.framesSeen(); obs.framesSeen() < start + 30;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (const char* cores = std::getenv("CORVALINE_BENCH_RENDERER_CORES"); cores && *cores)
    std::printf("renderer threads moved to processors %s: %d\n", cores, MoveRendererThreads(cores));

  const Window run = Measure(seconds, filters);
  double coresMs = 0;
  PrintFrames(run, count);
  if (count > 0) {
    std::printf("  %-22s %7s %5s %9s %7s %9s\n", "filter", "frames", "late", "read-backs", "uploads", "handed on");
    for (size_t i = 0; i < filters.size(); ++i) {
      const Stats& x = run.filters[i];
      std::printf("  %-22s %7lld %5lld %9lld %7lld %9lld\n", kinds[i].id, x.frames, x.late, x.readbacks, x.uploads,
                  x.handedOn);
    }
    const long long processed = run.filters.back().frames;
    const double coresNs = run.cpu.count("filters' cores") ? run.cpu.at("filters' cores") : 0;
    coresMs = processed ? coresNs / 1e6 / double(processed) : 0.0;
    std::printf("  the filters' cores: %.2f ms of processor time per processed frame (%lld frames, %.1f a second)\n",
                coresMs, processed, processed / run.seconds);

    for (obs_source_t* f : filters) SetSplit(f, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Window split = Measure(seconds, filters);
    for (obs_source_t* f : filters) SetSplit(f, false);
    std::printf("split timing, %.1f s, OBS rendered %u frames; ms per processed frame (wall clock):\n", split.seconds,
                split.total);
    std::printf("  %-22s %7s %8s %10s %8s %8s %14s\n", "filter", "frames", "core", "read-back", "upload", "ours",
                "renderer wait");
    double chain[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < filters.size(); ++i) {
      const Stats& x = split.filters[i];
      const double core = PerFrame(x.coreMs, x.jobs), readback = PerFrame(x.readbackMs, x.frames),
                   upload = PerFrame(x.uploadMs, x.frames), render = PerFrame(x.renderMs, x.frames);
      const double ours = core + readback + upload;
      std::printf("  %-22s %7lld %8.2f %10.2f %8.2f %8.2f %14.2f\n", kinds[i].id, x.frames, core, readback, upload,
                  ours, render);
      const double parts[5] = {core, readback, upload, ours, render};
      for (int k = 0; k < 5; ++k) chain[k] += parts[k];
    }
    std::printf("  %-22s %7s %8.2f %10.2f %8.2f %8.2f %14.2f   (one frame at 60 fps: %.2f)\n", "chain", "", chain[0],
                chain[1], chain[2], chain[3], chain[4], 1000.0 / 60);
    std::printf("  (core: the worker's elapsed time, the filters' workers running at once on the same cores;\n"
                "   read-back and upload per processed frame, 0 where the result was handed on in system memory;\n"
                "   renderer wait: the renderer drawing the filter's input, apart from the read-back)\n");
    const double budget = coresMs + chain[1] + chain[2];
    std::printf("the filters' own work per frame in processor time: cores %.2f + read-back %.2f + upload %.2f = "
                "%.2f ms; 2 cores give %.2f ms a frame at 60 fps (%.0f %%)\n",
                coresMs, chain[1], chain[2], budget, 2 * 1000.0 / 60, budget / (2 * 1000.0 / 60) * 100);
  }
  for (obs_source_t* f : filters) removeFilter(f);

  // Each filter alone on the source (reading back and uploading for itself),
  // split timing: its core's processor time a frame apart from the others'.
  if (count > 0) {
    std::printf("each filter alone, split timing, %.1f s each; ms per processed frame:\n", seconds);
    std::printf("  %-22s %7s %10s %8s %10s %8s %8s %14s\n", "filter", "frames", "core cpu", "core", "read-back",
                "upload", "ours", "renderer wait");
    double sum[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < count && i < 3; ++i) {
      obs_source_t* filter = addFilter(i);
      SetSplit(filter, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const Window alone = Measure(seconds, {filter});
      removeFilter(filter);
      const Stats& x = alone.filters[0];
      const double cpu = PerFrame(alone.cpu.count("filters' cores") ? alone.cpu.at("filters' cores") / 1e6 : 0,
                                  x.jobs),
                   core = PerFrame(x.coreMs, x.jobs), readback = PerFrame(x.readbackMs, x.frames),
                   upload = PerFrame(x.uploadMs, x.frames), render = PerFrame(x.renderMs, x.frames);
      const double ours = cpu + readback + upload;
      std::printf("  %-22s %7lld %10.2f %8.2f %10.2f %8.2f %8.2f %14.2f\n", kinds[i].id, x.frames, cpu, core,
                  readback, upload, ours, render);
      const double parts[6] = {cpu, core, readback, upload, ours, render};
      for (int k = 0; k < 6; ++k) sum[k] += parts[k];
    }
    std::printf("  %-22s %7s %10.2f %8.2f %10.2f %8.2f %8.2f %14.2f\n", "the three, each alone", "", sum[0], sum[1],
                sum[2], sum[3], sum[4], sum[5]);
    std::printf("  (core cpu: the processor time of the filter's core; ours = core cpu + read-back + upload)\n");
  }
  obs_sceneitem_remove(item);
  obs_source_release(source);
  obs.Stop();
  return 0;
}
