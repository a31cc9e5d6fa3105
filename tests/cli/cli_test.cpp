// The corvaline command line: record files, field edits, the backing rule,
// errors with their exit statuses, and that a failed run leaves no output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effects/corvaline/fits.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/tables.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/record.h"
#include "tests/cli/cli_run.h"
#include "tools/footage/footage.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

TEST_F(CliTest, FactoryRecordsEqualTheDefaultsOnAZeroedBlock) {
  corvaline::CntrlRecord c;
  std::memset(&c, 0, sizeof c);
  corvaline::SetCompositorDefaults(c);
  veltrane::CntrlRecord v;
  std::memset(&v, 0, sizeof v);
  veltrane::SetGrainDefaults(v);
  tessamar::CntrlRecord t;
  std::memset(&t, 0, sizeof t);
  tessamar::SetScreenDefaults(t);
  const struct {
    const char* kind;
    const char* file;
    const void* expected;
    size_t size;
  } cases[] = {{"corvaline", "a.orv", &c, sizeof c}, {"veltrane", "a.vtr", &v, sizeof v}, {"tessamar", "a.tmr", &t, sizeof t}};
  for (const auto& k : cases) {
    ASSERT_EQ(Cli({"record", "defaults", k.kind, Path(k.file)}).status, 0) << k.kind;
    const std::vector<uint8_t> bytes = Bytes(Path(k.file));
    ASSERT_EQ(bytes.size(), k.size) << k.kind;
    EXPECT_EQ(std::memcmp(bytes.data(), k.expected, k.size), 0) << k.kind;
  }
}

TEST_F(CliTest, SetAndShowRoundTripEveryFieldKind) {
  const std::string f = Path("c.orv");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", f}).status, 0);
  ASSERT_EQ(Cli({"record", "set", f, "fgGamma.g=-12.5", "matteOnly=1", "whiteBalance=1.001"}).status, 0);
  const CliRun shown = Cli({"record", "show", f});
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("fgGamma.r = 1\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("fgGamma.g = -12.5\n"), std::string::npos);
  EXPECT_NE(shown.out.find("matteOnly = 1\n"), std::string::npos);
  // Shown with enough digits to read back the same float.
  EXPECT_NE(shown.out.find("whiteBalance = 1.00100005\n"), std::string::npos) << shown.out;
  corvaline::CntrlRecord r;
  const std::vector<uint8_t> bytes = Bytes(f);
  std::memcpy(&r, bytes.data(), sizeof r);
  EXPECT_EQ(r.fgGamma[1], -12.5f);
  EXPECT_EQ(r.matteOnly, 1);
  // Every field is listed once, by name.
  size_t lines = 0;
  for (char ch : shown.out) lines += ch == '\n';
  EXPECT_EQ(lines, size_t(corvaline::CompositorFieldTable().count));
}

TEST_F(CliTest, BackingRuleSetsScreenColourAndGateTwoForGreen) {
  struct Case {
    const char* backing;
    int screenColor;
    const char* gate2Before;
    float gate2After;
  };
  const Case cases[] = {
      {"120,120,60", 2, "0", 0.0f},   // red and green tie: blue
      {"200,100,100", 0, "0", 0.0f},  // red
      {"60,190,70", 1, "0", 0.5f},    // green with gate2 exactly 0
      {"60,190,70", 1, "0.25", 0.25f},
      {"90,160,160", 2, "0", 0.0f},
  };
  for (const Case& c : cases) {
    const std::string f = Path("b.orv");
    ASSERT_EQ(Cli({"record", "defaults", "corvaline", f, "-y"}).status, 0);
    ASSERT_EQ(Cli({"record", "set", f, std::string("gate2=") + c.gate2Before}).status, 0);
    ASSERT_EQ(Cli({"record", "set", f, "--backing", c.backing}).status, 0) << c.backing;
    corvaline::CntrlRecord r;
    std::memcpy(&r, Bytes(f).data(), sizeof r);
    EXPECT_EQ(r.screenColor, c.screenColor) << c.backing;
    EXPECT_EQ(r.gate2, c.gate2After) << c.backing << " gate2 " << c.gate2Before;
    int rgb[3];
    std::sscanf(c.backing, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]);
    EXPECT_EQ(r.backingRed, rgb[0]);
    EXPECT_EQ(r.backingGreen, rgb[1]);
    EXPECT_EQ(r.backingBlue, rgb[2]);
  }
}

