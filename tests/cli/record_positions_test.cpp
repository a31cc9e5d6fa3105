// Control files by dialog position: FIELD@P stores what the dialog's slider
// at P stores (its own setter), `record show --positions` gives each field's
// position, caption and panel, `record set --backing` says what the pick
// changed, `record fields` says what every field is; samples for the fits
// come from any frame of a sequence or clip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "effects/tessamar/parameters.h"
#include "effects/veltrane/parameters.h"
#include "framework/record_fields.h"
#include "tests/cli/cli_run.h"
#include "tools/footage/footage.h"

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

namespace {

// sample and the fits read a rectangle of any frame of a sequence or clip.
TEST_F(CliTest, SamplesComeFromAFrameOfASequenceOrClip) {
  const int colours[3][3] = {{200, 40, 30}, {30, 190, 60}, {20, 50, 210}};
  for (int f = 0; f < 3; ++f) {
    cv::Image image(8, 6);
    image.Fill(colours[f][0], colours[f][1], colours[f][2]);
    footage::WriteImageFile(Path("shot." + std::to_string(1001 + f) + ".png"), image);
  }
  const std::string encode = "ffmpeg -nostdin -loglevel error -start_number 1001 -i " + Quote(Path("shot.%04d.png")) +
                             " -c:v ffv1 -pix_fmt bgra " + Quote(Path("shot.mkv"));
  ASSERT_EQ(std::system(encode.c_str()), 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;  // on standard output, or standard error when refused
  } cases[] = {
      {{"sample", Path("shot.####.png"), "1,1,4,4", "--frame", "1002"}, 0, "30,190,60\n"},
      {{"sample", Path("shot.mkv"), "1,1,4,4", "--frame", "2"}, 0, "20,50,210\n"},
      {{"sample", Path("shot.1001.png"), "1,1,4,4", "--frame", "7"}, 0, "200,40,30\n"},  // a still is every frame
      {{"sample", Path("shot.####.png"), "1,1,4,4"}, 2, "give --frame N"},
      {{"sample", Path("shot.mkv"), "1,1,4,4"}, 2, "give --frame N"},
      {{"sample", Path("shot.####.png"), "1,1,4,4", "--frame", "1009"}, 1, "frame 1009: missing"},
      {{"sample", Path("shot.mkv"), "1,1,4,4", "--frame", "3"}, 1, "frame 3: missing"},
      {{"sample", Path("shot.mkv"), "1,1,4,4", "--frame", "x"}, 2, "--frame"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << Joined(c.args) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << Joined(c.args) << r.out << r.err;
  }
  const std::string file = Path("fit.orv");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", file}).status, 0);
  const CliRun fit = Cli({"fit", "black-matte", file, "--sample-rect", "1,1,4,4", Path("shot.mkv"), "--frame", "1"});
  EXPECT_EQ(fit.status, 0) << fit.err;
  EXPECT_EQ(fit.out.rfind("sample = 30,190,60\n", 0), 0u) << fit.out;
  const CliRun match = Cli({"fit", "match", file, "--frame", "1002", "--press", "fg:level", "--fg-sample-rect", "1,1,4,4",
                            Path("shot.%04d.png"), "--bg-sample", "230,225,210"});
  EXPECT_EQ(match.status, 0) << match.err;
  EXPECT_NE(match.out.find("fg = 30,190,60"), std::string::npos) << match.out;
}

}  // namespace
