/*
 * Exercises the zone engine through small fake plug-ins: a prepare callback fills the list of
 * passes, RunZones splits each pass's rows into zones on other threads, and the row routines leave
 * marks that the test reads once the call has returned. One family of helpers counts visits and
 * records host calls; another chains three dependent passes to expose wrong ordering. Row marks
 * need no lock because zones own separate rows, whereas the recorders that callbacks share take
 * one. The remaining tests check the row split and the timing text directly.
 */
#include "framework/zones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pass that marks each row it processes with the zone-independent value 1.
struct MarkJob {
  // Borrowed from the caller, and already sized to the height, since the routine indexes it
  // without growing it.
  std::vector<int>* rows;
};
// Adds rather than sets, so a row run twice shows as 2 and a skipped one as 0.
void MarkRow(const void* job, int32_t row) { (*static_cast<const MarkJob*>(job)->rows)[size_t(row)] += 1; }

struct Recorder {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::set<std::thread::id> progressThreads;
  // The default of -1 matches no reported row, so such a run is never aborted once progress has
  // been reported.
  int abortAtRow = -1;
  int32_t lastRow = -1;
  int aborts = 0;
};

void RecordProgress(void* context, int32_t current, int32_t total) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> g(r->lock);
  r->progress.emplace_back(current, total);
  r->progressThreads.insert(std::this_thread::get_id());
  // Kept for RecordAbort, which is given no row of its own.
  r->lastRow = current;
}
// Answers for the row last reported, so the engine must report a row before asking about it.
// Before any report lastRow and the default abortAtRow are both -1, and the answer would be 1.
int32_t RecordAbort(void* context) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> g(r->lock);
  ++r->aborts;
  return r->lastRow == r->abortAtRow ? 1 : 0;
}

struct Plan {
  MarkJob job;
  int32_t height;
  int passes;
  // The controls pointer as it stood during preparation, which lets a test see a swap that is
  // undone before RunZones returns.
  void* seenControls = nullptr;
};
// Gives every pass the same job, so after n passes each row holds n. The return value tells the
// engine how many entries of the list are filled.
int PreparePlan(void* plugin, cv::EngineState& state, cv::ZonePass* passes) {
  auto* plan = static_cast<Plan*>(plugin);
  plan->seenControls = state.controls;
  for (int p = 0; p < plan->passes; ++p) {
    passes[p].processRow = MarkRow;
    passes[p].job = &plan->job;
    passes[p].height = plan->height;
  }
  return plan->passes;
}

struct RunResult {
  std::vector<int> rows;
  Recorder recorder;
  cv::EngineState state;
  void* seenControls;
};

// Overwrites only zoneCount and command in the state, so a test can preset other fields, such as
// zoneTime or controls, before calling. The plan is a local, so the engine must be done with it
// when RunZones returns.
void RunPlan(RunResult& out, int32_t height, int32_t zones, int passes = 1, int abortAtRow = -1, int command = 3) {
  out.rows.assign(size_t(height), 0);
  out.recorder.abortAtRow = abortAtRow;
  out.state.zoneCount = zones;
  out.state.command = command;
  Plan plan{{&out.rows}, height, passes};
  cv::ZoneHostCalls host;
  host.progress = RecordProgress;
  host.testAbort = RecordAbort;
  host.context = &out.recorder;
  cv::RunZones(out.state, PreparePlan, &plan, host, cv::NativeZonePlatform());
  out.seenControls = plan.seenControls;
}


// Three passes, each reading the neighbouring rows the previous pass wrote,
// so a pass that starts before the last one has ended, a zone run twice or
// not at all, or a zone run outside the submitter's rounding mode shows.
struct StageJob {
  const std::vector<int>* in;
  std::vector<int>* out;
  std::vector<int>* visits;
  // One int per row, so zones can write neighbouring rows at once; vector<bool> would pack several
  // rows into one memory location.
  std::vector<int>* wrongRounding;
  int rounding;
  // Added into each value, so that the three passes compute different results.
  int stage;
};
// Rows past either end repeat the edge row. The weights 1, 2, 3 differ so that mixed-up neighbours
// change the result: row 0 of {5, 7, 9} at stage 1 gives 5 + 2 x 5 + 3 x 7 + 1 = 37.
int StageValue(const std::vector<int>& in, int32_t row, int stage) {
  const int32_t last = int32_t(in.size()) - 1;
  return in[size_t(std::max(row - 1, 0))] + 2 * in[size_t(row)] + 3 * in[size_t(std::min(row + 1, last))] + stage;
}
void StageRow(const void* p, int32_t row) {
  const auto* job = static_cast<const StageJob*>(p);
  (*job->out)[size_t(row)] = StageValue(*job->in, row, job->stage);
  (*job->visits)[size_t(row)] += 1;
  // The rounding mode belongs to each thread, so a worker has the submitter's mode only if the
  // engine carries it over.
  if (std::fegetround() != job->rounding) (*job->wrongRounding)[size_t(row)] = 1;
}

