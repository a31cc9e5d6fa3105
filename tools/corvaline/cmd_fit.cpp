// corvaline fit black-matte|white-matte|screen-values: the automatic fits on a
// sample colour, updating a control file in place.
#include <cstdio>
#include <cstring>
#include <memory>

#include "compositor/core/fits.h"
#include "compositor/core/record.h"
#include "compositor/core/tables.h"
#include "framework/core/black_matte_fit.h"
#include "grain/core/parameters.h"
#include "screen/core/parameters.h"
#include "tools/corvaline/cli.h"

namespace cli {
namespace {

const char kUsage[] =
    "usage: corvaline fit black-matte FILE (--sample R,G,B | --sample-rect X,Y,W,H IMAGE) [--bright D,A,B] "
    "[--dark D,A,B] [--kind K]\n"
    "       corvaline fit white-matte FILE.orv (--sample R,G,B | --sample-rect X,Y,W,H IMAGE)\n"
    "       corvaline fit screen-values FILE.vtr (--sample R,G,B | --sample-rect X,Y,W,H IMAGE)";

// The average colour of a rectangle of an image, in image coordinates from the
// top-left; each channel the truncated mean.
void AverageRect(const std::string& rectText, const std::string& path, int (&rgb)[3]) {
  int x, y, w, h, consumed = 0;
  if (std::sscanf(rectText.c_str(), "%d,%d,%d,%d%n", &x, &y, &w, &h, &consumed) != 4 ||
      consumed != int(rectText.size()) || x < 0 || y < 0 || w < 1 || h < 1)
    throw UsageError("'" + rectText + "' is not X,Y,W,H");
  const cv::Image image = ReadImage(path);
  if (int64_t(x) + w > image.width || int64_t(y) + h > image.height)
    throw RuntimeError(path + ": the rectangle " + rectText + " lies outside the " + std::to_string(image.width) +
                       "x" + std::to_string(image.height) + " image");
  uint64_t sum[3] = {0, 0, 0};
  for (int row = y; row < y + h; ++row) {
    const int memoryRow = image.height - 1 - row;  // frames are bottom-up
    for (int col = x; col < x + w; ++col) {
      const uint8_t* p = &image.pixels[(size_t(memoryRow) * size_t(image.width) + size_t(col)) * 4];
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
    }
  }
  const uint64_t count = uint64_t(w) * uint64_t(h);
  for (int c = 0; c < 3; ++c) rgb[c] = int(sum[c] / count);
}

void ParseReference(const std::string& option, const std::string& text, cv::ReferenceSample& sample) {
  int v[3];
  ParseColor(option, text, v);
  sample = cv::ReferenceSample{v[0], v[1], v[2]};
}

void PrintReferences(const cv::FitReferences& r) {
  std::printf("gBrightSample = %d,%d,%d\ngDarkSample = %d,%d,%d\n", r.gBrightSample.dominant, r.gBrightSample.otherA,
              r.gBrightSample.otherB, r.gDarkSample.dominant, r.gDarkSample.otherA, r.gDarkSample.otherB);
}

// The compositor's fits read the tables of the record's last render, so the
// tables are built from the record first (which also rewrites its derived
// matteNormalizer). `reason` says why, should the fit change nothing.
bool FitCompositor(const std::string& fit, std::vector<uint8_t>& bytes, const int (&sample)[3],
                   cv::FitReferences& references, std::string& reason) {
  auto& controls = *reinterpret_cast<corvaline::CntrlRecord*>(bytes.data());
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::BuildCompositorTables(controls, *tables);
  const corvaline::ColorSample color{{sample[0], sample[1], sample[2]}};
  if (fit == "white-matte") reason = "cleanUp and cleanUpBalance already hold the fitted values";
  if (!tables->screenColorValid) reason = "the record's screenColor names no channel";
  if (fit == "white-matte") return corvaline::FitWhiteMatte(controls, *tables, color);
  corvaline::CompositorFitReferences fitReferences;
  fitReferences.gBrightSample = references.gBrightSample;
  fitReferences.gDarkSample = references.gDarkSample;
  const bool changed = corvaline::FitBlackMatte(controls, *tables, color, fitReferences);
  references.gBrightSample = fitReferences.gBrightSample;
  references.gDarkSample = fitReferences.gDarkSample;
  return changed;
}

}  // namespace

int CommandSample(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("usage: corvaline sample IMAGE X,Y,W,H");
  int rgb[3];
  AverageRect(args[1], args[0], rgb);
  std::printf("%d,%d,%d\n", rgb[0], rgb[1], rgb[2]);
  return 0;
}

int CommandFit(const std::vector<std::string>& args) {
  if (args.size() < 2) throw UsageError(kUsage);
  const std::string fit = args[0];
  if (fit != "black-matte" && fit != "white-matte" && fit != "screen-values")
    throw UsageError("unknown fit '" + fit + "'\n" + kUsage);
  std::string file, kindName, rect, rectImage;
  bool hasSample = false;
  int sample[3] = {0, 0, 0};
  cv::FitReferences references;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value\n" + kUsage);
      return args[++i];
    };
    if (a == "--sample") {
      ParseColor(a, value(), sample);
      hasSample = true;
    } else if (a == "--sample-rect") {
      rect = value();
      rectImage = value();
    } else if (a == "--bright") ParseReference(a, value(), references.gBrightSample);
    else if (a == "--dark") ParseReference(a, value(), references.gDarkSample);
    else if (a == "--kind") kindName = value();
    else if (a.compare(0, 2, "--") == 0) throw UsageError("unknown option " + a + "\n" + kUsage);
    else if (file.empty()) file = a;
    else throw UsageError(kUsage);
  }
  if (file.empty() || hasSample == !rect.empty()) throw UsageError(kUsage);
  const RecordKind& kind = KindOfFile(file, kindName);
  std::vector<uint8_t> record = ReadRecordFile(kind, file);
  if (!rect.empty()) AverageRect(rect, rectImage, sample);
  std::printf("sample = %d,%d,%d\n", sample[0], sample[1], sample[2]);

  bool changed = false;
  std::string reason = "the sample gives the fit nothing to solve";
  const std::string kindText = kind.name;
  if (fit == "white-matte" && kindText != "corvaline")
    throw UsageError("white-matte fits a corvaline record (.orv)");
  if (fit == "screen-values") {
    if (kindText != "veltrane") throw UsageError("screen-values fits a veltrane record (.vtr)");
    changed = veltrane::FitScreenValues(*reinterpret_cast<veltrane::CntrlRecord*>(record.data()), sample[0], sample[1],
                                        sample[2]);
  } else if (kindText == "veltrane") {
    changed = veltrane::FitBlackMatte(*reinterpret_cast<veltrane::CntrlRecord*>(record.data()), sample[0], sample[1],
                                      sample[2], references);
  } else if (kindText == "tessamar") {
    changed = tessamar::FitBlackMatte(*reinterpret_cast<tessamar::CntrlRecord*>(record.data()), sample[0], sample[1],
                                      sample[2], references);
  } else {
    changed = FitCompositor(fit, record, sample, references, reason);
  }
  if (!changed) {
    std::printf("nothing changed (%s)\n", reason.c_str());
    return 0;
  }
  WriteRecordFile(file, record);
  if (fit == "black-matte") PrintReferences(references);
  std::fputs(ShowRecord(kind, record).c_str(), stdout);
  return 0;
}

}  // namespace cli
