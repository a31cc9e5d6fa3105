#include "framework/core/zones.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A pass that marks each row it processes with the zone-independent value 1.
struct MarkJob {
  std::vector<int>* rows;
};
void MarkRow(const void* job, int32_t row) { (*static_cast<const MarkJob*>(job)->rows)[size_t(row)] += 1; }

struct Recorder {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::set<std::thread::id> progressThreads;
  int abortAtRow = -1;
  int32_t lastRow = -1;
  int aborts = 0;
};

void RecordProgress(void* context, int32_t current, int32_t total) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> g(r->lock);
  r->progress.emplace_back(current, total);
  r->progressThreads.insert(std::this_thread::get_id());
  r->lastRow = current;
}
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
  void* seenControls = nullptr;
};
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

}  // namespace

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
  EXPECT_EQ(r.recorder.progressThreads.count(std::this_thread::get_id()), 0u);
  ASSERT_EQ(r.recorder.progress.size(), 122u);
  for (int32_t i = 0; i < 121; ++i) EXPECT_EQ(r.recorder.progress[size_t(i)], std::make_pair(i, int32_t(121)));
  EXPECT_EQ(r.recorder.progress.back(), std::make_pair(int32_t(121), int32_t(121)));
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
  r.state.zoneTime[0] = 12345;
  RunPlan(r, height, zones, 1, abortRow);
  for (int32_t y = 0; y < height; ++y) EXPECT_EQ(r.rows[size_t(y)], (y < abortRow || y >= 10) ? 1 : 0) << "row " << y;
  // Zone 0 ended without its final report and without recording a time.
  EXPECT_EQ(r.recorder.progress.back(), std::make_pair(abortRow, int32_t(10)));
  EXPECT_EQ(r.state.zoneTime[0], 12345u);
}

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

TEST(TimingInfo, AlwaysFourZoneLines) {
  uint32_t times[cv::kZoneTimeSlots] = {11, 22, 0, 0, 99};
  EXPECT_EQ(cv::TimingInfoText(times, 1234),
            "Time in zone 0 thread: 11\nTime in zone 1 thread: 22\nTime in zone 2 thread: 0\n"
            "Time in zone 3 thread: 0\n\nTime to process image: 1234\n");
}