TEST_F(CliTest, ErrorsNameTheCulpritWithTheirExitStatusAndLeaveNoOutput) {
  WritePng("fg.png", 8, 6, 40);
  WritePng("bg.png", 8, 6, 90);
  WritePng("small.png", 7, 6, 90);
  { std::ofstream(Path("junk.png")) << "not a png"; }
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", Path("ok.orv")}).status, 0);
  { std::ofstream(Path("short.orv"), std::ios::binary) << std::string(136, '\0'); }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string mentions;
  };
  const std::string fg = Path("fg.png"), bg = Path("bg.png"), out = Path("out.png");
  const Case cases[] = {
      {{"composite", fg, Path("small.png"), "-o", out}, 1, "small.png"},
      {{"composite", fg, Path("junk.png"), "-o", out}, 1, "junk.png"},
      {{"composite", fg, Path("missing.png"), "-o", out}, 1, "missing.png"},
      {{"composite", fg, bg, "-o", out, "--set", "noSuchField=1"}, 2, "noSuchField"},
      {{"composite", fg, bg, "-o", out, "--set", "matteDensity=lots"}, 2, "matteDensity"},
      {{"composite", fg, bg, "-o", out, "--set", "matteOnly=70000"}, 2, "matteOnly"},
      {{"composite", fg, bg, "-o", out, "--set", "backingRed=3"}, 2, "backingRed"},
      {{"composite", fg, bg, "-o", out, "--controls", Path("short.orv")}, 1, "short.orv"},
      {{"composite", fg, bg, "-o", out, "--threads", "0"}, 2, "--threads"},
      {{"composite", fg, bg, "-o", out, "--png-level", "13"}, 2, "--png-level"},
      {{"composite", fg, bg, "-o", out, "--backing", "1,2"}, 2, "--backing"},
      {{"composite", fg, "-o", out}, 2, "usage"},
      {{"degrain", fg, "-o", out, "--matte", Path("m.png")}, 2, "--preview"},
      {{"correct", fg, Path("small.png"), "-o", out}, 1, "small.png"},
      {{"record", "show", Path("short.orv")}, 1, "short.orv"},
      {{"record", "show", Path("ok.txt")}, 2, "ok.txt"},
      {{"record", "defaults", "nobody", Path("x.orv")}, 2, "nobody"},
      {{"fit", "screen-values", Path("ok.orv"), "--sample", "1,2,3"}, 2, "veltrane"},
      {{"fit", "black-matte", Path("ok.orv"), "--sample-rect", "0,0,50,50", fg}, 1, "fg.png"},
      {{"fit", "match", Path("ok.orv"), "--press", "fg:level", "--fg-sample", "1,2,3"}, 2, "background sample"},
      {{"fit", "match", Path("ok.orv"), "--press", "fg:hue", "--fg-sample", "1,2,3", "--bg-sample", "1,2,3"},
       2, "fg:hue"},
      {{"fit", "match", Path("ok.orv"), "--fg-sample", "1,2,3", "--press", "fg:level"}, 2, "--press"},
      {{"frobnicate"}, 2, "frobnicate"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << line << "\n" << r.err;
    EXPECT_FALSE(fs::exists(out)) << line;
  }
  // The short file was not changed by the failed commands.
  EXPECT_EQ(Bytes(Path("short.orv")).size(), 136u);
}

TEST_F(CliTest, PreviewAndRenderDifferOnlyWhereTheirRulesDo) {
  // A frame of the factory backing over a grey background: keyed away fully.
  cv::Image fg;
  fg.width = 4;
  fg.height = 2;
  for (int i = 0; i < 8; ++i) fg.pixels.insert(fg.pixels.end(), {200, 100, 50, 7});
  footage::WriteImageFile(Path("fg.png"), fg);
  WritePng("bg.png", 4, 2, 128);
  ASSERT_EQ(Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("render.png"), "--set", "matteOutEnable=1"}).status, 0);
  ASSERT_EQ(Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("preview.png"), "--preview", "--matte",
                 Path("matte.png"), "--set", "matteOutEnable=1"}).status, 0);
  cv::Image render, preview, matte;
  render = footage::ReadImageFile(Path("render.png"));
  preview = footage::ReadImageFile(Path("preview.png"));
  matte = footage::ReadImageFile(Path("matte.png"));
  for (size_t i = 0; i < render.pixels.size(); i += 4) {
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(render.pixels[i + b], 128);   // the background unchanged
      EXPECT_EQ(preview.pixels[i + b], 128);
      EXPECT_EQ(matte.pixels[i + b], 255);    // bgT
    }
    EXPECT_EQ(render.pixels[i + 3], 255);   // matte out: bgT
    EXPECT_EQ(preview.pixels[i + 3], 255);  // preview pictures are opaque
  }
}

