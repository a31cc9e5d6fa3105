// Tessamar's backing correction: one pass that evens out an uneven backing.
//
// For every pixel the coverage of the foreground (how much backing it shows)
// is compared with that of the screen reference, a frame of the bare backing,
// at the same place; the pixel moves towards the stored backing colour by
// that fraction k of (backing colour - reference). Pure backing that matches
// the reference becomes the backing colour; foreground stays as it is.
//
// Buffers: 4 bytes per pixel (blue, green, red, fourth byte), rows packed at
// width x 4 bytes, all of the job's size. Foreground and reference are only
// read; a null reference (the host gave no second input) copies the
// foreground. The output's byte 3 is always 255. Preview only: the coverage
// image gets trunc(k x 255) in bytes 0..2 and 0 in byte 3.
//
// Threads: each zone reads and writes only its own rows.
#pragma once

#include <cstdint>

#include "framework/cpu_features.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/zones.h"
#include "effects/tessamar/record.h"

namespace tessamar {

enum class CorrectMode : uint8_t { kPreview, kRender };

// S is the sample type: uint8_t, or uint16_t for the 16-bit pipeline (the
// same layout with 16-bit lanes).
template <class S>
struct CorrectBuffersOf {
  const S* foreground = nullptr;
  const S* reference = nullptr;  // may be null: the output is the foreground
  S* output = nullptr;
  S* coverage = nullptr;         // preview: "Matte"
  cv::ChannelOrder order = cv::ChannelOrder::kBgra;  // colour byte order of every buffer
};
using CorrectBuffers = CorrectBuffersOf<uint8_t>;
using DeepCorrectBuffers = CorrectBuffersOf<uint16_t>;

// Per-frame constants copied from the record, the same for every zone.
struct CorrectConstants {
  // False when the backing's dominant channel is 0 or screenColor names no
  // channel: every cap is 0, so every coverage is 0 and the output is the
  // foreground.
  bool hasCoverage;
  uint8_t dominantByte;   // pixel byte of the dominant channel
  uint8_t otherByteA;     // pixel bytes of the two others
  uint8_t otherByteB;
  float matteDensity;
  int32_t gloss;          // n = trunc(blackGloss) (in the depth's units)
  float capRatio;         // q = max(10, 0.95 x mb) / Db, stored
  int32_t backing[3];     // the backing colour by pixel byte (bytes 0..2 in the buffers' order), in the depth's units
};

constexpr int kByteValues = 256;

// The per-pixel products of one byte and one setting, tabulated with the very
// expressions of the per-pixel arithmetic.
struct CorrectTables {
  int32_t densityTerm[kByteValues];  // trunc(matteDensity x O)
  int32_t cap[kByteValues];          // trunc(q x D)
};

// One of those products as the high half of a 16-bit product, where one
// gives every entry: |table[v]| = ((v << shift) x multiplier) >> 16 for every
// byte v, shift 0 or 8 (`exact` false where no 16-bit multiplier does). The
// 8-bit vector rows take it in place of a 32-bit product and a shift.
struct ShortProduct {
  bool exact = false;
  uint16_t multiplier = 0;
  uint8_t shift = 0;
};

struct CorrectJob;
using CorrectRowRoutine = cv::RowRoutine<CorrectJob>;

struct CorrectJob {
  using Depth = cv::Depth8;
  CorrectConstants constants;
  // True: coverages from the tables and k as a single-precision quotient
  // where that is exact (the same bytes); false: every pixel's coverages and
  // k through the extended-precision arithmetic.
  bool tabulated;
  CorrectTables tables;
  // The tables' short forms (tabulated jobs only).
  ShortProduct shortDensity, shortCap;
  // The row routine's form: scalar, or a vector kernel, which MakeCorrectJob
  // grants only to records whose arithmetic the vector lanes hold exactly
  // (finite settings of ordinary magnitude, a reference frame present);
  // `row` is that kernel's routine.
  cv::Kernel kernel;
  CorrectRowRoutine row;
  CorrectMode mode;
  CorrectBuffers buffers;
  int32_t width;
  int32_t height;
};

// The 16-bit job: the record's levels (backing colour, blackGloss, the
// minimum cap base 10) carried to 65535 (x 257); q is a ratio and stays. The
// coverages are computed by their formulas (no per-value tables), in scalar
// or vector rows.
struct DeepCorrectJob;
using DeepCorrectRowRoutine = cv::RowRoutine<DeepCorrectJob>;
struct DeepCorrectJob {
  using Depth = cv::Depth16;
  CorrectConstants constants;
  cv::Kernel kernel;  // the row routine's form (scalar, so far), chosen by MakeDeepCorrectJob
  DeepCorrectRowRoutine row;
  CorrectMode mode;
  DeepCorrectBuffers buffers;
  int32_t width;
  int32_t height;
};

// The short form of a product table of magnitudes (any signs are dropped).
ShortProduct ShortProductOf(const int32_t table[kByteValues]);

// Copies the record's constants and derives q and n once. `kernel` is the
// requested form (the process's choice by default); the job falls back to
// the scalar routine where the record needs it.
CorrectJob MakeCorrectJob(const CntrlRecord& record, CorrectMode mode, const CorrectBuffers& buffers,
                          int32_t width, int32_t height, cv::Kernel kernel = cv::ActiveKernel());

// Vector rows only for records the lanes hold exactly, as at 8 bits.
DeepCorrectJob MakeDeepCorrectJob(const CntrlRecord& record, CorrectMode mode, const DeepCorrectBuffers& buffers,
                                  int32_t width, int32_t height, cv::Kernel kernel = cv::ActiveKernel());

// Chooses the job's row routine: the best available kernel not above
// `kernel` where the vector lanes hold the record, the per-pixel arithmetic
// where the job is not tabulated. MakeCorrectJob calls it; a caller that
// changes `tabulated` afterwards (a test forcing the arithmetic) calls it
// again.
void ChooseCorrectRow(CorrectJob& job, cv::Kernel kernel);

// Row routine of the pass (job is a CorrectJob, through the job's routine;
// DeepCorrectRow: a DeepCorrectJob).
void CorrectRow(const void* job, int32_t row);
void DeepCorrectRow(const void* job, int32_t row);

// The one pass; returns 1, or 0 when the job's size is unsupported or a
// buffer its mode needs (foreground, output, preview coverage) is missing.
int CorrectPasses(const CorrectJob& job, cv::ZonePass passes[cv::kMaxPasses]);
int CorrectPasses(const DeepCorrectJob& job, cv::ZonePass passes[cv::kMaxPasses]);

}  // namespace tessamar
