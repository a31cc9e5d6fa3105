// Zone-parallel render driver, the portable part.
//
// An image is split into horizontal zones of trunc(H / Z) rows, the last zone
// taking the remainder; the zones of a pass run concurrently. Passes run one
// after another with a full wait between them, because a later pass may read
// rows of neighbouring zones written by an earlier one.
//
// Threads: the zone routines run concurrently with no locks; each writes only
// its own rows and its own zone-time slot. Host callbacks (progress, abort) are
// called from the zone-0 thread only. Everything else here runs on the caller's
// thread. The thread launcher is a platform hook (a Win32 thread per zone in
// the plug-ins, a persistent pool of std::threads natively).
#pragma once

#include <cstdint>
#include <string>

namespace cv {

constexpr int kZoneTimeSlots = 24;   // gZoneTime entries
constexpr int kMaxZoneThreads = 20;  // thread-handle table of the plug-ins
constexpr int kMaxPasses = 3;

struct ZoneRange {
  int32_t firstRow;
  int32_t rowCount;
};

// Rows of zone `zone` of `zoneCount` over `height` rows (zoneCount >= 1).
ZoneRange ZoneRows(int32_t height, int32_t zoneCount, int32_t zone);

// Host progress and abort, either may be null. `context` is handed back.
struct ZoneHostCalls {
  void (*progress)(void* context, int32_t current, int32_t total) = nullptr;
  int32_t (*testAbort)(void* context) = nullptr;
  void* context = nullptr;
};

// One pass: a routine that processes one whole row of every buffer of the job.
struct ZonePass {
  void (*processRow)(const void* job, int32_t row) = nullptr;
  const void* job = nullptr;
  int32_t height = 0;  // rows of every buffer of the job
  // False for passes that make no host calls and record no time.
  bool hostCalls = true;
  // Optional: one call for all rows of a zone that does this pass and the
  // `zoneCovers` passes after it, in order, reading whatever neighbours it
  // needs from the job's inputs (so no full wait is needed between them).
  // The driver takes it where the run has no host calls to make (no
  // progress, no abort: those are made per row of each pass) and every pass
  // it covers is in the run's list, else the passes run row by row.
  void (*processZone)(const void* job, int32_t firstRow, int32_t rowCount) = nullptr;
  int32_t zoneCovers = 0;
};

// Everything one zone routine needs; shared read-only by all zones of a pass.
struct ZonePassRun {
  ZonePass pass;
  int32_t zoneCount = 1;
  ZoneHostCalls host;
  uint32_t* zoneTime = nullptr;      // kZoneTimeSlots entries
  uint32_t (*tickCount)() = nullptr; // milliseconds
  bool wholeZones = false;           // pass.processZone does each zone in one call
};

// The zone-routine frame: note the tick count, walk the zone's rows (zone 0
// reports progress and polls abort before each row; non-zero ends the routine
// at once), report (rows, rows) after the last row, record the elapsed time.
// With wholeZones, the zone's rows in one call of pass.processZone.
void RunZoneRoutine(const ZonePassRun& run, int32_t zone);

// Platform hooks of the driver.
struct ZonePlatform {
  uint32_t (*tickCount)() = nullptr;
  // Runs RunZoneRoutine for every zone of `run` concurrently and returns when
  // all have ended.
  void (*runPass)(const ZonePassRun& run) = nullptr;
};

// Native platform: a steady clock, and a pool of threads made on first use,
// kept for later passes and joined at process exit. Several threads may run
// passes at once; each submitter runs zones of its own pass too (not zone 0
// of a pass with host calls, which stays on a pool thread) and sleeps until
// the rest have ended. The pool has at most one thread less than the
// hardware, so a pass of more zones runs them as threads come free.
ZonePlatform NativeZonePlatform();

// Module state of the entry and the engine (one set per plug-in library).
struct EngineState {
  int32_t command = kIdleCommand;  // gCommand
  int32_t zoneCount = 1;           // gZoneCount
  void* controls = nullptr;        // gControls
  void* renderControls = nullptr;  // gRenderControls
  uint32_t zoneTime[kZoneTimeSlots] = {};  // gZoneTime
  uint32_t processTime = 0;        // gProcessTime
  static constexpr int32_t kIdleCommand = 3;
};

// A plug-in's work for one run: called on the calling thread after the record
// swap; reads state.controls, prepares its tables and jobs, and fills the
// passes to run in order. Returns the pass count (0 to kMaxPasses).
using PreparePasses = int (*)(void* plugin, EngineState& state, ZonePass* passes);

// RunZones: tick, record swap in render mode, the plug-in's preparation, each
// pass over all zones with a full wait, swap back (command back to 3), total time.
void RunZones(EngineState& state, PreparePasses prepare, void* plugin,
              const ZoneHostCalls& host, const ZonePlatform& platform);

// RunZones on native threads with no host calls: `zoneCount` zones, `controls`
// the run's record (what a native host or a test does for one frame).
void RunZonesNatively(PreparePasses prepare, void* plugin, void* controls, int32_t zoneCount);

// The PreparePasses of a pipeline whose job is made before the run:
// `plugin` is the Job, Passes(job, passes) lists its passes.
template <class Job, int (*Passes)(const Job&, ZonePass*)>
int PreparedJobPasses(void* plugin, EngineState&, ZonePass* passes) {
  return Passes(*static_cast<const Job*>(plugin), passes);
}

// Text of the timing report: always four zone lines, whatever the zone count.
std::string TimingInfoText(const uint32_t zoneTime[kZoneTimeSlots], uint32_t processTime);

}  // namespace cv