TEST_F(CliTest, FitsUpdateTheFileOrSayNothingChanged) {
  const std::string v = Path("g.vtr");
  ASSERT_EQ(Cli({"record", "defaults", "veltrane", v}).status, 0);
  // A noisy backing pixel above the backing colour raises the offsets.
  CliRun r = Cli({"fit", "screen-values", v, "--sample", "58,104,203"});
  ASSERT_EQ(r.status, 0) << r.err;
  veltrane::CntrlRecord g;
  std::memcpy(&g, Bytes(v).data(), sizeof g);
  EXPECT_GT(g.masterOffset + g.redOffset, 0.0f) << r.out;
  // A pure foreground colour has no matte: nothing changes, the file stays.
  const std::vector<uint8_t> before = Bytes(v);
  r = Cli({"fit", "screen-values", v, "--sample", "250,20,10"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
  EXPECT_EQ(Bytes(v), before);

  // The rectangle average is taken from the top-left in picture coordinates.
  cv::Image image;
  image.width = 2;
  image.height = 2;
  image.pixels = {10, 20, 30, 255, 10, 20, 30, 255, 1, 2, 3, 255, 5, 6, 7, 255};  // bottom row first
  footage::WriteImageFile(Path("s.png"), image);
  r = Cli({"sample", Path("s.png"), "0,0,2,1"});
  EXPECT_EQ(r.out, "5,4,3\n");  // top row: (3,2,1) and (7,6,5) as R,G,B
}

TEST_F(CliTest, CorvalineFitsSetBlackGlossOrCleanUp) {
  corvaline::CntrlRecord factory;
  std::memset(&factory, 0, sizeof factory);
  corvaline::SetCompositorDefaults(factory);
  auto read = [](const std::string& path) {
    corvaline::CntrlRecord r;
    std::memcpy(&r, Bytes(path).data(), sizeof r);
    return r;
  };

  // A dark first sample: the gloss cancels its matte (idx 20: gloss 20, then 22);
  // matteDensity stays 1.0. The tables are built first, which rewrites the
  // derived matteNormalizer (95 for the factory backing).
  const std::string b = Path("b.orv");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", b}).status, 0);
  CliRun r = Cli({"fit", "black-matte", b, "--sample", "10,20,40"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("gDarkSample = 40,10,20\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blackGloss = 22\n"), std::string::npos) << r.out;
  corvaline::CntrlRecord expected = factory;
  expected.blackGloss = 22.0f;
  expected.matteNormalizer = 95.0f;
  corvaline::CntrlRecord fitted = read(b);
  EXPECT_EQ(std::memcmp(&fitted, &expected, sizeof fitted), 0);

  // The factory backing itself: f = 95, h = 92/95, cleanUp = (1/h - 1) x 1/3
  // with h kept exact (0x3C321643).
  const std::string w = Path("w.orv");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", w}).status, 0);
  ASSERT_EQ(Cli({"record", "set", w, "cleanUpBalance=10"}).status, 0);
  r = Cli({"fit", "white-matte", w, "--sample", "50,100,200"});
  ASSERT_EQ(r.status, 0) << r.err;
  fitted = read(w);
  EXPECT_EQ(fitted.cleanUp, 0.0108695654f) << r.out;
  EXPECT_EQ(fitted.cleanUpBalance, 50.0f);
  const std::vector<uint8_t> before = Bytes(w);
  r = Cli({"fit", "white-matte", w, "--sample", "50,100,200"});
  EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
  EXPECT_EQ(Bytes(w), before);
}

// "FG to BG" / "BG to FG" from the command line: the record written by one call
// of presses equals the core fit run press by press as the dialog runs it
// (tables built from the record as it is, then the fit), for every side and
// panel kind; the printed references, seeded into a second call, continue the
// session exactly.
TEST_F(CliTest, MatchPressesEqualTheDialogsRunAndContinueFromPrintedReferences) {
  using corvaline::MatchPanel;
  using corvaline::MatchSide;
  corvaline::CntrlRecord start;
  std::memset(&start, 0, sizeof start);
  corvaline::SetCompositorDefaults(start);  // blue backing 50,100,200
  start.fgGamma[1] = 8.0f;                  // colour tables away from the identity
  start.bgBlack[0] = -3.0f;
  start.bgLevel[2] = 1.1f;
  const std::string file = Path("m.orv");
  auto writeStart = [&]() {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&start), sizeof start);
  };
  // A foreground frame whose top-left 2x2 patch averages to (100,110,140):
  // picture rows from the top, frames stored bottom-up as B,G,R,A.
  cv::Image fgImage;
  fgImage.width = 2;
  fgImage.height = 2;
  fgImage.pixels = {130, 100, 90, 255, 150, 120, 110, 255, 130, 100, 90, 255, 150, 120, 110, 255};
  footage::WriteImageFile(Path("fg.png"), fgImage);

  struct Press {
    const char* kind;
    MatchSide side;
    MatchPanel panel;
    corvaline::ColorSample fg, bg;
    bool fgFromImage;
  };
  const Press presses[] = {
      {"fg:level", MatchSide::kForeground, MatchPanel::kLevel, {{210, 190, 230}}, {{240, 228, 205}}, false},
      {"fg:gamma", MatchSide::kForeground, MatchPanel::kGamma, {{100, 110, 140}}, {{128, 120, 100}}, true},
      {"fg:black", MatchSide::kForeground, MatchPanel::kBlack, {{24, 20, 60}}, {{14, 10, 9}}, false},
      {"bg:level", MatchSide::kBackground, MatchPanel::kLevel, {{220, 200, 215}}, {{180, 190, 170}}, false},
      {"bg:gamma", MatchSide::kBackground, MatchPanel::kGamma, {{90, 120, 150}}, {{110, 95, 80}}, false},
      {"bg:black", MatchSide::kBackground, MatchPanel::kBlack, {{30, 25, 70}}, {{5, 8, 20}}, false},
  };
  auto rgb = [](const corvaline::ColorSample& c) {
    return std::to_string(c.c[0]) + "," + std::to_string(c.c[1]) + "," + std::to_string(c.c[2]);
  };
  auto pressArgs = [&](size_t from, size_t to) {
    std::vector<std::string> args;
    for (size_t i = from; i < to; ++i) {
      const Press& p = presses[i];
      args.insert(args.end(), {"--press", p.kind});
      if (p.fgFromImage)
        args.insert(args.end(), {"--fg-sample-rect", "0,0,2,2", Path("fg.png")});
      else
        args.insert(args.end(), {"--fg-sample", rgb(p.fg)});
      args.insert(args.end(), {"--bg-sample", rgb(p.bg)});
    }
    return args;
  };
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"fit", "match", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  auto fileRecord = [&]() {
    corvaline::CntrlRecord r;
    const std::vector<uint8_t> bytes = Bytes(file);
    EXPECT_EQ(bytes.size(), sizeof r);
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
  };
  struct Printed {
    const char* name;
    const char* option;
    corvaline::ColorSample corvaline::CompositorFitReferences::*member;
  };
  const Printed printed[] = {
      {"gFgLevelRef", "--fg-level-ref", &corvaline::CompositorFitReferences::gFgLevelRef},
      {"gBgLevelRef", "--bg-level-ref", &corvaline::CompositorFitReferences::gBgLevelRef},
      {"gFgGammaRef", "--fg-gamma-ref", &corvaline::CompositorFitReferences::gFgGammaRef},
      {"gBgGammaRef", "--bg-gamma-ref", &corvaline::CompositorFitReferences::gBgGammaRef},
      {"gFgBlackRef", "--fg-black-ref", &corvaline::CompositorFitReferences::gFgBlackRef},
      {"gBgBlackRef", "--bg-black-ref", &corvaline::CompositorFitReferences::gBgBlackRef},
  };

  // The dialog's session, press by press on the core.
  corvaline::CntrlRecord expected = start;
  corvaline::CompositorFitReferences references;
  corvaline::CompositorFitReferences afterFour;
  corvaline::CntrlRecord expectedAfterFour{};
  auto tables = std::make_unique<corvaline::CompositorTables>();
  for (size_t i = 0; i < std::size(presses); ++i) {
    corvaline::BuildCompositorTables(expected, *tables);
    corvaline::MatchColors(expected, *tables, presses[i].side, presses[i].panel, presses[i].fg, presses[i].bg,
                           references);
    if (i == 3) {
      afterFour = references;
      expectedAfterFour = expected;
    }
  }

  // All six presses in one call.
  writeStart();
  CliRun r = run(pressArgs(0, std::size(presses)));
  corvaline::CntrlRecord fitted = fileRecord();
  EXPECT_EQ(std::memcmp(&fitted, &expected, sizeof fitted), 0) << r.out;
  EXPECT_EQ(std::memcmp(&fitted, &start, sizeof fitted) == 0, false);
  for (const Printed& p : printed)
    EXPECT_NE(r.out.find(std::string(p.name) + " = " + rgb(references.*p.member) + "\n"), std::string::npos)
        << p.name << "\n" << r.out;

  // Four presses, then the last two (which leave the level pair as it is)
  // seeded with the printed references.
  writeStart();
  r = run(pressArgs(0, 4));
  fitted = fileRecord();
  EXPECT_EQ(std::memcmp(&fitted, &expectedAfterFour, sizeof fitted), 0) << r.out;
  std::vector<std::string> seeds;
  for (const Printed& p : printed) {
    const size_t at = r.out.find(std::string(p.name) + " = ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t from = at + std::strlen(p.name) + 3;
    const std::string value = r.out.substr(from, r.out.find('\n', from) - from);
    EXPECT_EQ(value, rgb(afterFour.*p.member)) << p.name;
    seeds.insert(seeds.end(), {p.option, value});
  }
  const std::vector<uint8_t> afterFourBytes = Bytes(file);
  std::vector<std::string> rest = pressArgs(4, std::size(presses));
  rest.insert(rest.begin(), seeds.begin(), seeds.end());
  run(rest);
  fitted = fileRecord();
  EXPECT_EQ(std::memcmp(&fitted, &expected, sizeof fitted), 0);

  // Without the seeds the second call starts from the start references and
  // ends elsewhere, so the seeds carried the session.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(afterFourBytes.data()),
                                              std::streamsize(afterFourBytes.size()));
  run(pressArgs(4, std::size(presses)));
  fitted = fileRecord();
  EXPECT_NE(std::memcmp(&fitted, &expected, sizeof fitted), 0);
}

}  // namespace

