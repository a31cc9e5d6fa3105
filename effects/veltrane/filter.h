// Veltrane's filter pipeline: grain reduction in the backing of a shot.
//
// Pass 1 (ClassifyRow) decides per pixel whether it is pure backing (the
// filter area) and writes that mask; pass 2 (FilterRow) replaces each pixel of
// the area by the mean of the largest box of neighbours, from 1x3 up to 5x5,
// that lies wholly inside the area, and copies every other pixel; pass 3
// (OpaqueRow, render only) makes the output fully opaque.
//
// Buffers: 4 bytes per pixel (blue, green, red, fourth byte), rows packed at
// width x 4 bytes, all of the job's size. The source is only read.
//  - render:  destination bytes 0..2 receive the output colour, its byte 3
//             holds the mask between passes 1 and 2 and 255 after pass 3;
//  - preview: `filtered` bytes 0..2 receive the output colour (its byte 3 is
//             not written), `filterArea` and `matte` receive all four bytes.
//
// Threads: each pass runs over all zones at once, a full wait between passes.
// Pass 2 reads mask rows of neighbouring zones written by pass 1 and writes
// only bytes 0..2 of its own rows; no pass writes a byte another reads.
#pragma once

#include <cstdint>

#include "framework/cpu_features.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/zones.h"
#include "effects/veltrane/record.h"

