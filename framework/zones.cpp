#include "framework/zones.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace cv {

ZoneRange ZoneRows(int32_t height, int32_t zoneCount, int32_t zone) {
  const int32_t rowsPerZone = height / zoneCount;
  ZoneRange range;
  range.firstRow = zone * rowsPerZone;
  range.rowCount = (zone == zoneCount - 1) ? height - (zoneCount - 1) * rowsPerZone : rowsPerZone;
  return range;
}

void RunZoneRoutine(const ZonePassRun& run, int32_t zone) {
  const bool reports = run.pass.hostCalls;
  const uint32_t start = reports && run.tickCount ? run.tickCount() : 0;
  const ZoneRange range = ZoneRows(run.pass.height, run.zoneCount, zone);
  const bool zoneZero = reports && zone == 0;
  if (run.wholeZones) {
    if (range.rowCount > 0) run.pass.processZone(run.pass.job, range.firstRow, range.rowCount);
    if (reports && run.zoneTime && run.tickCount && zone < kZoneTimeSlots) run.zoneTime[zone] = run.tickCount() - start;
    return;
  }
  for (int32_t i = 0; i < range.rowCount; ++i) {
    if (zoneZero) {
      if (run.host.progress) run.host.progress(run.host.context, i, range.rowCount);
      if (run.host.testAbort && run.host.testAbort(run.host.context) != 0) return;
    }
    run.pass.processRow(run.pass.job, range.firstRow + i);
  }
  if (zoneZero && run.host.progress) run.host.progress(run.host.context, range.rowCount, range.rowCount);
  if (reports && run.zoneTime && run.tickCount && zone < kZoneTimeSlots)
    run.zoneTime[zone] = run.tickCount() - start;
}

namespace {

uint32_t SteadyTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RunZonesHere(const ZonePassRun& run) {
  for (int32_t z = 0; z < run.zoneCount; ++z) RunZoneRoutine(run, z);
}

// True on the pool's own threads (a zone routine that runs a pass of its own).
thread_local bool tOnPoolWorker = false;

// One pass handed to the pool. Zones not yet claimed are [front, back):
// workers claim from the front, the submitting thread from the back, so zone
// 0 (the one with the host calls) is normally a worker's first task. Lives on
// the submitter's stack; every field but `run` and `environment` is guarded
// by the pool's lock.
struct PoolPass {
  const ZonePassRun* run = nullptr;
  std::fenv_t environment;  // the submitter's, in which every zone runs
  int32_t front = 0;
  int32_t back = 0;
  int32_t ended = 0;
  // The submitter leaves zone 0 to a worker, as the zone-0 thread is never
  // the calling thread where there are host calls to make.
  bool zoneZeroOnWorker = false;
  std::condition_variable allEnded;
};

// The persistent zone threads of the native platform: created on first use,
// grown to the largest zone count asked for (less the submitter, which runs
// zones itself) up to one less than the hardware threads, shared by every thread
// that runs passes, and joined when the process ends.
//
// Any number of threads may submit passes at once. A submitter queues its
// pass, runs its own zones while any are left unclaimed, then sleeps until
// the workers' zones have ended; idle workers sleep on a condition variable.
// No one spins, and no submitter waits on another's zones.
class ZonePool {
 public:
  static ZonePool& Instance() {
    static ZonePool pool;
    return pool;
  }

  ~ZonePool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;  // workers end once the queue is empty
    }
    haveWork_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void RunPass(const ZonePassRun& run) {
    const int32_t zones = run.zoneCount;
    const bool hostCalls = run.pass.hostCalls && (run.host.progress || run.host.testAbort);
    PoolPass pass;
    pass.run = &run;
    pass.back = zones;
    pass.zoneZeroOnWorker = hostCalls && !tOnPoolWorker;
    if (zones == 1 && !pass.zoneZeroOnWorker) return RunZoneRoutine(run, 0);
    std::fegetenv(&pass.environment);

    std::unique_lock<std::mutex> hold(lock_);
    const int32_t forWorkers = pass.zoneZeroOnWorker ? std::max(zones - 1, 1) : zones - 1;
    GrowTo(static_cast<size_t>(forWorkers));
    if (workers_.empty()) {  // no thread to be had: every zone runs here
      hold.unlock();
      return RunZonesHere(run);
    }
    queue_.push_back(&pass);
    if (static_cast<size_t>(forWorkers) >= workers_.size()) {
      haveWork_.notify_all();
    } else {
      for (int32_t i = 0; i < forWorkers; ++i) haveWork_.notify_one();
    }

    const int32_t lowestOwn = pass.zoneZeroOnWorker ? 1 : 0;
    while (pass.back > std::max(pass.front, lowestOwn)) {
      const int32_t zone = --pass.back;
      if (pass.back == pass.front) Dequeue(&pass);
      hold.unlock();
      RunZoneRoutine(run, zone);
      hold.lock();
      ++pass.ended;
    }
    pass.allEnded.wait(hold, [&] { return pass.ended == zones; });
  }

