/*
 * Checks three helpers by their results alone: what PlanRender chooses for a host record, when
 * JoinHostFolder yields a path, and when TakeWholeRecord overwrites its target. The render cases
 * sit in a table that one loop turns into host records and needs, while the other two tests use
 * small buffers whose sizes lie right at the limit being checked. The tests share no state and can
 * run in any order.
 */
#include "framework/host_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cv::HostRecord;
using cv::RenderAction;

// One row of the plan test: the fields up to addressLimit are inputs, the last two the expected
// plan. A row that expects kNothing also expects frameBytes 0.
struct PlanCase {
  const char* what;
  uint32_t control, first, second, destination;
  int32_t width, height;
  size_t blockBytes;
  bool needsSecond;
  unsigned long long addressLimit;
  RenderAction action;
  size_t frameBytes;
};

// All bits set, so the address limit decides nothing in the rows that use it.
constexpr unsigned long long kBig = ~0ull;

// The test asks for a record of 312 bytes, so blocks of 312 and 311 lie on either side of the
// limit. Frame bytes are width x height x 4, as in 3 x 2 x 4 = 24. The last two rows share a frame
// of 2^64 - 2^34 + 4 bytes, which still fits 64 bits, so only the address limit tells them apart.
const PlanCase kPlans[] = {
    {"a whole record renders", 1, 16, 32, 48, 3, 2, 312, false, kBig, RenderAction::kRunZones, 24},
    {"no control handle copies", 0, 16, 32, 48, 3, 2, 312, false, kBig, RenderAction::kCopyFirstSource, 24},
    {"a block short of the record copies", 1, 16, 32, 48, 3, 2, 311, false, kBig, RenderAction::kCopyFirstSource, 24},
    {"a missing needed second source copies", 1, 16, 0, 48, 3, 2, 312, true, kBig, RenderAction::kCopyFirstSource, 24},
    {"a missing optional second source renders", 1, 16, 0, 48, 3, 2, 312, false, kBig, RenderAction::kRunZones, 24},
    {"no first source: nothing", 1, 0, 32, 48, 3, 2, 312, false, kBig, RenderAction::kNothing, 0},
    {"no destination: nothing", 0, 16, 32, 0, 3, 2, 312, false, kBig, RenderAction::kNothing, 0},
    {"a frame wider than the zone routines copies", 1, 16, 32, 48, 32768, 1, 312, false, kBig,
     RenderAction::kCopyFirstSource, 32768u * 4},
    {"the widest supported frame renders", 1, 16, 32, 48, 32767, 1, 312, false, kBig, RenderAction::kRunZones,
     32767u * 4},
    {"zero rows: nothing", 1, 16, 32, 48, 3, 0, 312, false, kBig, RenderAction::kNothing, 0},
    {"negative width: nothing", 0, 16, 32, 48, -3, 2, 312, false, kBig, RenderAction::kNothing, 0},
    {"a copy past the address space: nothing", 0, 16, 32, 48, 0x7fffffff, 0x7fffffff, 0, false, 0xffffffffull,
     RenderAction::kNothing, 0},
    {"the same copy where it can be addressed", 0, 16, 32, 48, 0x7fffffff, 0x7fffffff, 0, false, kBig,
     RenderAction::kCopyFirstSource, size_t(0x7fffffffull * 0x7fffffffull * 4)},
};

TEST(HostEntryTest, RenderPlanFollowsTheHostRecord) {
  for (const PlanCase& c : kPlans) {
    HostRecord host{};
    host.controlHandle = c.control;
    host.firstSource = c.first;
    host.secondSource = c.second;
    host.destination = c.destination;
    host.frameWidth = c.width;
    host.frameHeight = c.height;
    cv::RenderNeeds needs;
    needs.recordSize = 312;
    needs.needsSecondSource = c.needsSecond;
    const cv::RenderPlan plan = cv::PlanRender(host, c.blockBytes, needs, c.addressLimit);
    EXPECT_EQ(plan.action, c.action) << c.what;
    EXPECT_EQ(plan.frameBytes, c.frameBytes) << c.what;
  }
}

TEST(HostEntryTest, HostFolderJoinsOnlyWhenTheWholePathFits) {
  // Exactly the first join: 5 + 8 characters and the NUL.
  char path[14];
  // Filled with a non-zero character, so the terminator found later must have been written by the
  // join.
  std::memset(path, 'x', sizeof path);
  EXPECT_TRUE(cv::JoinHostFolder("C:\\h\\", 260, "Pref.orv", path, sizeof path));
  EXPECT_STREQ(path, "C:\\h\\Pref.orv");
  // 6 + 8 characters and the NUL need 15.
  EXPECT_FALSE(cv::JoinHostFolder("C:\\hh\\", 260, "Pref.orv", path, sizeof path));
  // A failed join leaves an empty string, neither the path of the earlier call nor a cut-off one.
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(cv::JoinHostFolder(nullptr, 260, "P", path, sizeof path));
  EXPECT_STREQ(path, "");
  // A folder without a NUL inside its capacity is read no further: the
  // scan stops at the capacity, and the result holds that many characters.
  const char unterminated[3] = {'A', 'B', 'C'};
  EXPECT_TRUE(cv::JoinHostFolder(unterminated, sizeof unterminated, "d", path, sizeof path));
  EXPECT_STREQ(path, "ABCd");
}

TEST(HostEntryTest, ASettingsReadReplacesTheRecordOnlyWhenWhole) {
  const std::vector<uint8_t> file = {1, 2, 3, 4};
  // Covers every short read from 0 to 3 bytes and then the whole 4.
  for (size_t read = 0; read <= file.size(); ++read) {
    std::vector<uint8_t> record = {9, 9, 9, 9};
    const bool taken = cv::TakeWholeRecord(file.data(), read, 4, record.data());
    EXPECT_EQ(taken, read == 4) << read;
    // After a short read all four nines must remain: a partly replaced record fails here.
    EXPECT_EQ(record, taken ? file : std::vector<uint8_t>(4, 9)) << read;
  }
}

}  // namespace