namespace {

// Every command's help comes from its declarations and names its options.
TEST(CliHelp, EveryCommandHasItsHelp) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--help"}, {"composite", "key", "degrain", "correct", "record", "fit", "sample"}},
      {{"composite", "--help"}, {"FG", "BG", "--output", "--controls", "--set", "--backing", "--preview", "--threads", "--matte",
                                 "white where the backing", "--alpha"}},
      {{"key", "--help"}, {"FG", "straight", "OpenEXR", "premultiplied"}},
      {{"record", "fields", "--help"}, {"KIND"}},
      {{"degrain", "--help"}, {"SRC", "--matte", "--area"}},
      {{"correct", "--help"}, {"REF", "--coverage"}},
      {{"record", "defaults", "--help"}, {"KIND", "OUT"}},
      {{"record", "show", "--help"}, {"FILE", "--kind", "--positions", "record fields"}},
      {{"record", "set", "--help"}, {"FIELD=VALUE", "--backing", "FIELD@P", "changed"}},
      {{"fit", "black-matte", "--help"}, {"--sample", "--sample-rect", "--bright", "--dark"}},
      {{"fit", "white-matte", "--help"}, {"--sample-rect"}},
      {{"fit", "screen-values", "--help"}, {"--sample"}},
      {{"fit", "match", "--help"}, {"--press", "--fg-sample-rect", "--bg-black-ref", "example"}},
      {{"sample", "--help"}, {"IMAGE", "RECT"}},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 0) << Joined(c.args) << r.err;
    for (const auto& m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << Joined(c.args) << " lacks " << m;
  }
}

