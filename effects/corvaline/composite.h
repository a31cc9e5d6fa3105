// Corvaline's zone worker: the per-pixel composite of a foreground shot
// against a coloured backing over a background.
//
// For every pixel: a matte from the foreground's colour and the backing colour
// (optionally grown at edges by Sizing and limited by an external matte),
// removal of the backing colour and of its flare from the foreground, the
// foreground's colour corrections, Clean Up, and the corrected background added
// in proportion to the matte. The matte that is written out (bgT) is always
// within 0..255.
//
// Images: 4 bytes per pixel (blue, green, red, fourth byte, or red, green,
// blue, fourth byte where `order` says RGBA), rows packed at width x 4 bytes;
// the fourth bytes of the inputs serve as external mattes. Rows are processed
// independently, so top-down and bottom-up frames give the same bytes. Foreground, background and output are required; the output and
// matte images must not overlap the inputs.
//
// Use: BuildCompositorTables (tables.h) on the frame's record, then
// PrepareCompositeJob, then run CompositePass over the zones (cv::RunZones).
// Each row depends only on the same row of the inputs (Sizing reads neighbours
// within the row), so any zone split gives the same bytes. While the pass runs,
// the job, the tables and the inputs are only read; each row call writes only
// its own row of the output (and matte) image, so rows may run concurrently.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/corvaline/record.h"
#include "effects/corvaline/tables.h"
#include "framework/cpu_features.h"
#include "framework/frame.h"
#include "framework/zones.h"

namespace corvaline {

enum class CompositeMode {
  kPreview,  // setup preview: composite and matte images, fourth bytes not written, output switches ignored
  kRender,   // render command: the host's destination frame, output switches apply
};

// The images of one run; S is the sample type (uint8_t, or uint16_t for the
// 16-bit pipeline: the same layout with 16-bit lanes, rows of width x 4
// samples).
template <class S>
struct CompositeImagesOf {
  const S* foreground = nullptr;  // the keyed shot
  const S* background = nullptr;  // the shot added behind it
  S* output = nullptr;            // composite (preview) or destination frame (render)
  S* matte = nullptr;             // preview only: bgT in samples 0..2; may be null in render mode
  int32_t width = 0;
  int32_t height = 0;
  cv::ChannelOrder order = cv::ChannelOrder::kBgra;  // colour byte order of every image
};
using CompositeImages = CompositeImagesOf<uint8_t>;
using DeepCompositeImages = CompositeImagesOf<uint16_t>;

// The tables of the vector kernels: the compositor's tables as 32-bit
// entries (what a gather reads), the three gate tables of the flare limit
// folded into lookups by P, by min(P, Q) and by P - Q, and which colour
// tables are the identity (those lookups are skipped).
constexpr int kGateDifferenceSize = 2 * kTableSize - 1;  // index P - Q + 255

// f(i) = i x whole + ((i x fraction) >> 16) for i in 0..511: a table's
// linear formula in 16-bit integer lanes (fraction in units of 2^-16),
// checked against every entry where it is used.
struct FixedScale {
  uint16_t whole = 0;
  uint16_t fraction = 0;
};

// The records whose every step the 16-bit-lane AVX2 row holds (render mode,
// no optional step, the factory gates, identity colour tables): the linear
// formulas of their tables and of m0 as FixedScale.
struct CompositeSimpleForms {
  bool valid = false;
  FixedScale density1, density2, matteDensity, matteLimit, gain;
  FixedScale screen[kChannelCount];
};

// A saturation pass in single-precision lanes (8 bits): every active
// channel's rest is exactly 1 - saturation, so value x saturation + rest x
// luma = luma + saturation x (value - luma), which single precision forms
// within `margin` / 2 of the exact value (with a luma that is itself formed
// in single precision). Where that leaves no whole number within `margin` of
// the result, its truncation is the exact one.
struct SingleSaturation {
  bool valid = false;
  float margin = 0;  // a power of two
};

struct CompositeVectorTables : CompositeVectorForms {
  SingleSaturation fgSaturationSingle, bgSaturationSingle;
  // Sizing: trunc(sf x d) for every step d the rows can meet is the product
  // in single precision truncated.
  bool sizingSingle = false;
  int32_t density1[kTableSize];
  int32_t density2[kTableSize];
  int32_t matteDensity[kTableSize];
  int32_t matteLimit[kTableSize];
  int32_t screen[kChannelCount][kScreenTableSize];
  int32_t gate13[kTableSize];
  int32_t gate13Rest[kTableSize];
  int32_t gate2[kTableSize];
  int32_t gateDifference[kGateDifferenceSize];  // gate13Table[P - Q] where P > Q, else gate2Table[Q - P]
  int32_t flareCurve[kTableSize];
  int32_t fgColor[kChannelCount][kTableSize];
  int32_t bgColor[kChannelCount][kTableSize];
};

// What the per-pixel steps (composite_pixel.h) read: the record's values and
// the per-frame constants, copied once per frame. Single-precision values are
// the "stored" constants of the pipeline; the integer forms are exact
// truncations of them. D is the sample depth (levels, tables and images in
// its units).
template <class D>
struct CompositeSettingsOf {
  using Depth = D;
  using Sample = typename D::Sample;
  const CompositorTablesOf<D>* tables = nullptr;