namespace veltrane {

enum class GrainMode : uint8_t { kPreview, kRender };

// S is the sample type: uint8_t, or uint16_t for the 16-bit pipeline (the
// same layout with 16-bit lanes; the mask is 0 or 65535).
template <class S>
struct GrainBuffersOf {
  const S* source = nullptr;  // both modes
  S* destination = nullptr;   // render
  S* filtered = nullptr;      // preview: "Filtered Foreground"
  S* filterArea = nullptr;    // preview: "Filter Area"
  S* matte = nullptr;         // preview: "Matte"
  cv::ChannelOrder order = cv::ChannelOrder::kBgra;  // colour byte order of every buffer
};
using GrainBuffers = GrainBuffersOf<uint8_t>;
using DeepGrainBuffers = GrainBuffersOf<uint16_t>;

constexpr int kByteValues = 256;

// Per-frame constants copied from the record, the same for every zone.
struct GrainConstants {
  bool hasDominant;       // false for a screenColor outside 0..2: no pixel has a matte value
  uint8_t dominantByte;   // pixel byte of the dominant channel
  uint8_t otherByteA;     // pixel bytes of the two others
  uint8_t otherByteB;
  uint8_t channelByte[cv::kChannelCount];  // pixel byte of red, green, blue (by the buffers' order)
  float matteDensity;
  float blackGloss;
  long double blackGlossLevel;  // blackGloss in the depth's units
  long double normalizer;   // L
  float inverseNormalizer;  // s = 1 / L, stored
  int32_t backing[cv::kChannelCount];    // backingRed, backingGreen, backingBlue
  int32_t threshold[cv::kChannelCount];  // tR, tG, tB: trunc(masterOffset + channel offset)
};

// The classification as per-frame tables, used where they give the same
// bytes as the per-pixel arithmetic (see MakeGrainJob):
//   e = max(0, D - glossCeiling[max(others)]), then for e in 1..255
//   M = matteLevel[e], and channel c has a residual when its value exceeds
//   explained[c][e] = trunc(backing_c x e x s) + t_c.
struct GrainTables {
  int32_t glossCeiling[kByteValues];  // ceil(blackGloss + matteDensity x O)
  uint8_t matteLevel[kByteValues];
  int64_t explained[cv::kChannelCount][kByteValues];
};

// The classification tables of the vector kernels (built with GrainTables).
constexpr int32_t kVectorPossibleBit = 1 << 8;
struct GrainVectorTables {
  int32_t levelAndPossible[kByteValues];  // matteLevel[e] | kVectorPossibleBit where the area is possible
  int32_t limits[kByteValues];            // clamp(explained[c][e], 0, 255) in the pixel byte of c; 0 where not possible
  bool glossCeilingLinear;                // glossCeiling[o] = o + glossCeiling[0] for every o (matteDensity 1)
  // Where it holds for every e (checked against the tables): the area is
  // possible exactly for e >= firstPossible, and channel c's explained level
  // is ((e x limitFactor[c]) >> limitShift) + threshold[c] (c by its pixel
  // byte), so the one-pass render tests the limits without a lookup.
  bool limitsLinear;
  int32_t firstPossible;
  int32_t limitShift;
  int32_t limitFactor[cv::kChannelCount];
  int32_t limitThreshold[cv::kChannelCount];
  // Where the lines hold with 16 fraction bits, an integer part below 128
  // and thresholds within +-32000 (checked against the tables): the same
  // test in 16-bit halves of each pixel lane, pixel bytes 0 and 2 in one
  // vector and bytes 1 and 3 in the other (byte 3 always passes). Per
  // vector, the halves' integer parts, fractions (x 2^16) and thresholds.
  bool limitsShort;
  uint32_t shortWhole[2];
  uint32_t shortFraction[2];
  uint32_t shortThreshold[2];
};

struct GrainJob;
using GrainRowRoutine = cv::RowRoutine<GrainJob>;

struct GrainJob {
  using Depth = cv::Depth8;
  GrainConstants constants;
  // True when the tables hold; false: every pixel goes through the
  // arithmetic itself (records with negative, huge, non-finite or very finely
  // fractional matteDensity or blackGloss).
  bool tabulated;
  GrainTables tables;
  GrainVectorTables vectorTables;
  // The rows' form: scalar or a vector kernel. Filtering and the opaque pass
  // are exact in any form; the classification takes it only where tabulated.
  // The three routines of that form, chosen by MakeGrainJob.
  cv::Kernel kernel;
  GrainRowRoutine classifyRow;
  GrainRowRoutine filterRow;
  GrainRowRoutine opaqueRow;
  // The render's three passes in one call per zone (the vector kernels), or
  // null: the driver runs it where it makes no host calls.
  void (*renderZone)(const GrainJob& job, int32_t firstRow, int32_t rowCount);
  GrainMode mode;
  GrainBuffers buffers;
  int32_t width;
  int32_t height;
};

// The classification of the 16-bit vector kernels, for records where each
// of its steps is exact in double precision (MakeDeepGrainJob tells), by
// sample index 0..2 of the pixel (the buffers' order):
//   e = max(0, trunc(D - glossLevel - density x O)), in integers as
//       max(0, D - O - glossCeiling) where the density is 1;
//   the matte level is not 0 exactly where e >= firstLevelInput;
//   sample c has a residual where v_c - threshold_c > e x (backingHigh_c +
//       backingLow_c), the product's two parts each exact in double; where
//       screened, the product in single precision decides every sample
//       more than 0.5 from it.
struct DeepGrainLanes {
  bool densityOne;
  bool productsExact;        // every backingLow is 0: e x backingHigh is the product
  int32_t glossCeiling;      // ceil(blackGloss x 257)
  int32_t firstLevelInput;   // the least e whose matte level is not 0 (65536: none)
  double glossLevel;         // blackGloss x 257
  double density;            // matteDensity
  double backingHigh[cv::kChannelCount];  // backing_c x 257 x s: its leading 37 bits
  double backingLow[cv::kChannelCount];   // and the rest
  double threshold[cv::kChannelCount];
  // The single-precision screen before the exact test: every e x backing x
  // 257 x s below 2^21 and every threshold within +-2^23.
  bool screened;
  float backingSingle[cv::kChannelCount];   // backing_c x 257 x s rounded
  int32_t thresholdLevel[cv::kChannelCount];
};

// The 16-bit job: the record's levels (backing colour, blackGloss, offsets,
// the minimum L) carried to 65535, the matte level M to 65535. Every pixel
// goes through the arithmetic itself (no per-value tables): the scalar rows
// in extended precision, the vector rows in double lanes where that is exact.
struct DeepGrainJob;
using DeepGrainRowRoutine = cv::RowRoutine<DeepGrainJob>;
struct DeepGrainJob {
  using Depth = cv::Depth16;
  GrainConstants constants;
  // True when the vector classification holds (DeepGrainLanes); false: the
  // classification is scalar whatever the kernel.
  bool inLanes;
  DeepGrainLanes lanes;
  cv::Kernel kernel;  // the form of the three routines, chosen by MakeDeepGrainJob
  DeepGrainRowRoutine classifyRow;
  DeepGrainRowRoutine filterRow;
  DeepGrainRowRoutine opaqueRow;
  void (*renderZone)(const DeepGrainJob& job, int32_t firstRow, int32_t rowCount);  // as GrainJob's
  GrainMode mode;
  DeepGrainBuffers buffers;
  int32_t width;
  int32_t height;
};

// Copies the record's constants and derives L, s and the thresholds once.
GrainJob MakeGrainJob(const CntrlRecord& record, GrainMode mode, const GrainBuffers& buffers, int32_t width,
                      int32_t height, cv::Kernel kernel = cv::ActiveKernel());

DeepGrainJob MakeDeepGrainJob(const CntrlRecord& record, GrainMode mode, const DeepGrainBuffers& buffers,
                              int32_t width, int32_t height, cv::Kernel kernel = cv::ActiveKernel());

// Chooses the job's row routines: the best available kernel not above
// `kernel`, the per-pixel arithmetic for the classification where the job is
// not tabulated. MakeGrainJob calls it; a caller that changes `tabulated`
// afterwards (a test forcing the arithmetic) calls it again.
void ChooseGrainRows(GrainJob& job, cv::Kernel kernel);

// Row routines of the three passes (job is a GrainJob), through the job's
// routines; the Deep ones take a DeepGrainJob. RenderZone and DeepRenderZone:
// the job's renderZone (cv::ZonePass::processZone).
void RenderZone(const void* job, int32_t firstRow, int32_t rowCount);
void DeepRenderZone(const void* job, int32_t firstRow, int32_t rowCount);
void ClassifyRow(const void* job, int32_t row);
void FilterRow(const void* job, int32_t row);
void OpaqueRow(const void* job, int32_t row);
// The same for a DeepGrainJob.
void DeepClassifyRow(const void* job, int32_t row);
void DeepFilterRow(const void* job, int32_t row);
void DeepOpaqueRow(const void* job, int32_t row);

// The passes of the job's mode, in order: render Classify, Filter, Opaque (no
// host calls); preview Classify, Filter. Returns their count, 0 when the job's
// size is unsupported or a buffer of its mode is missing.
int GrainPasses(const GrainJob& job, cv::ZonePass passes[cv::kMaxPasses]);
int GrainPasses(const DeepGrainJob& job, cv::ZonePass passes[cv::kMaxPasses]);

}  // namespace veltrane