// Numbers on the command line never wrap: out-of-range values are refused
// with exit status 2 and nothing is written.
TEST_F(CliTest, IntegersOutOfRangeAreRefusedNotWrapped) {
  WritePng("fg.png", 4, 3, 40);
  const std::string v = Path("g.vtr"), fg = Path("fg.png");
  ASSERT_EQ(Cli({"record", "defaults", "veltrane", v}).status, 0);
  const std::vector<uint8_t> before = Bytes(v);
  const struct {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"record", "set", v, "--backing", "4294967296,0,0"}, "channels are 0 to 255"},
      {{"record", "set", v, "--backing", "4294967297,4294967298,4294967551"}, "channels are 0 to 255"},
      {{"record", "set", v, "--backing", "-1,0,0"}, "channels are 0 to 255"},
      {{"record", "set", v, "--backing", "1, 2,3"}, "R,G,B"},
      {{"fit", "black-matte", v, "--sample", "4294967296,0,255"}, "channels are 0 to 255"},
      {{"fit", "black-matte", v, "--sample", "10,20,30", "--bright", "4294967296,1,1"}, "channels are 0 to 255"},
      {{"fit", "black-matte", v, "--sample-rect", "4294967296,0,1,1", fg}, "4294967296"},
      {{"sample", fg, "4294967296,0,1,1"}, "4294967296"},
      {{"sample", fg, "0,0,1,-4294967295"}, "-4294967295"},
      {{"sample", fg, "2147483647,0,1,1"}, "32-bit"},
      {{"record", "set", v, "masterOffset=1", "redOffset=1", "--kind", "veltrane", "filterSize=65536"}, "filterSize"},
      {{"degrain", fg, "-o", Path("o.png"), "--threads", "4294967297"}, "--threads"},
      {{"degrain", fg, "-o", Path("o.png"), "--threads", "1025"}, "--threads"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << Joined(c.args) << r.out << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << Joined(c.args) << r.err;
    EXPECT_EQ(r.out, "") << Joined(c.args);
  }
  EXPECT_EQ(Bytes(v), before);
  EXPECT_FALSE(fs::exists(Path("o.png")));
}

