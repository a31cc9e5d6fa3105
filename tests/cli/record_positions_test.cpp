// Control files by dialog position: FIELD@P stores what the dialog's slider
// at P stores (its own setter), `record show --positions` gives each field's
// position, caption and panel, `record set --backing` says what the pick
// changed, `record fields` says what every field is.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "effects/tessamar/parameters.h"
#include "effects/veltrane/parameters.h"
#include "framework/record_fields.h"
#include "tests/cli/cli_run.h"

namespace {

using namespace clitest;

struct Kind {
  const char* name;
  const char* extension;
  cv::SliderTable table;
  cv::RecordFieldTable fields;
};
const Kind kKinds[] = {
    {"corvaline", "orv", corvaline::CompositorSliderTable(), corvaline::CompositorFieldTable()},
    {"veltrane", "vtr", veltrane::GrainSliderTable(), veltrane::GrainFieldTable()},
    {"tessamar", "tmr", tessamar::ScreenSliderTable(), tessamar::ScreenFieldTable()},
};

// Every slider of every record set by a position of its own in one command:
// each field holds the slider setter's value, and --positions shows the
// position back with the row's caption and a panel.
TEST_F(CliTest, PositionsGoThroughTheSlidersSetterAndShowBack) {
  for (const Kind& k : kKinds) {
    const std::string file = Path(std::string("p.") + k.extension);
    ASSERT_EQ(Cli({"record", "defaults", k.name, file}).status, 0);
    std::vector<std::string> args = {"record", "set", file};
    std::map<std::string, int> positions;
    for (int i = 0; i < k.table.count; ++i) {
      const int p = (i * 37 + 11) % 101;  // every row its own position on 0..100
      positions[k.table.rows[i].field] = p;
      args.push_back(std::string(k.table.rows[i].field) + "@" + std::to_string(p));
    }
    ASSERT_EQ(Cli(args).status, 0) << k.name;
    const std::vector<uint8_t> bytes = Bytes(file);
    for (int i = 0; i < k.table.count; ++i) {
      const cv::SliderRow& row = k.table.rows[i];
      float stored;
      std::memcpy(&stored, bytes.data() + row.offset, sizeof stored);
      EXPECT_EQ(stored, cv::SliderValueAt(row, positions[row.field])) << row.field;
    }
    const CliRun shown = Cli({"record", "show", file, "--positions"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::istringstream lines(shown.out);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string field, value, position;
      words >> field >> value >> position;
      if (!positions.count(field)) continue;
      ++rows;
      EXPECT_EQ(position, "@" + std::to_string(positions[field])) << line;
      EXPECT_NE(line.find("\""), std::string::npos) << "no caption or panel: " << line;
    }
    EXPECT_EQ(rows, k.table.count) << k.name;
  }
  // A typed position beyond the slider's travel goes through the same setter;
  // fields without a slider and positions out of the number box's range are refused.
  const std::string file = Path("p.orv");
  ASSERT_EQ(Cli({"record", "set", file, "fgGamma.g@999", "shadowNoise@0"}).status, 0);
  corvaline::CntrlRecord r;
  std::memcpy(&r, Bytes(file).data(), sizeof r);
  EXPECT_EQ(r.fgGamma[1], (999 - 50) * 4.0f);
  EXPECT_EQ(r.shadowNoise, 0.9f);
  for (const char* bad : {"matteDensity@1000", "matteDensity@-1", "matteDensity@", "fgMatteSource@1", "backingRed@3",
                          "nosuch@3", "matteDensity@2x"}) {
    const CliRun refused = Cli({"record", "set", file, bad});
    EXPECT_EQ(refused.status, 2) << bad << refused.err;
    EXPECT_EQ(Bytes(file), std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r))
        << bad;
  }
  const CliRun shown = Cli({"record", "show", file, "--positions"});
  EXPECT_NE(shown.out.find("\"FG Gamma Green\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"FG Gamma\""), std::string::npos) << shown.out;
}

// A green pick sets gate2 as well as the colour: every changed field is named.
TEST_F(CliTest, TheBackingPickSaysEveryFieldItChanged) {
  const std::string file = Path("b.orv");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", file}).status, 0);
  const CliRun green = Cli({"record", "set", file, "--backing", "60,190,70"});
  ASSERT_EQ(green.status, 0) << green.err;
  for (const char* said : {"gate2 = 0.5 (was 0)", "screenColor = 1 (was 2)", "backingRed = 60 (was 50)",
                           "backingGreen = 190 (was 100)", "backingBlue = 70 (was 200)"})
    EXPECT_NE(green.out.find(said), std::string::npos) << said << "\n" << green.out;
  EXPECT_EQ(green.out.find("matteDensity"), std::string::npos) << green.out;
  const CliRun again = Cli({"record", "set", file, "--backing", "60,190,70"});
  EXPECT_NE(again.out.find("changed nothing"), std::string::npos) << again.out;
}

// `record fields`: one line for every field of the record, each with what it
// does; slider fields with their caption and panel.
TEST(RecordFields, EveryFieldIsExplained) {
  for (const Kind& k : kKinds) {
    const CliRun r = Cli({"record", "fields", k.name});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int i = 0;
    for (; std::getline(lines, line); ++i) {
      ASSERT_LT(i, k.fields.count) << line;
      const std::string name = k.fields.fields[i].name;
      EXPECT_EQ(line.rfind(name + ": ", 0), 0u) << line;
      EXPECT_GT(line.size(), name.size() + 12) << line;  // more than the field's name
    }
    EXPECT_EQ(i, k.fields.count) << k.name;
  }
  const CliRun r = Cli({"record", "fields", "corvaline"});
  EXPECT_NE(r.out.find("gate2: \"Gate 2\" on the \"Flare\" panel"), std::string::npos) << r.out;
}

}  // namespace
