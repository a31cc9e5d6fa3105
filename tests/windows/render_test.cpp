// The plug-ins' render commands under Wine against the native renderer: the
// same frames and record give the same bytes, whatever the zone count; and
// the render driver's host calls as the host sees them.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "effects/corvaline/record.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/record.h"
#include "tests/windows/wine_harness.h"

using namespace winetest;

namespace {

std::string Cli() { return std::string(CORVALINE_NATIVE_BUILD) + "/tools/corvaline/corvaline"; }

// A shot-like frame: mostly a noisy backing colour, with patches of random
// colour (foreground) and random fourth bytes (external mattes).
cv::Image ShotLike(int width, int height, unsigned seed, const int (&backing)[3]) {
  cv::Image image = RandomImage(width, height, seed);
  // The + 7 keeps seed 0 from starting the xorshift below at zero, a state it could never leave.
  uint32_t x = seed * 747796405u + 7;
  for (int y = 0; y < height; ++y)
    for (int c = 0; c < width; ++c) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      uint8_t* p = &image.pixels[(size_t(y) * size_t(width) + size_t(c)) * 4];
      // Blocks of 4 by 3 pixels form diagonal bands, one block in three being foreground, and
      // roughly one pixel in eleven of the rest joins them. The generator has already stepped by
      // then, so it advances once per pixel whichever way this goes.
      const bool foreground = ((c / 4 + y / 3) % 3 == 0) || (x % 11 == 0);
      if (foreground) continue;  // keep the random colour
      for (int ch = 0; ch < 3; ++ch) {
        // Each channel takes its own byte of x and turns it into noise from -6 to 6. With a
        // backing of {50, 100, 200}, red first, byte 0 is blue and lands in 194..206, while byte 2
        // is red and lands in 44..56. The loop stops before the fourth byte, which stays random.
        const int noise = int((x >> (8 * ch)) % 13) - 6;
        const int v = backing[2 - ch] + noise;  // pixel bytes are blue, green, red
        p[ch] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return image;
}

// One record to render with. `plugin` also selects the field table, the native command and the
// screen colour offset further down, so those choices depend on the order of kPlugins. `name`
// becomes both the output folder and the gtest parameter name, so it must be unique and made of
// characters gtest accepts there.
struct RenderCase {
  const char* name;
  int plugin;                           // index into kPlugins
  std::vector<std::string> recordEdits; // `corvaline record set` arguments
};

// Lets gtest print a parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const RenderCase& c) { return os << c.name; }

// The cases go from factory settings through ordinary adjustments to values far out of range, NaN
// and infinities. For those last ones too the plug-in and the native renderer must agree byte for
// byte, not merely survive.
const RenderCase kRenderCases[] = {
    {"CorvalineFactory", 0, {}},
    {"CorvalineExternalMattes", 0, {"fgMatteSource=1", "fgMatteInvert=1", "bgMatteSource=2", "matteOutEnable=1"}},
    {"CorvalineMatteOnlyInverted", 0, {"matteOnly=1", "matteOutInvert=1", "bgMatteSource=1"}},
    {"CorvalineSizingSaturationBlack",
     0,
     {"sizing=0.8", "fgSaturation.g=0.5", "bgSaturation.r=1.2", "fgBlack.b=20", "blackGloss2=10", "cleanUp=0.3",
      "cleanUpBalance=70", "matteOutEnable=1"}},
    {"CorvalineGreenBackingTestColour", 0, {"--backing", "60,190,70", "bgTestEnable=1", "bgTestColor.r=200.7"}},
    {"CorvalineForeignValues",
     0,
     {"!matteDensity=nan", "!bgGamma.g=inf", "!fgLevel.r=-inf", "gate13=1e30", "bgBlack.b=949", "fgBlack.r=-1e9",
      "fgMatteSource=9", "sizing=3e38", "!matteNormalizer=nan"}},
    {"CorvalineForeignScreenColour", 0, {"--kind-screen", "7"}},
    {"VeltraneFactory", 1, {}},
    {"VeltraneOffsets", 1, {"masterOffset=6", "redOffset=3", "blueOffset=-2", "matteDensity=0.8"}},
    {"VeltraneForeign", 1, {"!masterOffset=nan", "!blackGloss=-inf", "matteDensity=1e30"}},
    {"VeltraneForeignScreenColour", 1, {"--kind-screen", "9"}},
    {"TessamarFactory", 2, {}},
    {"TessamarDenseGloss", 2, {"matteDensity=1.3", "blackGloss=12.5"}},
    {"TessamarForeign", 2, {"!matteDensity=nan", "!blackGloss=inf"}},
    {"TessamarForeignScreenColour", 2, {"--kind-screen", "5"}},
};

// Writes a record file: factory defaults, then the case's edits. The pseudo
// edit "--kind-screen N" writes screenColor directly (a foreign record), which
// the command line refuses to do by name; an edit "!FIELD=VALUE" writes a float
// the command line refuses to store (NaN, infinities) into the file's bytes.
std::string MakeRecord(const std::string& dir, const RenderCase& c) {
  const PluginName& p = kPlugins[c.plugin];
  const std::string path = dir + "/controls." + p.ext;
  std::string kind = p.name;
  // The command line is given the record kind in lower case, as in "tessamar".
  for (auto& ch : kind) ch = char(std::tolower(ch));
  Report r = RunNative({Cli(), "record", "defaults", kind, path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Sorts the edits by the way they reach the file: `edits` go through `record set`, `raw` and
  // `foreignScreen` are patched in afterwards, so `record set` never meets the patched values. -1
  // means that no foreign screen colour was asked for.
  std::vector<std::string> edits, raw;
  int foreignScreen = -1;
  for (size_t i = 0; i < c.recordEdits.size(); ++i) {
    // The ++i consumes the value, so the pseudo edit must be followed by one. Other options, such
    // as "--backing" and its "60,190,70", pass through to `record set` as two arguments in their
    // order.
    if (c.recordEdits[i] == "--kind-screen") foreignScreen = std::stoi(c.recordEdits[++i]);
    else if (c.recordEdits[i][0] == '!') raw.push_back(c.recordEdits[i].substr(1));
    else edits.push_back(c.recordEdits[i]);
  }
  if (!edits.empty()) {
    std::vector<std::string> args = {Cli(), "record", "set", path};
    args.insert(args.end(), edits.begin(), edits.end());
    r = RunNative(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  if (!raw.empty()) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    const cv::RecordFieldTable table = c.plugin == 0   ? corvaline::CompositorFieldTable()
                                       : c.plugin == 1 ? veltrane::GrainFieldTable()
                                                       : tessamar::ScreenFieldTable();
    for (const std::string& edit : raw) {
      // The '!' is already gone here: "bgGamma.g=inf" splits into the field "bgGamma.g" and the
      // text "inf", and std::strtof reads "nan", "inf" and "-inf" as well as plain numbers.
      const size_t eq = edit.find('=');
      const cv::RecordField* field = cv::FindField(table, edit.substr(0, eq).c_str());
      // An ASSERT would not compile in a function that returns a value, so a wrong name is
      // reported here and the write is guarded separately.
      EXPECT_TRUE(field && field->type == cv::FieldType::kFloat32) << edit;
      if (field) cv::WriteFloatField(bytes.data(), field->offset, std::strtof(edit.c_str() + eq + 1, nullptr));
    }
    WriteBytes(path, bytes);
  }
  if (foreignScreen >= 0) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Byte offset of the 16-bit screenColor in each plug-in's record. These are written out by
    // hand and must follow any change of the record layout. The low byte comes first, so "7" is
    // stored as 07 00, and only values from 0 to 255 fit this way.
    const size_t offset = c.plugin == 0 ? 210 : c.plugin == 1 ? 34 : 18;
    bytes[offset] = uint8_t(foreignScreen);
    bytes[offset + 1] = 0;
    WriteBytes(path, bytes);
  }
  return path;
}

class RenderCrossCheck : public ::testing::TestWithParam<RenderCase> {};

}  // namespace

// The plug-in's own kernel choice (SSE2 where the CPU has it) and its SSE2
// rows forced, against the native renderer's scalar rows and its own choice
// at several zone counts.
TEST_P(RenderCrossCheck, PluginUnderWineEqualsNativeAtEveryZoneCountAndKernel) {
  const RenderCase& c = GetParam();
  const PluginName& p = kPlugins[c.plugin];
  const std::string dir = FreshFolder(std::string("render-") + c.name);
  const std::string record = MakeRecord(dir, c);
  const int backing[3] = {50, 100, 200};
  const std::string native = c.plugin == 0 ? "composite" : c.plugin == 1 ? "degrain" : "correct";
  struct Size {
    int w, h;
  };
  // None of the widths is a multiple of four, so a kernel that takes four pixels at a time has
  // some left over in each row. All heights are below 64, and three of them below 7, which gives
  // the runs with many zones more zones than rows.
  for (const Size s : {Size{37, 23}, Size{1, 9}, Size{9, 1}, Size{6, 3}, Size{67, 5}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const std::string fg = dir + "/fg.png", bg = dir + "/bg.png";
    // The seed depends on the size, 37 * 31 + 23 = 1170 for the first one, so each size gets its
    // own picture and a rerun gets the same one.
    WriteImage(fg, ShotLike(s.w, s.h, unsigned(s.w * 31 + s.h), backing));
    // The third plug-in's second input is drawn around the same backing colour as its foreground;
    // the other plug-ins get plain random pixels there.
    WriteImage(bg, c.plugin == 2 ? ShotLike(s.w, s.h, unsigned(s.w + 5), backing) : RandomImage(s.w, s.h, 99));
    std::vector<std::string> hostArgs = {HostPath(), PluginPath(p), "--folder", dir, "render", "--fg", fg};
    // The second image is passed only to a plug-in that takes two sources; the native command
    // below follows the same rule.
    if (p.sourceCount == 2) hostArgs.insert(hostArgs.end(), {"--bg", bg});
    hostArgs.insert(hostArgs.end(), {"--record", record, "-o", dir + "/wine.png"});
    const Report w = RunWine(hostArgs);
    // Checked before the ASSERT on the exit code, which would leave the test and hide what the
    // ledger has to say.
    EXPECT_TRUE(LedgerClean(w));
    ASSERT_EQ(w.exitCode, 0) << w.output;
    EXPECT_EQ(w.Get("result"), "0");
    EXPECT_EQ(w.Get("record-locks-left"), "0");
    const cv::Image fromWine = ReadImage(dir + "/wine.png");
    // Replaces the output path and nothing else, which works only while that path is the last
    // argument. The first picture stays on disk and in `fromWine`, the reference for all the
    // comparisons that follow.
    hostArgs.back() = dir + "/wine-sse2.png";
    const Report forced = RunWine(hostArgs, 60, "CORVALINE_KERNEL=sse2");
    ASSERT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_TRUE(ReadImage(dir + "/wine-sse2.png").pixels == fromWine.pixels) << "SSE2 rows forced";
    {
      std::vector<std::string> args = {Cli(), native, fg};
      if (p.sourceCount == 2) args.push_back(bg);
      args.insert(args.end(), {"--controls", record, "--threads", "3", "-o", dir + "/native-scalar.png", "-y"});
      // Three threads and scalar rows on this side, against the plug-in's own choices on the
      // other, so kernel and zone split differ at once.
      const Report n = RunNative(args, 120, "CORVALINE_KERNEL=scalar");
      ASSERT_EQ(n.exitCode, 0) << n.output;
      EXPECT_TRUE(ReadImage(dir + "/native-scalar.png").pixels == fromWine.pixels) << "native scalar rows";
    }
    // The native renderer picks its own kernel here and only the number of zones changes. A row
    // that depended on where its zone starts would show up as a difference between these runs.
    for (const char* zones : {"1", "3", "7", "64"}) {
      std::vector<std::string> args = {Cli(), native, fg};
      if (p.sourceCount == 2) args.push_back(bg);
      args.insert(args.end(), {"--controls", record, "--threads", zones, "-o", dir + "/native.png", "-y"});
      const Report n = RunNative(args);
      ASSERT_EQ(n.exitCode, 0) << n.output;
      EXPECT_TRUE(ReadImage(dir + "/native.png").pixels == fromWine.pixels) << zones << " zones";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, RenderCrossCheck, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

TEST(RenderDriverUnderWine, ProgressFromZoneZeroAndAbortLeavesTheRestOfZoneZero) {
  const std::string dir = FreshFolder("render-abort");
  const int height = 60, width = 8;
  const int backing[3] = {50, 100, 200};
  WriteImage(dir + "/fg.png", ShotLike(width, height, 3, backing));
  WriteImage(dir + "/ref.png", ShotLike(width, height, 4, backing));
  const std::string record = dir + "/controls.tmr";
  ASSERT_EQ(RunNative({Cli(), "record", "defaults", "tessamar", record}).exitCode, 0);
  const std::string plugin = PluginPath(kPlugins[2]);

  // A full render: every progress call on one worker thread, (i, rows) before
  // each row of zone 0 and (rows, rows) once at the end.
  Report full = RunWine({HostPath(), plugin, "--folder", dir, "render", "--fg", dir + "/fg.png", "--bg",
                         dir + "/ref.png", "--record", record, "--log-progress", "-o", dir + "/full.png"});
  EXPECT_TRUE(LedgerClean(full));
  ASSERT_EQ(full.exitCode, 0) << full.output;
  // The expected counts follow from the processor count the host reports. With 8 processors there
  // are 8 zones and zone 0 has 60 / 8 = 7 rows; from 20 processors on the zones stay at 20 and
  // zone 0 has 3 rows.
  const int processors = std::stoi(full.Get("processors"));
  const int zones = processors > 20 ? 20 : processors;
  const int rows = height / zones;
  EXPECT_EQ(full.Get("progress-on-host-thread"), "0");
  const auto progress = full.All("progress");
  // One call for each row and one at the end: 7 rows give 8 lines, "0 7" up to "7 7". The size is
  // asserted first because the loop indexes by it.
  ASSERT_EQ(progress.size(), size_t(rows + 1));
  for (int i = 0; i <= rows; ++i) EXPECT_EQ(progress[size_t(i)], std::to_string(i) + " " + std::to_string(rows));

  // Abort at row 2 of zone 0: zone 0's rows from 2 on keep the host's filler;
  // every other row equals the full render.
  if (rows < 3) GTEST_SKIP() << "too many processors for a " << height << "-row frame";
  Report aborted = RunWine({HostPath(), plugin, "--folder", dir, "render", "--fg", dir + "/fg.png", "--bg",
                            dir + "/ref.png", "--record", record, "--abort-row", "2", "-o", dir + "/aborted.png"});
  EXPECT_TRUE(LedgerClean(aborted));
  ASSERT_EQ(aborted.exitCode, 0) << aborted.output;
  // An abort is not an error to the host: the command still returns 0.
  EXPECT_EQ(aborted.Get("result"), "0");
  const cv::Image a = ReadImage(dir + "/aborted.png"), f = ReadImage(dir + "/full.png");
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = (size_t(y) * width + size_t(x)) * 4;
      // With 7 rows in zone 0, rows 2 to 6 must still hold the filler byte 0xCD. Rows 0 and 1 were
      // done before the abort, and rows from 7 on belong to other zones, which run to their end.
      if (y >= 2 && y < rows) {
        for (int b = 0; b < 4; ++b) EXPECT_EQ(a.pixels[i + size_t(b)], 0xCD) << "row " << y;
      } else {
        EXPECT_EQ(std::memcmp(&a.pixels[i], &f.pixels[i], 4), 0) << "row " << y;
      }
    }
}

TEST(RenderDriverUnderWine, HostFloatSettingsDoNotChangeTheBytesAndAreRestored) {
  const std::string dir = FreshFolder("render-hostile-fp");
  const int backing[3] = {50, 100, 200};
  WriteImage(dir + "/fg.png", ShotLike(41, 17, 12, backing));
  WriteImage(dir + "/bg.png", RandomImage(41, 17, 13));
  const std::string record = dir + "/controls.orv";
  ASSERT_EQ(RunNative({Cli(), "record", "defaults", "corvaline", record}).exitCode, 0);
  ASSERT_EQ(RunNative({Cli(), "record", "set", record, "sizing=0.55", "fgSaturation.r=0.7", "bgSaturation.b=1.1",
                       "cleanUp=0.4", "fgBlack.g=13", "bgGamma.r=37", "shadowNoise=0.913"})
                .exitCode,
            0);
  const Report w = RunWine({HostPath(), PluginPath(kPlugins[0]), "--folder", dir, "render", "--fg", dir + "/fg.png",
                            "--bg", dir + "/bg.png", "--record", record, "--hostile-fp", "-o", dir + "/wine.png"});
  EXPECT_TRUE(LedgerClean(w));
  ASSERT_EQ(w.exitCode, 0) << w.output;
  // The whole text is compared, so a render that leaves either register with another value fails
  // here even when its pixels are right.
  EXPECT_EQ(w.Get("host-fp-after"), "x87=0x0E7F mxcsr=0xFFC0");
  // This run gets no counterpart of --hostile-fp, so equal pixels mean that the host's settings
  // did not reach the plug-in's arithmetic.
  ASSERT_EQ(RunNative({Cli(), "composite", dir + "/fg.png", dir + "/bg.png", "--controls", record, "-o",
                       dir + "/native.png"})
                .exitCode,
            0);
  EXPECT_TRUE(ReadImage(dir + "/wine.png").pixels == ReadImage(dir + "/native.png").pixels);
}

TEST(RenderDriverUnderWine, TessamarWithoutSecondInputCopiesTheForegroundOpaque) {
  const std::string dir = FreshFolder("render-no-reference");
  const cv::Image fg = RandomImage(11, 5, 8);
  WriteImage(dir + "/fg.png", fg);
  const std::string record = dir + "/controls.tmr";
  ASSERT_EQ(RunNative({Cli(), "record", "defaults", "tessamar", record}).exitCode, 0);
  // No --bg is given, which is the case under test: with nothing to compare against, the plug-in
  // must still deliver a picture and return normally.
  const Report r = RunWine({HostPath(), PluginPath(kPlugins[2]), "--folder", dir, "render", "--fg", dir + "/fg.png",
                            "--record", record, "-o", dir + "/out.png"});
  EXPECT_TRUE(LedgerClean(r));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  cv::Image expected = fg;
  // Visits bytes 3, 7, 11 and so on, the fourth byte of each pixel. The input has random values
  // there, so a plain copy of the foreground would not pass.
  for (size_t i = 3; i < expected.pixels.size(); i += 4) expected.pixels[i] = 255;
  EXPECT_TRUE(ReadImage(dir + "/out.png").pixels == expected.pixels);
}

namespace {

// A record of the plug-in's kind with every field drawn at random: mostly
// values a slider or a typed number gives, sometimes far outside, now and then
// NaN or an infinity; switches and sources 0..3; the backing colour random with
// its dominant channel by the rule, or (rarely) a foreign one.
std::vector<uint8_t> RandomRecord(int plugin, uint32_t& x) {
  // The state belongs to the caller and carries on from record to record, which makes the records
  // of one run differ. It must not start at zero, because xorshift would then return zero forever.
  auto next = [&x]() {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  // Starts from zeros, so bytes that no field of the table covers have a fixed value.
  std::vector<uint8_t> bytes(kPlugins[plugin].recordSize, 0);
  const cv::RecordFieldTable table = plugin == 0   ? corvaline::CompositorFieldTable()
                                     : plugin == 1 ? veltrane::GrainFieldTable()
                                                   : tessamar::ScreenFieldTable();
  // Drawn before the loop, so that the backing fields and screenColor agree wherever the table
  // places them. A braced list is evaluated from left to right, which keeps the order of the three
  // draws fixed.
  int backing[3] = {int(next() % 256), int(next() % 256), int(next() % 256)};
  for (int i = 0; i < table.count; ++i) {
    const cv::RecordField& f = table.fields[i];
    const std::string name = f.name;
    if (f.type == cv::FieldType::kFloat32) {
      // Out of 20 outcomes, 12 keep the value from 0 to 2, four give a whole number from -100 to
      // 100, two give a multiple of 0.5 from -499.5 to 499.5, one gives NaN, and one gives either
      // infinity or -3e38.
      const uint32_t kind = next() % 20;
      float v = float(next() % 2001) / 1000.0f;  // 0..2 in steps of 0.001
      if (kind < 4) v = float(int(next() % 201) - 100);
      else if (kind < 6) v = float(int(next() % 1999) - 999) * 0.5f;
      else if (kind == 6) v = std::numeric_limits<float>::quiet_NaN();
      else if (kind == 7) v = (next() & 1) ? std::numeric_limits<float>::infinity() : -3e38f;
      cv::WriteFloatField(bytes.data(), f.offset, v);
    } else if (name == "backingRed" || name == "backingGreen" || name == "backingBlue") {
      const int c = name == "backingRed" ? 0 : name == "backingGreen" ? 1 : 2;
      cv::WriteInt16Field(bytes.data(), f.offset, int16_t(backing[c]));
    } else if (name == "screenColor") {
      const int16_t rule = cv::ScreenColorFor(backing[0], backing[1], backing[2]);
      // About one record in ten ignores the rule and stores a number from -2 to 4.
      cv::WriteInt16Field(bytes.data(), f.offset, next() % 10 == 0 ? int16_t(next() % 7) - 2 : rule);
    } else {
      // The remaining 16-bit fields are switches and sources alike. All get 0 to 3, so a switch
      // also meets values other than 0 and 1.
      cv::WriteInt16Field(bytes.data(), f.offset, int16_t(next() % 4));
    }
  }
  return bytes;
}

class RandomRecords : public ::testing::TestWithParam<PluginName> {};

}  // namespace

TEST_P(RandomRecords, PluginUnderWineEqualsNative) {
  const PluginName& p = GetParam();
  // Turns the parameter back into its index, which the table and command choices need. The search
  // has no end test: it relies on the parameters being taken from kPlugins itself, as the
  // instantiation below does.
  int plugin = 0;
  while (std::string(kPlugins[plugin].name) != p.name) ++plugin;
  const std::string dir = FreshFolder(std::string("render-random-") + p.name);
  const int backing[3] = {50, 100, 200};
  const std::string fg = dir + "/fg.png", bg = dir + "/bg.png";
  WriteImage(fg, ShotLike(29, 13, 21, backing));
  WriteImage(bg, plugin == 2 ? ShotLike(29, 13, 22, backing) : RandomImage(29, 13, 23));
  const std::string native = plugin == 0 ? "composite" : plugin == 1 ? "degrain" : "correct";
  // A fixed seed for each plug-in makes a failure repeatable: "record 5" is the sixth record drawn
  // from it.
  uint32_t x = 0x9E3779B9u + unsigned(plugin);
  for (int i = 0; i < 24; ++i) {
    const std::string record = dir + "/random." + p.ext;
    // The record and both pictures are overwritten in each round, so after a mismatch the folder
    // holds the files of the last round that ran, not necessarily those of the failing one.
    WriteBytes(record, RandomRecord(plugin, x));
    std::vector<std::string> hostArgs = {HostPath(), PluginPath(p), "--folder", dir, "render", "--fg", fg};
    if (p.sourceCount == 2) hostArgs.insert(hostArgs.end(), {"--bg", bg});
    hostArgs.insert(hostArgs.end(), {"--record", record, "-o", dir + "/wine.png"});
    const Report w = RunWine(hostArgs);
    EXPECT_TRUE(LedgerClean(w));
    ASSERT_EQ(w.exitCode, 0) << w.output;
    std::vector<std::string> args = {Cli(), native, fg};
    if (p.sourceCount == 2) args.push_back(bg);
    args.insert(args.end(), {"--controls", record, "--threads", "3", "-o", dir + "/native.png", "-y"});
    const Report n = RunNative(args);
    ASSERT_EQ(n.exitCode, 0) << n.output;
    EXPECT_TRUE(ReadImage(dir + "/native.png").pixels == ReadImage(dir + "/wine.png").pixels) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, RandomRecords, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginName>& info) { return std::string(info.param.name); });