// The zone count is at most 1024, and never more than the frame's rows: a
// one-row frame with the largest count renders the bytes of one zone.
TEST_F(CliTest, LargeZoneCountsAreCappedByTheRows) {
  WritePng("fg.png", 5, 1, 70);
  for (const char* command : {"degrain", "composite", "correct"}) {
    std::vector<std::string> base = {command, Path("fg.png")};
    if (std::string(command) != "degrain") base.push_back(Path("fg.png"));
    std::vector<std::string> one = base, many = base;
    one.insert(one.end(), {"-o", Path("one.png"), "--threads", "1", "-y"});
    many.insert(many.end(), {"-o", Path("many.png"), "--threads", "1024", "-y"});
    ASSERT_EQ(Cli(one).status, 0) << command;
    ASSERT_EQ(Cli(many).status, 0) << command;
    EXPECT_EQ(Bytes(Path("one.png")), Bytes(Path("many.png"))) << command;
  }
}

// Results printed on standard output fail the run when they cannot be written.
TEST_F(CliTest, WriteErrorsOnStandardOutputFailTheRun) {
  WritePng("fg.png", 4, 3, 40);
  const std::string v = Path("g.vtr");
  ASSERT_EQ(Cli({"record", "defaults", "veltrane", v}).status, 0);
  const std::vector<std::string> commands[] = {
      {"record", "show", v},
      {"sample", Path("fg.png"), "0,0,2,2"},
      {"fit", "screen-values", v, "--sample", "58,104,203"},
      {"--help"},
  };
  for (const auto& args : commands) {
    const CliRun r = Cli(args, "/dev/full");
    EXPECT_EQ(r.status, 1) << Joined(args) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << Joined(args) << r.err;
  }
}