 private:
  ZonePool() = default;

  // Called with the lock held.
  void GrowTo(size_t wanted) {
    // The submitter is one more thread running zones.
    static const size_t cap = std::max(2u, std::thread::hardware_concurrency()) - 1;
    wanted = std::min(wanted, cap);
    while (workers_.size() < wanted && !cannotGrow_) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        cannotGrow_ = true;  // keep the threads there are
      }
    }
  }

  void Dequeue(PoolPass* pass) { queue_.erase(std::find(queue_.begin(), queue_.end(), pass)); }

  void Work() {
    tOnPoolWorker = true;
    std::fenv_t own;
    std::fegetenv(&own);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      haveWork_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      PoolPass* pass = queue_.front();
      const int32_t zone = pass->front++;
      if (pass->front == pass->back) queue_.pop_front();
      hold.unlock();
      std::fesetenv(&pass->environment);
      RunZoneRoutine(*pass->run, zone);
      std::fesetenv(&own);
      hold.lock();
      // Notified under the lock: the submitter cannot return (and end `pass`)
      // before this thread lets go of the lock.
      if (++pass->ended == pass->run->zoneCount) pass->allEnded.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable haveWork_;
  std::deque<PoolPass*> queue_;  // passes with zones unclaimed, oldest first
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  bool cannotGrow_ = false;
};

void RunPassOnZonePool(const ZonePassRun& run) {
  if (run.zoneCount < 1) return;
  ZonePool::Instance().RunPass(run);
}

}  // namespace

ZonePlatform NativeZonePlatform() {
  ZonePlatform platform;
  platform.tickCount = SteadyTickCount;
  platform.runPass = RunPassOnZonePool;
  return platform;
}

void RunZones(EngineState& state, PreparePasses prepare, void* plugin,
              const ZoneHostCalls& host, const ZonePlatform& platform) {
  const uint32_t t0 = platform.tickCount();
  const bool rendering = state.command == 4;
  void* const remembered = state.controls;
  if (rendering) state.controls = state.renderControls;

  ZonePass passes[kMaxPasses];
  const int passCount = prepare(plugin, state, passes);
  const bool anyHostCall = host.progress || host.testAbort;
  for (int p = 0; p < passCount; ++p) {
    ZonePassRun run;
    run.pass = passes[p];
    // The zone routine stands for its pass and those it covers: only where
    // all of them are to run.
    run.wholeZones = passes[p].processZone && !anyHostCall && p + passes[p].zoneCovers < passCount;
    if (run.wholeZones) p += passes[p].zoneCovers;
    run.zoneCount = state.zoneCount < 1 ? 1 : state.zoneCount;
    run.host = host;
    run.zoneTime = state.zoneTime;
    run.tickCount = platform.tickCount;
    platform.runPass(run);
  }

  if (rendering) {
    state.command = EngineState::kIdleCommand;
    state.controls = remembered;
  }
  state.processTime = platform.tickCount() - t0;
}

void RunZonesNatively(PreparePasses prepare, void* plugin, void* controls, int32_t zoneCount) {
  EngineState state;
  state.zoneCount = zoneCount;
  state.controls = controls;
  RunZones(state, prepare, plugin, ZoneHostCalls{}, NativeZonePlatform());
}

std::string TimingInfoText(const uint32_t zoneTime[kZoneTimeSlots], uint32_t processTime) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Time in zone 0 thread: %ld\nTime in zone 1 thread: %ld\nTime in zone 2 thread: %ld\n"
                "Time in zone 3 thread: %ld\n\nTime to process image: %ld\n",
                static_cast<long>(zoneTime[0]), static_cast<long>(zoneTime[1]), static_cast<long>(zoneTime[2]),
                static_cast<long>(zoneTime[3]), static_cast<long>(processTime));
  return text;
}

}  // namespace cv