  // Backing.
  bool screenColorValid = false;  // dominant channel replaced by D', flare limit applied
  bool matteValid = false;        // pixels get a raw matte at all
  int dominant = kBlueChannel;    // channel roles (channel indices) of the screenColor
  int density1 = kRedChannel;
  int density2 = kGreenChannel;
  int flareP = kGreenChannel;
  int flareQ = kRedChannel;

  // Matte.
  float gain = 0;                 // full level / matteNormalizer
  int32_t g256 = 0;               // trunc(full level x 256 / matteNormalizer): fixed-point gain of Sizing's neighbours
  int32_t blackGloss = 0;         // trunc(blackGloss) (in the depth's units)
  float gloss2 = 0;               // blackGloss2 x k
  int32_t gloss2Drop[D::kTableSize] = {};  // trunc((max - D) x gloss2), by dominant value D
  bool gloss2Active = false;      // some gloss2Drop entry is not 0
  float sf = 0;                   // sizing strength, at most 1.0
  bool sizingActive = false;      // sf is not 0
  int fgMatteSource = kMatteNone; // 0..2 (anything else counts as None)
  bool fgMatteInvert = false;
  int bgMatteSource = kMatteNone;
  bool bgMatteInvert = false;

  // Foreground colour.
  float fgSaturation[kChannelCount] = {};
  float fgRest[kChannelCount] = {};         // 1 - fgSaturation
  bool fgSaturationActive[kChannelCount] = {};
  bool anyFgSaturation = false;
  bool fgBlackActive[kChannelCount] = {};
  bool anyFgBlack = false;

  // Clean Up and background.
  float fgCleanUp = 0;  // per-frame constant
  float fgClean = 0;    // fgCleanUp x k
  // fgClean in [2^-22, 1] and 8-bit samples: the clean-up factor and its
  // products are exact in double (16-bit samples take extended precision).
  bool fgCleanInDouble = false;
  float bgGain = 0;     // bgLevelBalance + bgCleanUp
  bool bgTestEnable = false;
  int32_t bgTestColor[kChannelCount] = {};  // trunc(bgTestColor) (in the depth's units)
  float bgSaturation[kChannelCount] = {};
  float bgRest[kChannelCount] = {};
  bool bgSaturationActive[kChannelCount] = {};
  bool anyBgSaturation = false;

  // Output switches (render mode).
  bool matteOutEnable = false;
  bool matteOutInvert = false;
  bool matteOnly = false;
};
using CompositeSettings = CompositeSettingsOf<cv::Depth8>;
using DeepCompositeSettings = CompositeSettingsOf<cv::Depth16>;

struct CompositeJob;
using CompositeRowRoutine = cv::RowRoutine<CompositeJob>;

// Everything a row needs: the settings, the images, and the row routine of
// the kernel chosen when the job was prepared.
struct CompositeJob : CompositeSettings {
  CompositeImages images;
  CompositeMode mode = CompositeMode::kRender;