// Typed floats are stored rounded once to single precision; what a float
// cannot hold is refused. A record file is rendered whatever it holds.
TEST_F(CliTest, TypedFloatsThatSinglePrecisionCannotHoldAreRefused) {
  const std::string f = Path("c.orv");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", f}).status, 0);
  const std::vector<uint8_t> before = Bytes(f);
  for (const char* value : {"1e40", "-1e39", "3.5e38", "nan", "-nan", "inf", "-inf", "infinity", "1e-50", "1e-40",
                            "1e400", " 1", "1x", ""}) {
    const CliRun r = Cli({"record", "set", f, std::string("cleanUp=") + value});
    EXPECT_EQ(r.status, 2) << value << r.err;
    EXPECT_NE(r.err.find("cleanUp"), std::string::npos) << value << r.err;
  }
  EXPECT_EQ(Bytes(f), before);
  ASSERT_EQ(Cli({"record", "set", f, "cleanUp=0.1", "gate2=3.4e38", "blackGloss=-0", "matteDensity=1.2e-38"}).status, 0);
  corvaline::CntrlRecord r;
  std::memcpy(&r, Bytes(f).data(), sizeof r);
  EXPECT_EQ(r.cleanUp, 0.1f);
  EXPECT_EQ(r.gate2, 3.4e38f);
  EXPECT_EQ(r.matteDensity, 1.2e-38f);

  // A control file holding NaN and infinities still renders.
  r.cleanUp = std::numeric_limits<float>::quiet_NaN();
  r.matteDensity = std::numeric_limits<float>::infinity();
  r.gate2 = -std::numeric_limits<float>::infinity();
  { std::ofstream(Path("odd.orv"), std::ios::binary).write(reinterpret_cast<const char*>(&r), sizeof r); }
  WritePng("fg.png", 4, 3, 40);
  const CliRun render = Cli({"composite", Path("fg.png"), Path("fg.png"), "-o", Path("o.png"), "--controls", Path("odd.orv")});
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(fs::exists(Path("o.png")));
}

// Command lines that would make one output replace another, or an input, are
// refused before anything is read or written; so is a repeated option.
TEST_F(CliTest, OutputsOnOnePathAndRepeatedOptionsAreRefused) {
  WritePng("fg.png", 4, 3, 40);
  WritePng("bg.png", 4, 3, 90);
  const std::string fg = Path("fg.png"), bg = Path("bg.png"), out = Path("out.png");
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", Path("c.orv")}).status, 0);
  fs::create_symlink(out, Path("link.png"));
  const std::vector<uint8_t> fgBytes = Bytes(fg);
  const struct {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"composite", fg, bg, "-o", out, "--matte", out}, "same file"},
      {{"composite", fg, bg, "-o", out, "--matte", dir + "/./out.png"}, "same file"},
      {{"composite", fg, bg, "-o", out, "--matte", Path("link.png")}, "same file"},
      {{"degrain", fg, "-o", out, "--preview", "--matte", Path("m.png"), "--area", Path("m.png")}, "same file"},
      {{"composite", fg, bg, "-o", fg}, "input"},
      {{"correct", fg, bg, "-o", out, "--preview", "--coverage", bg}, "input"},
      {{"composite", fg, bg, "-o", Path("c.orv"), "--controls", Path("c.orv")}, "input"},
      {{"composite", fg, bg, "-o", out, "--matte", Path("a.png"), "--matte", Path("b.png")}, "--matte"},
      {{"composite", fg, bg, "-o", out, "-o", Path("b.png")}, "-o"},
      {{"composite", fg, bg, "-o", out, "--threads", "2", "--threads", "3"}, "--threads"},
      {{"record", "show", Path("c.orv"), "--kind", "corvaline", "--kind", "veltrane"}, "--kind"},
      // Flags too, in either spelling.
      {{"composite", fg, bg, "-o", out, "-y", "-y"}, "--overwrite"},
      {{"composite", fg, bg, "-o", out, "-y", "--overwrite"}, "--overwrite"},
      {{"degrain", fg, "-o", out, "--preview", "--preview"}, "--preview"},
      {{"composite", fg, bg, "-o", out, "-q", "--quiet"}, "--quiet"},
      {{"record", "defaults", "corvaline", Path("new.orv"), "-y", "-y"}, "--overwrite"},
      {{"record", "show", Path("c.orv"), "--positions", "--positions"}, "--positions"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << Joined(c.args) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << Joined(c.args) << r.err;
    EXPECT_FALSE(fs::exists(out)) << Joined(c.args);
    for (const char* name : {"m.png", "a.png", "b.png"}) EXPECT_FALSE(fs::exists(Path(name))) << Joined(c.args);
  }
  EXPECT_EQ(Bytes(fg), fgBytes);
  EXPECT_EQ(Bytes(Path("c.orv")).size(), sizeof(corvaline::CntrlRecord));
}

