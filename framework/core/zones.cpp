/*
 * Runs image passes split into horizontal zones, with one thread per zone on the native platform.
 * RunZones asks the prepare callback for the passes and hands them one by one to the platform,
 * whose runner calls RunZoneRoutine for each zone. Zones of a pass share the job and the run
 * description, so the row callback has to tolerate concurrent calls for different rows.
 */
#include "zones.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace cv {

ZoneRange ZoneRows(int32_t height, int32_t zoneCount, int32_t zone) {
  const int32_t rowsPerZone = height / zoneCount;
  ZoneRange range;
  range.firstRow = zone * rowsPerZone;
  // The last zone also takes the remainder: 10 rows in 4 zones give 2, 2, 2 and 4, and 3 rows give
  // 0, 0, 0 and 3.
  range.rowCount = (zone == zoneCount - 1) ? height - (zoneCount - 1) * rowsPerZone : rowsPerZone;
  return range;
}

void RunZoneRoutine(const ZonePassRun& run, int32_t zone) {
  const bool reports = run.pass.hostCalls;
  const uint32_t start = reports && run.tickCount ? run.tickCount() : 0;
  const ZoneRange range = ZoneRows(run.pass.height, run.zoneCount, zone);
  // Progress and abort calls come from zone 0 alone, so the host is not called from several zones
  // at once.
  const bool zoneZero = reports && zone == 0;
  for (int32_t i = 0; i < range.rowCount; ++i) {
    if (zoneZero) {
      if (run.host.progress) run.host.progress(run.host.context, i, range.rowCount);
      // An abort ends this zone before its final progress report and time entry; the other zones
      // do not test for it.
      if (run.host.testAbort && run.host.testAbort(run.host.context) != 0) return;
    }
    run.pass.processRow(run.pass.job, range.firstRow + i);
  }
  if (zoneZero && run.host.progress) run.host.progress(run.host.context, range.rowCount, range.rowCount);
  // Zones beyond the time slots still process their rows but record no time.
  if (reports && run.zoneTime && run.tickCount && zone < kZoneTimeSlots)
    run.zoneTime[zone] = run.tickCount() - start;
}

namespace {

uint32_t SteadyTickCount() {
  using namespace std::chrono;
  // Cut to 32 bits, the count wraps, but unsigned differences between two readings stay right
  // across one wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RunPassOnStdThreads(const ZonePassRun& run) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(run.zoneCount));
  for (int32_t z = 0; z < run.zoneCount; ++z) {
    try {
      // The threads refer to the caller's run rather than a copy, so it must outlive them; the
      // joins below ensure that.
      threads.emplace_back(RunZoneRoutine, std::cref(run), z);
    } catch (const std::system_error&) {
      RunZoneRoutine(run, z);  // no thread to be had: run the zone here
    }
  }
  for (auto& t : threads) t.join();
}

}  // namespace

ZonePlatform NativeZonePlatform() {
  ZonePlatform platform;
  platform.tickCount = SteadyTickCount;
  platform.runPass = RunPassOnStdThreads;
  return platform;
}

void RunZones(EngineState& state, PreparePasses prepare, void* plugin,
              const ZoneHostCalls& host, const ZonePlatform& platform) {
  const uint32_t t0 = platform.tickCount();
  const bool rendering = state.command == 4;
  void* const remembered = state.controls;
  // Swapped before prepare runs, so that the passes are set up from the render controls.
  if (rendering) state.controls = state.renderControls;

  ZonePass passes[kMaxPasses];
  const int passCount = prepare(plugin, state, passes);
  for (int p = 0; p < passCount; ++p) {
    ZonePassRun run;
    run.pass = passes[p];
    // ZoneRows divides by this count, so it must be at least 1.
    run.zoneCount = state.zoneCount < 1 ? 1 : state.zoneCount;
    run.host = host;
    run.zoneTime = state.zoneTime;
    run.tickCount = platform.tickCount;
    platform.runPass(run);
  }

  if (rendering) {
    state.command = EngineState::kIdleCommand;
    // Puts back the pointer saved on entry once the last pass has returned.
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
