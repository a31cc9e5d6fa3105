// corvaline fit black-matte|white-matte|screen-values|match: the automatic fits
// on sample colours, updating a control file in place.
#include <cstdio>
#include <cstring>
#include <memory>

#include "effects/corvaline/fits.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/tables.h"
#include "framework/black_matte_fit.h"
#include "effects/veltrane/parameters.h"
#include "effects/tessamar/parameters.h"
#include "tools/corvaline/cli.h"

namespace cli {
namespace {

// One press of "FG to BG" / "BG to FG": the panel's side and kind and the
// press's two sample averages.
struct MatchPress {
  // Side and panel together select which of the six fits MatchColors runs; fg:gamma, for example,
  // is kForeground with kGamma.
  corvaline::MatchSide side;
  corvaline::MatchPanel panel;
  // Both samples are already resolved to 0..255 colours, so running the presses reads no footage.
  corvaline::ColorSample fg, bg;
};

// The average colour of a rectangle of an image, in image coordinates from the
// top-left; each channel the truncated mean, in the dialog's 0..255 units.
// Deep footage is averaged at 16 bits: trunc(sum / (count x 257)), which for
// 8-bit samples widened by 257 is the dialog's trunc(sum / count).
template <class Samples>
void SumRect(const Samples& samples, int width, int height, const Rect& r, uint64_t (&sum)[3]) {
  // The rectangle must already lie inside the image: nothing is clipped here, and AverageRect
  // checks the bounds before calling. The sums are added to, not cleared, so the caller passes
  // zeros.
  for (int row = r.y; row < r.y + r.height; ++row) {
    // In a 1080-row frame, row 0 of the rectangle's coordinates is memory row 1079.
    const int memoryRow = height - 1 - row;  // frames are bottom-up
    for (int col = r.x; col < r.x + r.width; ++col) {
      // Rows are packed without padding, four samples to a pixel. The factors are widened to
      // size_t first so that a large frame cannot overflow a 32-bit product.
      const auto* p = &samples[(size_t(memoryRow) * size_t(width) + size_t(col)) * 4];
      // Samples lie in memory as blue, green, red and a fourth one, while the sums run red, green,
      // blue; hence the crossed indices. The fourth sample is ignored.
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
    }
  }
}

// Parses the rectangle, loads one frame, checks the bounds and averages. `option` only names the
// culprit in parse errors, and rgb is written at the very end, so a throw leaves it as it was.
void AverageRect(const std::string& option, const std::string& rectText, const std::string& path,
                 const std::string& frameText, const std::string& colorspace, int (&rgb)[3]) {
  const Rect r = ParseRect(option, rectText);
  const FootageFrame frame = ReadFootageFrame(path, frameText, colorspace);
  // Only the image that matches `deep` is filled, so the size and the samples must both be taken
  // from that one.
  const int width = frame.deep ? frame.deepImage.width : frame.image.width;
  const int height = frame.deep ? frame.deepImage.height : frame.image.height;
  // Adding in 64 bits keeps the check itself from overflowing. ParseRect has refused negative
  // corners, so the right and bottom edges are enough; a rectangle ending exactly on the edge
  // passes, such as X 1900 with W 20 in a 1920-wide image.
  if (int64_t(r.x) + r.width > width || int64_t(r.y) + r.height > height)
    throw RuntimeError(path + ": the rectangle " + rectText + " lies outside the " + std::to_string(width) + "x" +
                       std::to_string(height) + " image");
  // 64-bit sums are needed: 300 by 300 deep samples of 65535 add up to 5,898,150,000, which is
  // past 32 bits.
  uint64_t sum[3] = {0, 0, 0};
  if (frame.deep) SumRect(frame.deepImage.samples, width, height, r, sum);
  else SumRect(frame.image.pixels, width, height, r, sum);
  // ParseRect demands a width and height of at least 1, so this is never zero. Two deep pixels of
  // 25700 and 25957 sum to 51657; divided by 2 x 257 = 514 that gives 100, the fraction dropped.
  // Full scale, 65535, gives 255.
  const uint64_t count = uint64_t(r.width) * uint64_t(r.height) * (frame.deep ? 257u : 1u);
  for (int c = 0; c < 3; ++c) rgb[c] = int(sum[c] / count);
}

// A reference is typed like a colour and gets the same 0..255 check. If that throws, `sample`
// keeps its earlier value.
void ParseReference(const std::string& option, const std::string& text, cv::ReferenceSample& sample) {
  int v[3];
  ParseColor(option, text, v);
  sample = cv::ReferenceSample{v[0], v[1], v[2]};
}

// References do not outlive a run, so they are printed in the form --bright and --dark accept,
// ready to be handed to the next fit.
void PrintReferences(const cv::FitReferences& r) {
  std::printf("gBrightSample = %d,%d,%d\ngDarkSample = %d,%d,%d\n", r.gBrightSample.dominant, r.gBrightSample.otherA,
              r.gBrightSample.otherB, r.gDarkSample.dominant, r.gDarkSample.otherA, r.gDarkSample.otherB);
}

// The compositor's fits read the tables of the record's last render, so the
// tables are built from the record first (which also rewrites its derived
// matteNormalizer). `reason` says why, should the fit change nothing.
bool FitCompositor(const std::string& fit, std::vector<uint8_t>& bytes, const int (&sample)[3],
                   cv::FitReferences& references, std::string& reason) {
  // The record is edited in place through this view, so the fit's results land in the caller's
  // vector. The bytes must have the full record size, which ReadRecordFile has enforced.
  auto& controls = *reinterpret_cast<corvaline::CntrlRecord*>(bytes.data());
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::BuildCompositorTables(controls, *tables);
  const corvaline::ColorSample color{{sample[0], sample[1], sample[2]}};
  if (fit == "white-matte") reason = "cleanUp and cleanUpBalance already hold the fitted values";
  // This comes second on purpose: an invalid screen colour replaces the white-matte reason. A
  // black-matte fit with a valid colour keeps the reason the caller passed in.
  if (!tables->screenColorValid) reason = "the record's screenColor names no channel";
  // The white-matte fit takes no references, so it returns before any are copied and the caller's
  // stay untouched.
  if (fit == "white-matte") return corvaline::FitWhiteMatte(controls, *tables, color);
  // The compositor's reference set also holds the six colour-match references. Only the bright and
  // dark samples are carried in and back out; the others keep their initial values and are
  // dropped.
  corvaline::CompositorFitReferences fitReferences;
  fitReferences.gBrightSample = references.gBrightSample;
  fitReferences.gDarkSample = references.gDarkSample;
  const bool changed = corvaline::FitBlackMatte(controls, *tables, color, fitReferences);
  references.gBrightSample = fitReferences.gBrightSample;
  references.gDarkSample = fitReferences.gDarkSample;
  return changed;
}

// ---- fit match ------------------------------------------------------------------

// The six colour references, by the option that seeds them and the name they
// are printed under.
struct MatchReference {
  const char* option;
  const char* name;
  // A pointer to member lets one table serve both seeding from the command line and printing at
  // the end.
  corvaline::ColorSample corvaline::CompositorFitReferences::*member;
};
// The row order is also the order in which the references are printed.
const MatchReference kMatchReferences[] = {
    {"--fg-level-ref", "gFgLevelRef", &corvaline::CompositorFitReferences::gFgLevelRef},
    {"--bg-level-ref", "gBgLevelRef", &corvaline::CompositorFitReferences::gBgLevelRef},
    {"--fg-gamma-ref", "gFgGammaRef", &corvaline::CompositorFitReferences::gFgGammaRef},
    {"--bg-gamma-ref", "gBgGammaRef", &corvaline::CompositorFitReferences::gBgGammaRef},
    {"--fg-black-ref", "gFgBlackRef", &corvaline::CompositorFitReferences::gFgBlackRef},
    {"--bg-black-ref", "gBgBlackRef", &corvaline::CompositorFitReferences::gBgBlackRef},
};

struct MatchKindName {
  const char* text;
  corvaline::MatchSide side;
  corvaline::MatchPanel panel;
};
const MatchKindName kMatchKinds[] = {
    {"fg:level", corvaline::MatchSide::kForeground, corvaline::MatchPanel::kLevel},
    {"fg:gamma", corvaline::MatchSide::kForeground, corvaline::MatchPanel::kGamma},
    {"fg:black", corvaline::MatchSide::kForeground, corvaline::MatchPanel::kBlack},
    {"bg:level", corvaline::MatchSide::kBackground, corvaline::MatchPanel::kLevel},
    {"bg:gamma", corvaline::MatchSide::kBackground, corvaline::MatchPanel::kGamma},
    {"bg:black", corvaline::MatchSide::kBackground, corvaline::MatchPanel::kBlack},
};

// One sample given on the command line: a colour, or a rectangle of an image
// averaged when the press runs.
struct SampleSource {
  // Set by either form of sample, so a colour followed by a rectangle for the same side of one
  // press counts as a second sample.
  bool given = false;
  int rgb[3] = {0, 0, 0};
  // A non-empty rect means the rectangle form was used, and rgb is then ignored.
  std::string rect, image;
};

struct MatchPressOptions {
  std::string kind;  // "fg:level", ...
  SampleSource fg, bg;
};

// The match is exact, case included. The returned reference points into the static table, so
// callers may keep it.
const MatchKindName& MatchKindNamed(const std::string& text) {
  for (const MatchKindName& k : kMatchKinds)
    if (text == k.text) return k;
  throw UsageError("--press takes fg or bg, a colon and level, gamma or black, not '" + text + "'");
}

corvaline::ColorSample ResolveSample(const SampleSource& source, const std::string& frameText,
                                     const std::string& colorspace) {
  int rgb[3] = {source.rgb[0], source.rgb[1], source.rgb[2]};
  // AverageRect overwrites the typed colour, which is still all zeros when the rectangle form was
  // used.
  if (!source.rect.empty()) AverageRect("--sample-rect", source.rect, source.image, frameText, colorspace, rgb);
  return {{rgb[0], rgb[1], rgb[2]}};
}

// Presses in the dialog's order: each builds the tables of the record as it
// is (the preview render before the press), then runs the fit for the side
// and panel kind on that press's samples, carrying the references.
bool RunMatchPresses(corvaline::CntrlRecord& record, const std::vector<MatchPress>& presses,
                     corvaline::CompositorFitReferences& references) {
  // One set of tables serves all presses, since each press rebuilds it from the record.
  auto tables = std::make_unique<corvaline::CompositorTables>();
  bool changed = false;
  for (const MatchPress& press : presses) {
    // An earlier press may have changed the record, so tables from before it would be stale for
    // this one.
    corvaline::BuildCompositorTables(record, *tables);
    // The call must stand left of `||`: with `changed` first, short-circuiting would skip every
    // press after the first one that changed something.
    changed = corvaline::MatchColors(record, *tables, press.side, press.panel, press.fg, press.bg, references) ||
              changed;
  }
  return changed;
}

}  // namespace

// Works in stages: collect the options in order, check that every press is complete, read the
// record, resolve all samples, run the presses, then print and save. Command-line errors thus
// surface before any file is read, and the record file is written only after every press has run.
int CommandFitMatch(const FitMatchOptions& o) {
  const std::string& file = o.file;
  std::vector<MatchPressOptions> pressOptions;
  corvaline::CompositorFitReferences references;
  // One frame and one colour space apply to all rectangles. They are used after the loop, so their
  // place among the options does not matter, and a repeated option overrides the earlier one.
  std::string frameText, colorspace;
  for (const OrderedOption& step : o.steps) {
    const std::string& a = step.option;
    // Finds the slot for a sample option in the latest press and claims it. The reference is used
    // at once, before another press can grow the vector and move its elements.
    auto sampleOfPress = [&](bool foreground) -> SampleSource& {
      if (pressOptions.empty()) throw UsageError(a + " belongs to a --press, which comes first");
      SampleSource& s = foreground ? pressOptions.back().fg : pressOptions.back().bg;
      if (s.given)
        throw UsageError("press " + std::to_string(pressOptions.size()) + " has a second " +
                         (foreground ? "foreground" : "background") + " sample");
      s.given = true;
      return s;
    };
    const MatchReference* seed = nullptr;
    for (const MatchReference& r : kMatchReferences)
      if (a == r.option) seed = &r;
    if (a == "--frame") {
      frameText = step.values.at(0);
    } else if (a == "--colorspace-in") {
      colorspace = step.values.at(0);
    } else if (seed) {
      int v[3];
      ParseColor(a, step.values.at(0), v);
      // Seeding the same reference twice keeps the last colour.
      references.*seed->member = corvaline::ColorSample{{v[0], v[1], v[2]}};
    } else if (a == "--press") {
      // Looked up only for its UsageError, so a misspelt kind is refused here; the row itself is
      // fetched again when the presses are built.
      MatchKindNamed(step.values.at(0));
      pressOptions.push_back(MatchPressOptions{step.values.at(0), {}, {}});
    } else if (a == "--fg-sample" || a == "--bg-sample") {
      ParseColor(a, step.values.at(0), sampleOfPress(a == "--fg-sample").rgb);
    } else if (a == "--fg-sample-rect" || a == "--bg-sample-rect") {
      SampleSource& s = sampleOfPress(a == "--fg-sample-rect");
      s.rect = step.values.at(0);
      s.image = step.values.at(1);
      // The result is discarded: parsing now reports a malformed rectangle under the option as
      // typed, before any image is opened.
      ParseRect(a, s.rect);
    }
  }
  if (pressOptions.empty()) throw UsageError("fit match: give at least one --press");
  // Completeness can be judged only after the loop, as a press's samples follow it in either
  // order.
  for (size_t n = 0; n < pressOptions.size(); ++n)
    if (!pressOptions[n].fg.given || !pressOptions[n].bg.given)
      throw UsageError("press " + std::to_string(n + 1) + " needs a foreground and a background sample");
  const RecordKind& kind = KindOfFile(file, "");
  if (std::string(kind.name) != "corvaline") throw UsageError("match fits a corvaline record (.orv)");
  std::vector<uint8_t> record = ReadRecordFile(kind, file);

  // All samples are resolved before the first press runs, so an unreadable image or a rectangle
  // outside it ends the command with the record untouched.
  std::vector<MatchPress> presses;
  for (size_t n = 0; n < pressOptions.size(); ++n) {
    const MatchKindName& k = MatchKindNamed(pressOptions[n].kind);
    presses.push_back({k.side, k.panel, ResolveSample(pressOptions[n].fg, frameText, colorspace),
                       ResolveSample(pressOptions[n].bg, frameText, colorspace)});
    const corvaline::ColorSample& fg = presses.back().fg;
    const corvaline::ColorSample& bg = presses.back().bg;
    std::printf("press %zu: %s fg = %d,%d,%d bg = %d,%d,%d\n", n + 1, k.text, fg.c[0], fg.c[1], fg.c[2], bg.c[0],
                bg.c[1], bg.c[2]);
  }
  const bool changed =
      RunMatchPresses(*reinterpret_cast<corvaline::CntrlRecord*>(record.data()), presses, references);
  // Printed even when nothing changed, because the presses may still have updated the references.
  for (const MatchReference& r : kMatchReferences) {
    const corvaline::ColorSample& c = references.*r.member;
    std::printf("%s = %d,%d,%d\n", r.name, c.c[0], c.c[1], c.c[2]);
  }
  // Building the tables may have rewritten the derived matteNormalizer in memory; without a fitted
  // change that is not saved, and the status is still success.
  if (!changed) {
    std::printf("nothing changed (the presses give the fit nothing to solve: the values are already fitted, or a "
                "level or gamma reference has a zero channel)\n");
    return kExitDone;
  }
  WriteRecordFile(file, record);
  std::fputs(ShowRecord(kind, record).c_str(), stdout);
  return kExitDone;
}

int CommandSample(const std::string& image, const std::string& rect, const std::string& frameText,
                  const std::string& colorspace) {
  int rgb[3];
  // rgb needs no initial value: AverageRect either fills all three channels or throws.
  AverageRect("RECT", rect, image, frameText, colorspace, rgb);
  std::printf("%d,%d,%d\n", rgb[0], rgb[1], rgb[2]);
  return kExitDone;
}

// Runs one fit on one sample and rewrites the record file only if the fit changed something.
// Options are parsed and the record's kind is checked before the record or an image is read.
int CommandFit(const FitOptions& o) {
  const std::string& fit = o.fit;
  // Equal emptiness means both forms were given or neither was; exactly one is required.
  if (o.sampleText.empty() == o.sampleRect.empty())
    throw UsageError("fit " + fit + ": give either --sample R,G,B or --sample-rect X,Y,W,H IMAGE");
  int sample[3] = {0, 0, 0};
  if (!o.sampleText.empty()) ParseColor("--sample", o.sampleText, sample);
  // Checked early for its error only; AverageRect parses the text again once the record has been
  // read.
  if (!o.sampleRect.empty()) ParseRect("--sample-rect", o.sampleRect[0]);
  cv::FitReferences references;
  if (!o.brightText.empty()) ParseReference("--bright", o.brightText, references.gBrightSample);
  if (!o.darkText.empty()) ParseReference("--dark", o.darkText, references.gDarkSample);
  // Which record the fit applies to is known from the file name: refuse a
  // wrong one before reading anything or printing anything.
  const RecordKind& kind = KindOfFile(o.file, o.kindName);
  const std::string kindText = kind.name;
  if (fit == "white-matte" && kindText != "corvaline") throw UsageError("white-matte fits a corvaline record (.orv)");
  if (fit == "screen-values" && kindText != "veltrane")
    throw UsageError("screen-values fits a veltrane record (.vtr)");
  std::vector<uint8_t> record = ReadRecordFile(kind, o.file);
  if (!o.sampleRect.empty())
    AverageRect("--sample-rect", o.sampleRect[0], o.sampleRect[1], o.frameText, o.colorspace, sample);
  std::printf("sample = %d,%d,%d\n", sample[0], sample[1], sample[2]);

  bool changed = false;
  std::string reason = "the sample gives the fit nothing to solve";
  // Must be tested before the kind: a screen-values fit is on a veltrane record, which the next
  // branch would send to the black-matte fit.
  if (fit == "screen-values") {
    changed = veltrane::FitScreenValues(*reinterpret_cast<veltrane::CntrlRecord*>(record.data()), sample[0], sample[1],
                                        sample[2]);
  } else if (kindText == "veltrane") {
    changed = veltrane::FitBlackMatte(*reinterpret_cast<veltrane::CntrlRecord*>(record.data()), sample[0], sample[1],
                                      sample[2], references);
  } else if (kindText == "tessamar") {
    changed = tessamar::FitBlackMatte(*reinterpret_cast<tessamar::CntrlRecord*>(record.data()), sample[0], sample[1],
                                      sample[2], references);
  } else {
    // A corvaline record comes here for both black-matte and white-matte, and FitCompositor tells
    // them apart by `fit`.
    changed = FitCompositor(fit, record, sample, references, reason);
  }
  if (!changed) {
    std::printf("nothing changed (%s)\n", reason.c_str());
    return kExitDone;
  }
  // Saved before anything more is printed, so a failed write throws without showing a record that
  // is not on disk.
  WriteRecordFile(o.file, record);
  if (fit == "black-matte") PrintReferences(references);
  std::fputs(ShowRecord(kind, record).c_str(), stdout);
  return kExitDone;
}

}  // namespace cli