struct StagePlan {
  StageJob jobs[3];
  bool hostCalls;
};
// Takes the height from the input buffer, so the rows run and the buffers indexed agree.
int PrepareStages(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  auto* plan = static_cast<StagePlan*>(plugin);
  for (int p = 0; p < 3; ++p) {
    passes[p].processRow = StageRow;
    passes[p].job = &plan->jobs[p];
    passes[p].height = int32_t(plan->jobs[p].in->size());
    passes[p].hostCalls = plan->hostCalls;
  }
  return 3;
}

struct ProgressThreads {
  std::mutex lock;
  std::vector<std::thread::id> ids;
};
void NoteProgressThread(void* context, int32_t, int32_t) {
  auto* t = static_cast<ProgressThreads*>(context);
  std::lock_guard<std::mutex> g(t->lock);
  t->ids.push_back(std::this_thread::get_id());
}

}  // namespace

// 486 / 4 is 121 with 2 left over, so the last zone gets 123 rows. With 3 rows in 5 zones the
// quotient is 0, and the last zone takes all 3.
TEST(ZoneRows, SplitTakesRemainderInLastZone) {
  struct Case {
    int32_t height, zones;
    std::vector<std::pair<int32_t, int32_t>> expected;  // first row, rows
  };
  const Case cases[] = {
      {486, 1, {{0, 486}}},
      {486, 4, {{0, 121}, {121, 121}, {242, 121}, {363, 123}}},
      {3, 5, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 3}}},
      {10, 10, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},
  };
  for (const Case& c : cases)
    for (int32_t z = 0; z < c.zones; ++z) {
      const cv::ZoneRange r = cv::ZoneRows(c.height, c.zones, z);
      EXPECT_EQ(r.firstRow, c.expected[size_t(z)].first) << c.height << "/" << c.zones << " zone " << z;
      EXPECT_EQ(r.rowCount, c.expected[size_t(z)].second) << c.height << "/" << c.zones << " zone " << z;
    }
}

TEST(RunZones, EveryRowOnceForEveryPassAtAnyZoneCount) {
  // 40 zones exceed the 37 rows, so that run has empty zones as well.
  for (int32_t zones : {1, 2, 4, 7, 20, 25, 40}) {
    RunResult r;
    RunPlan(r, 37, zones, 3);
    for (int v : r.rows) ASSERT_EQ(v, 3) << zones << " zones";
  }
}

TEST(RunZones, ProgressComesFromZoneZeroOnlyBeforeEachRowAndOnceAtTheEnd) {
  RunResult r;
  RunPlan(r, 486, 4);
  ASSERT_EQ(r.recorder.progressThreads.size(), 1u);
  // The reports come from a worker, not from the thread that called RunZones.
  EXPECT_EQ(r.recorder.progressThreads.count(std::this_thread::get_id()), 0u);
  // Zone 0 has 486 / 4 = 121 rows: one report before each, then 121 of 121 at the end.
  ASSERT_EQ(r.recorder.progress.size(), 122u);
  for (int32_t i = 0; i < 121; ++i) EXPECT_EQ(r.recorder.progress[size_t(i)], std::make_pair(i, int32_t(121)));
  EXPECT_EQ(r.recorder.progress.back(), std::make_pair(int32_t(121), int32_t(121)));
  // One abort query per row and none after the final report.
  EXPECT_EQ(r.recorder.aborts, 121);
}

TEST(RunZones, FewerRowsThanZonesLastZoneDoesAllAndZoneZeroReportsZeroOfZero) {
  RunResult r;
  RunPlan(r, 3, 8);
  for (int v : r.rows) EXPECT_EQ(v, 1);
  ASSERT_EQ(r.recorder.progress.size(), 1u);
  EXPECT_EQ(r.recorder.progress[0], std::make_pair(int32_t(0), int32_t(0)));
  EXPECT_EQ(r.recorder.aborts, 0);
}