  // The row routine's form: scalar, or a vector kernel, which
  // PrepareCompositeJob grants only to records whose arithmetic the vector
  // lanes hold exactly (see CompositeVectorExact in composite.cpp); `row` is
  // that kernel's routine.
  cv::Kernel kernel = cv::Kernel::kScalar;
  CompositeRowRoutine row = nullptr;
  CompositeVectorTables vectorTables;
  CompositeSimpleForms simpleForms;  // AVX2: the 16-bit-lane row's forms, where it holds the record
};

// The 16-bit job: settings in 16-bit units over 16-bit images, and the row
// routine of the kernel chosen when the job was prepared (vector kernels, as
// at 8 bits, only for records the lanes hold exactly). The vector rows read
// the 16-bit tables themselves (16-bit entries); `vectorTables` says which
// are computed or the identity. Holds a 65536-entry drop table: allocate on
// the heap.
struct DeepCompositeJob;
using DeepCompositeRowRoutine = cv::RowRoutine<DeepCompositeJob>;
struct DeepCompositeJob : DeepCompositeSettings {
  DeepCompositeImages images;
  CompositeMode mode = CompositeMode::kRender;
  cv::Kernel kernel = cv::Kernel::kScalar;  // the form chosen when the job was prepared
  DeepCompositeRowRoutine row = nullptr;
  CompositeVectorForms vectorTables;
  bool simple = false;  // vector rows: a record with no optional step (SimpleRecord in composite.cpp)
};

// Sizing strength in the setup preview: sizing x 4/9, whatever the preview
// size; in a render: W x sizing x 1/720 for any width. Both capped at 1.0.
constexpr float kPreviewSizingScale = 4.0f / 9.0f;
constexpr float kRenderSizingScale = 1.0f / 720.0f;
constexpr float kMaxSizingStrength = 1.0f;

// Fills `settings` from a record that BuildCompositorTables has just processed
// into `tables` (its matteNormalizer is read), for frames of `width` pixels
// in `mode` (which set the sizing strength). `tables` must outlive their use.
void PrepareCompositeSettings(const CntrlRecord& record, const CompositorTables& tables, CompositeMode mode,
                              int32_t width, CompositeSettings& settings);

// Fills `job` from a record that BuildCompositorTables has just processed into
// `tables` (its matteNormalizer is read), and chooses its row routine. `tables` and the images must outlive
// the pass.
// `kernel` is the requested form (the process's choice by default).
void PrepareCompositeJob(const CntrlRecord& record, const CompositorTables& tables, const CompositeImages& images,
                         CompositeMode mode, CompositeJob& job, cv::Kernel kernel = cv::ActiveKernel());
// The 16-bit settings and job, from tables that BuildCompositorTables built
// at 16 bits (their matteNormalizer is read).
void PrepareCompositeSettings(const CntrlRecord& record, const DeepCompositorTables& tables, CompositeMode mode,
                              int32_t width, DeepCompositeSettings& settings);
void PrepareCompositeJob(const CntrlRecord& record, const DeepCompositorTables& tables,
                         const DeepCompositeImages& images, CompositeMode mode, DeepCompositeJob& job,
                         cv::Kernel kernel = cv::ActiveKernel());

// Processes row `row` (memory order) of every image of the job (a
// CompositeJob) through the job's row routine.
void CompositeRow(const void* job, int32_t row);
// The same for a DeepCompositeJob.
void DeepCompositeRow(const void* job, int32_t row);

// The pass over all rows of the job, with host calls and timing.
cv::ZonePass CompositePass(const CompositeJob& job);
cv::ZonePass CompositePass(const DeepCompositeJob& job);

// One compositor run through cv::RunZones: the caller fills images and mode;
// PrepareCompositorPasses builds the tables from the record in state.controls
// (a CntrlRecord, whose matteNormalizer it rewrites), prepares the job and
// returns the one pass. `plugin` is the CompositorRun.
struct CompositorRun {
  CompositeImages images;
  CompositeMode mode = CompositeMode::kRender;
  CompositorTables tables;
  CompositeJob job;
  cv::Kernel kernel = cv::ActiveKernel();  // requested form of the rows
};
int PrepareCompositorPasses(void* plugin, cv::EngineState& state, cv::ZonePass* passes);

// The same at 16 bits; `plugin` is the DeepCompositorRun. Its tables and job
// are large, so it keeps them on the heap.
struct DeepCompositorRun {
  DeepCompositeImages images;
  CompositeMode mode = CompositeMode::kRender;
  std::unique_ptr<DeepCompositorTables> tables = std::make_unique<DeepCompositorTables>();
  std::unique_ptr<DeepCompositeJob> job = std::make_unique<DeepCompositeJob>();
};
int PrepareDeepCompositorPasses(void* plugin, cv::EngineState& state, cv::ZonePass* passes);

}  // namespace corvaline