// A fit on the wrong kind of record is refused before the sample picture is
// read and before anything is printed.
TEST_F(CliTest, AFitOnTheWrongRecordKindRefusesBeforeReadingOrPrinting) {
  WritePng("fg.png", 4, 3, 40);
  ASSERT_EQ(Cli({"record", "defaults", "veltrane", Path("g.vtr")}).status, 0);
  ASSERT_EQ(Cli({"record", "defaults", "tessamar", Path("t.tmr")}).status, 0);
  const std::vector<std::string> cases[] = {
      {"fit", "white-matte", Path("g.vtr"), "--sample-rect", "0,0,1,1", Path("missing.png")},
      {"fit", "white-matte", Path("g.vtr"), "--sample-rect", "0,0,1,1", Path("fg.png")},
      {"fit", "screen-values", Path("t.tmr"), "--sample-rect", "0,0,1,1", Path("missing.png")},
      {"fit", "white-matte", Path("missing.vtr"), "--sample", "1,2,3"},
  };
  for (const auto& args : cases) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 2) << Joined(args) << r.err;
    EXPECT_EQ(r.out, "") << Joined(args);
    EXPECT_EQ(r.err.find("missing.png"), std::string::npos) << r.err;
  }
}

// A control file is read up to its record's size and one byte more: longer
// files, endless streams and folders are refused with the file's name.
TEST_F(CliTest, RecordFilesAreReadToTheirSizeOnly) {
  WritePng("fg.png", 4, 3, 40);
  fs::create_directories(Path("folder.orv"));
  { std::ofstream(Path("long.tmr"), std::ios::binary) << std::string(121, '\0'); }
  // Within a small address space (1 GB: the image and video libraries alone map
  // about 500 MB): reading an endless stream whole would fail with an
  // out-of-memory error instead of the record's message. (The sanitizer
  // builds cannot run in one; there a whole read would not end.)
#ifdef CORVALINE_SANITIZED
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  const struct {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"record", "show", "/dev/zero", "--kind", "veltrane"}, "/dev/zero: holds more than 136 bytes"},
      {{"composite", Path("fg.png"), Path("fg.png"), "-o", Path("o.png"), "--controls", "/dev/zero"},
       "/dev/zero: holds more than 312 bytes"},
      {{"record", "show", Path("long.tmr")}, "long.tmr: holds more than 120 bytes"},
      {{"record", "set", Path("long.tmr"), "matteDensity=1"}, "long.tmr: holds more than 120 bytes"},
      {{"record", "show", Path("folder.orv")}, "folder.orv: is a directory"},
      {{"fit", "black-matte", Path("folder.orv"), "--sample", "1,2,3"}, "folder.orv: is a directory"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args, "", limit);
    EXPECT_EQ(r.status, 1) << Joined(c.args) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << Joined(c.args) << r.err;
  }
  EXPECT_EQ(Bytes(Path("long.tmr")).size(), 121u);
  EXPECT_FALSE(fs::exists(Path("o.png")));
}

// Under a tight address-space limit, with many frames in flight, a run that
// cannot get a thread or the memory it needs ends with status 1 and one line
// naming what failed: never a crash, a hang or a bare "out of memory". (The
// limits span the libraries' start-up, the first frames and the encoders.)
TEST_F(CliTest, TightLimitsEndWithAMessageNamingWhatFailed) {
#ifdef CORVALINE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  {
    footage::OutputSet outputs;
    footage::Sink& clip = outputs.AddImage(Path("fg.mov"), {});
    for (int f = 0; f < 3; ++f) clip.Write(f, cv::Image(1920, 1080, uint8_t(40 + f)));
    outputs.Commit();
  }
  WritePng("bg.png", 1920, 1080, 90);
  // Where each failure falls moves with the size of the program and its
  // libraries, so the limits are swept in steps (KiB). EXR outputs start
  // OpenEXR's thread pool, whose workers a limit can refuse.
  for (int limit = 384000; limit <= 768000; limit += 16000) {
    for (const char* out : {"out.%04d.exr", "out.%04d.png", "out.mov"}) {
      const std::vector<std::string> args = {"composite", Path("fg.mov"), Path("bg.png"), "-o", Path(out), "-y",
                                             "-q", "--jobs", "64"};
      const CliRun r = Cli(args, "", "ulimit -v " + std::to_string(limit) + "; exec timeout -s KILL 60 ");
      SCOPED_TRACE(std::to_string(limit) + " " + Joined(args) + "\n" + r.err);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
      if (r.status == 0) continue;
      EXPECT_EQ(r.err.rfind("corvaline: ", 0), 0u);
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
      for (const char* bare : {"corvaline: out of memory\n", "corvaline: Resource temporarily unavailable\n",
                               "corvaline: std::bad_alloc\n"})
        EXPECT_NE(r.err, bare);
    }
  }
}

}  // namespace