TEST(RunZones, AbortEndsZoneZeroAtItsRowAndTheRestFinish) {
  RunResult r;
  const int32_t height = 40, zones = 4, abortRow = 3;  // zones of 10 rows
  // A marker that survives only if the aborted zone stores no time.
  r.state.zoneTime[0] = 12345;
  RunPlan(r, height, zones, 1, abortRow);
  // Row 3 is reported and then refused, so zone 0 has done rows 0 to 2 only; rows 10 to 39 belong
  // to the other zones and are complete.
  for (int32_t y = 0; y < height; ++y) EXPECT_EQ(r.rows[size_t(y)], (y < abortRow || y >= 10) ? 1 : 0) << "row " << y;
  // Zone 0 ended without its final report and without recording a time.
  EXPECT_EQ(r.recorder.progress.back(), std::make_pair(abortRow, int32_t(10)));
  EXPECT_EQ(r.state.zoneTime[0], 12345u);
}

// Three row passes, the first also offering one routine per zone for all
// three (it marks its rows with 10 and notes its range): taken only where the
// run has no host calls to make and lists every pass it covers.
std::mutex gZoneCallsLock;
std::vector<std::pair<int32_t, int32_t>> gZoneCalls;  // (first row, rows) per call
// Runs on several threads at once: the rows are disjoint, but the shared call list needs the lock.
// Adding 10 sets this routine apart from MarkRow, so a row handled by both would show a mixed sum.
void MarkZone(const void* job, int32_t firstRow, int32_t rowCount) {
  for (int32_t y = firstRow; y < firstRow + rowCount; ++y) (*static_cast<const MarkJob*>(job)->rows)[size_t(y)] += 10;
  std::lock_guard<std::mutex> g(gZoneCallsLock);
  gZoneCalls.emplace_back(firstRow, rowCount);
}
int PrepareWholeZones(void* plugin, cv::EngineState& state, cv::ZonePass* passes) {
  PreparePlan(plugin, state, passes);
  passes[0].processZone = MarkZone;
  // From pass 0 this reaches pass 2, so the list must hold three passes for the routine to be
  // taken.
  passes[0].zoneCovers = 2;
  return static_cast<Plan*>(plugin)->passes;
}

TEST(RunZones, WholeZoneRoutineReplacesItsPassesOnlyWithoutHostCalls) {
  for (bool hostCalls : {false, true}) {
    gZoneCalls.clear();
    std::vector<int> rows(11, 0);
    Plan plan{{&rows}, 11, 3};
    cv::EngineState state;
    state.zoneCount = 5;  // zones of 2 rows, the last of 3
    Recorder recorder;
    cv::ZoneHostCalls host;
    if (hostCalls) {
      host.progress = RecordProgress;
      host.context = &recorder;
    }
    cv::RunZones(state, PrepareWholeZones, &plan, host, cv::NativeZonePlatform());
    // Zones finish in no fixed order, so the calls are sorted before comparing.
    std::sort(gZoneCalls.begin(), gZoneCalls.end());
    const std::vector<std::pair<int32_t, int32_t>> whole = {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 3}};
    using Calls = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(gZoneCalls, hostCalls ? Calls() : whole);
    for (int v : rows) EXPECT_EQ(v, hostCalls ? 3 : 10) << (hostCalls ? "with" : "without") << " host calls";
  }
  // A list without the last covered pass runs row by row.
  gZoneCalls.clear();
  std::vector<int> rows(11, 0);
  Plan plan{{&rows}, 11, 2};
  cv::EngineState state;
  state.zoneCount = 5;
  cv::RunZones(state, PrepareWholeZones, &plan, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  EXPECT_TRUE(gZoneCalls.empty());
  for (int v : rows) EXPECT_EQ(v, 2);
}

// Command 4 makes the render record current while the passes are prepared, then restores the
// dialog record and leaves command 3. Under command 3 nothing is swapped.
TEST(RunZones, RenderSwapsTheRecordForTheRunAndReturnsToIdle) {
  RunResult r;
  int dialogRecord = 0, renderRecord = 0;
  r.state.controls = &dialogRecord;
  r.state.renderControls = &renderRecord;
  RunPlan(r, 5, 2, 1, -1, 4);
  EXPECT_EQ(r.seenControls, &renderRecord);
  EXPECT_EQ(r.state.controls, &dialogRecord);
  EXPECT_EQ(r.state.command, 3);

  RunResult preview;
  preview.state.controls = &dialogRecord;
  preview.state.renderControls = &renderRecord;
  RunPlan(preview, 5, 2, 1, -1, 3);
  EXPECT_EQ(preview.seenControls, &dialogRecord);
  EXPECT_EQ(preview.state.command, 3);
}

// Each submitter has its own state, buffers and rounding mode, so only the engine's shared
// machinery can make them disturb each other. The zone counts include 1 and others larger than the
// smallest heights.
TEST(RunZones, SeveralThreadsRunPassesAtOnceEachZoneOncePerPass) {
  struct Submitter {
    int32_t zones, height;
    int rounding;
    bool hostCalls;
  };
  const Submitter submitters[] = {
      {1, 23, FE_TONEAREST, false}, {2, 41, FE_UPWARD, false},   {3, 7, FE_TONEAREST, true},
      {5, 64, FE_DOWNWARD, false},  {16, 50, FE_TONEAREST, false}, {33, 97, FE_TOWARDZERO, true},
      {1, 12, FE_UPWARD, true},
  };
  constexpr int kFrames = 25;
  // Holds the submitters back until all threads exist, so that their runs overlap.
  std::atomic<bool> go{false};
  // One list per submitter, written by its thread alone and read only after the join.
  std::vector<std::string> faults[std::size(submitters)];
  std::vector<std::thread> threads;
  for (size_t s = 0; s < std::size(submitters); ++s) {
    // The index is captured by value because the loop goes on changing it; everything captured by
    // reference outlives the threads, which are joined below.
    threads.emplace_back([&, s] {
      const Submitter& sub = submitters[s];
      std::vector<std::string>& fault = faults[s];
      while (!go.load()) std::this_thread::yield();
      const int saved = std::fegetround();
      std::fesetround(sub.rounding);
      for (int frame = 0; frame < kFrames; ++frame) {
        const size_t h = size_t(sub.height);
        std::vector<int> buffers[4], visits[3], wrong[3];
        for (auto& b : buffers) b.assign(h, 0);
        // Differs by submitter, frame and row, so data leaking from another run changes the
        // result: submitter 1, frame 2, row 3 starts at 1000 + 74 + 33 % 17 = 1090.
        for (size_t y = 0; y < h; ++y) buffers[0][y] = int(s * 1000 + frame * 37 + y * 11 % 17);
        StagePlan plan;
        plan.hostCalls = sub.hostCalls;
        for (int p = 0; p < 3; ++p) {
          visits[p].assign(h, 0);
          wrong[p].assign(h, 0);
          // Pass p reads buffer p and writes buffer p + 1, so it is right only if the pass before
          // it has finished completely.
          plan.jobs[p] = {&buffers[p], &buffers[p + 1], &visits[p], &wrong[p], sub.rounding, p};
        }
        ProgressThreads progress;
        cv::ZoneHostCalls host;
        if (sub.hostCalls) {
          host.progress = NoteProgressThread;
          host.context = &progress;
        }
        cv::EngineState state;
        state.zoneCount = sub.zones;
        cv::RunZones(state, PrepareStages, &plan, host, cv::NativeZonePlatform());

        // Recomputes the three passes one after another on this thread as the reference; each swap
        // makes the newest rows the next input.
        std::vector<int> expected = buffers[0], next(h);
        for (int p = 0; p < 3; ++p) {
          for (size_t y = 0; y < h; ++y) next[y] = StageValue(expected, int32_t(y), p);
          expected.swap(next);
          for (size_t y = 0; y < h; ++y) {
            if (visits[p][y] != 1) fault.push_back("pass " + std::to_string(p) + " row " + std::to_string(y) +
                                                   " ran " + std::to_string(visits[p][y]) + " times");
            if (wrong[p][y]) fault.push_back("pass " + std::to_string(p) + " row " + std::to_string(y) +
                                             " ran in another rounding mode");
          }
        }
        if (buffers[3] != expected) fault.push_back("frame " + std::to_string(frame) + ": wrong result");
        if (sub.hostCalls) {
          // Every pass reports zone 0's rows plus one final call: 97 rows in 33 zones give 2 rows,
          // hence 3 x (2 + 1) = 9 calls.
          const size_t zoneZeroRows = size_t(cv::ZoneRows(sub.height, sub.zones, 0).rowCount);
          if (progress.ids.size() != 3 * (zoneZeroRows + 1)) fault.push_back("progress calls missing or extra");
          for (const std::thread::id& id : progress.ids)
            if (id == std::this_thread::get_id()) fault.push_back("progress from the submitting thread");
        }
      }
      std::fesetround(saved);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  for (size_t s = 0; s < std::size(submitters); ++s)
    EXPECT_TRUE(faults[s].empty()) << submitters[s].zones << " zones: " << faults[s].size() << " faults, first: "
                                   << faults[s].front();
}

TEST(TimingInfo, AlwaysFourZoneLines) {
  // The zero times still get their lines, and the fifth value, 99, must not appear in the text.
  uint32_t times[cv::kZoneTimeSlots] = {11, 22, 0, 0, 99};
  EXPECT_EQ(cv::TimingInfoText(times, 1234),
            "Time in zone 0 thread: 11\nTime in zone 1 thread: 22\nTime in zone 2 thread: 0\n"
            "Time in zone 3 thread: 0\n\nTime to process image: 1234\n");
}
