#include "effects/corvaline/composite.h"

#include <cmath>

#include "effects/corvaline/composite_kernels.h"
#include "effects/corvaline/composite_pixel.h"
#include "framework/frame.h"
#include "framework/numeric.h"
#include "framework/simd.h"

namespace corvaline {

namespace {

// gain = full level / matteNormalizer; Sizing's fixed-point gain carries 8
// fractional bits (65280 = 255 x 256 at 8 bits).
constexpr long double kFixedPointOne = 256.0L;

// Smallest fgClean whose clean-up factor 1 - t x fgClean has at most 45
// significant bits, so that its product with a channel value is exact in double.
constexpr float kMinDoubleCleanUp = 1.0f / (1 << 22);

int NormalizedSource(int16_t source) {
  return source == kMatteFgImage || source == kMatteBgImage ? int{source} : int{kMatteNone};
}

void SetSaturation(const float (&saturation)[kChannelCount], float (&value)[kChannelCount],
                   float (&rest)[kChannelCount], bool (&active)[kChannelCount], bool& any) {
  any = false;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    value[ch] = saturation[ch];
    rest[ch] = cv::Stored(1.0L - saturation[ch]);
    active[ch] = saturation[ch] != 1.0f;
    any = any || active[ch];
  }
}

// Row routine: steps 1 to 12 for the pixels first .. end - 1 of one row of
// channel order O. Sizing needs the plain raw matte of both neighbours; a
// three-pixel window keeps each one computed once.
// J is the job of either depth; offsets count samples (4 per pixel).
template <cv::ChannelOrder O, class J>
void CompositeSpanIn(const J& job, int32_t row, int32_t first, int32_t end) {
  using namespace pixel;
  using D = typename J::Depth;
  using S = typename J::Sample;
  const int32_t width = job.images.width;
  const size_t offset = cv::RowOffset(width, row);
  const S* const fgRow = job.images.foreground + offset;
  const S* const bgRow = job.images.background + offset;
  S* const outRow = job.images.output + offset;
  S* const matteRow = job.images.matte ? job.images.matte + offset : nullptr;
  const bool preview = job.mode == CompositeMode::kPreview;
  const bool screenColorValid = job.screenColorValid;
  const bool matteValid = job.matteValid;
  const bool sizing = job.sizingActive && matteValid;  // without a matte every neighbour is 0 too
  const int dominant = job.dominant;
  const int density1 = job.density1;
  const int density2 = job.density2;
  const int32_t last = width - 1;

  int64_t rawLeft = 0, rawHere = 0, rawRight = 0;
  if (sizing && first < end) {
    const S* const at = fgRow + size_t(first) * cv::kBytesPerPixel;
    if (first > 0) rawLeft = NeighbourRawMatte<O>(job, at - cv::kBytesPerPixel);
    rawHere = NeighbourRawMatte<O>(job, at);
    if (first + 1 < width) rawRight = NeighbourRawMatte<O>(job, at + cv::kBytesPerPixel);
  }

  for (int32_t x = first; x < end; ++x) {
    const S* const fg = fgRow + size_t(x) * cv::kBytesPerPixel;
    const S* const bg = bgRow + size_t(x) * cv::kBytesPerPixel;
    Color color = ReadColor<O>(fg);

    // 1, 2: raw matte and its scaled value.
    int64_t raw = 0;
    if (screenColorValid) {
      const int64_t dPrime = job.gloss2Active ? DarkenDominant(job, static_cast<int>(color.c[dominant]))
                                              : color.c[dominant];
      if (matteValid) {
        raw = !sizing || job.gloss2Active
                  ? RawMatte(job, dPrime, static_cast<int>(color.c[density1]), static_cast<int>(color.c[density2]))
                  : rawHere;
      }
      color.c[dominant] = dPrime;
    }
    int64_t t = ScaleMatte(job, raw);

    // 3: Sizing, never on the first or last pixel of a row.
    if (sizing) {
      if (x > 0 && x < last) t = GrowMatte(job, t, rawLeft, rawRight);
      rawLeft = rawHere;
      rawHere = rawRight;
      rawRight = x + 2 < width ? NeighbourRawMatte<O>(job, fg + 2 * cv::kBytesPerPixel) : 0;
    }

    // 4 to 9: the foreground.
    t = LimitByForegroundMatte(job, t, fg, bg);
    RemoveBacking(job, t, color);
    if (screenColorValid) SuppressFlare(job, color);
    if (job.anyFgSaturation) Saturate<D>(job.fgSaturation, job.fgRest, job.fgSaturationActive, color);
    if (job.anyFgBlack) ApplyForegroundBlack(job, t, color);
    CorrectForeground(job, color);

    // 10 to 12: Clean Up, the background, the output.
    const int64_t bgT = CleanUp(job, t, fg, bg, color);
    AddBackground<O>(job, bgT, bg, color);
    S* const out = outRow + size_t(x) * cv::kBytesPerPixel;
    if (preview)
      WritePreview<D, O>(color, bgT, out, matteRow ? matteRow + size_t(x) * cv::kBytesPerPixel : nullptr);
    else
      WriteRender<O>(job, color, bgT, out);
  }
}

template <class J>
void CompositeSpanOf(const J& job, int32_t row, int32_t first, int32_t end) {
  if (job.images.order == cv::ChannelOrder::kRgba)
    CompositeSpanIn<cv::ChannelOrder::kRgba>(job, row, first, end);
  else
    CompositeSpanIn<cv::ChannelOrder::kBgra>(job, row, first, end);
}

void DeepCompositeRowScalar(const DeepCompositeJob& job, int32_t row) {
  CompositeSpanOf(job, row, 0, job.images.width);
}

}  // namespace

void CompositeSpan(const CompositeJob& job, int32_t row, int32_t first, int32_t end) {
  CompositeSpanOf(job, row, first, end);
}

void CompositeRowScalar(const CompositeJob& job, int32_t row) { CompositeSpan(job, row, 0, job.images.width); }

void CompositeRow(const void* job, int32_t row) { cv::CallRowRoutine<CompositeJob, &CompositeJob::row>(job, row); }
void DeepCompositeRow(const void* job, int32_t row) { cv::CallRowRoutine<DeepCompositeJob, &DeepCompositeJob::row>(job, row); }

namespace {
cv::ZonePass RowPass(void (*processRow)(const void*, int32_t), const void* job, int32_t height) {
  cv::ZonePass pass;
  pass.processRow = processRow;
  pass.job = job;
  pass.height = height;
  pass.hostCalls = true;
  return pass;
}
}  // namespace

cv::ZonePass CompositePass(const CompositeJob& job) { return RowPass(CompositeRow, &job, job.images.height); }
cv::ZonePass CompositePass(const DeepCompositeJob& job) { return RowPass(DeepCompositeRow, &job, job.images.height); }

namespace {

// ---- Vector form -------------------------------------------------------------

// Bounds under which the vector lanes hold the pipeline exactly (see
// composite_vector.h). A record outside them renders through the scalar
// routine.
constexpr int32_t kVectorGlossLimit = 1 << 20;     // blackGloss and Black Gloss 2 drops: 0 .. 2^20
constexpr int32_t kVectorGateLimit = 1 << 28;      // |gate entry|: the sum of three stays in int32
constexpr float kVectorSaturationLimit = 65536.0f; // |saturation|, |1 - saturation|
constexpr int32_t kVectorLiftLimit = kMaxChannel;  // |fgBlackTable entry| x 255 stays below 66299
constexpr float kVectorBgGainLimit = 8192.0f;      // |bgGain|, |fgCleanUp| x t (t below 2^18) stay in int32

bool SaturationInRange(const float (&value)[kChannelCount], const float (&rest)[kChannelCount],
                       const bool (&active)[kChannelCount]) {
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (active[ch] && !(std::fabs(value[ch]) < kVectorSaturationLimit && std::fabs(rest[ch]) < kVectorSaturationLimit))
      return false;
  return true;
}

bool CompositeVectorExact(const CompositeSettings& job) {
  const CompositorTables& t = *job.tables;
  if (!job.screenColorValid || !job.matteValid) return false;
  // Raw mattes within 0..255: no lift of the dominant channel, no negative gloss.
  if (job.blackGloss < 0 || job.blackGloss > kVectorGlossLimit) return false;
  for (int d = 0; d < kTableSize; ++d)
    if (job.gloss2Drop[d] < 0 || job.gloss2Drop[d] > kVectorGlossLimit) return false;
  cv::simd::ExactScale scale;
  if (!(job.gain >= 0.0f) || !cv::simd::ExactScaleOf(job.gain, scale)) return false;
  if (job.sizingActive && !(job.sf >= 0.0f && job.sf <= kMaxSizingStrength)) return false;
  for (int i = 0; i < kTableSize; ++i)
    for (int32_t gate : {t.gate13Table[i], t.gate13RestTable[i], t.gate2Table[i]})
      if (gate <= -kVectorGateLimit || gate >= kVectorGateLimit) return false;
  if (job.anyFgSaturation && !SaturationInRange(job.fgSaturation, job.fgRest, job.fgSaturationActive)) return false;
  if (job.anyBgSaturation && !SaturationInRange(job.bgSaturation, job.bgRest, job.bgSaturationActive)) return false;
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (job.fgBlackActive[ch])
      for (int i = 0; i < kTableSize; ++i)
        if (t.fgBlackTable[ch][i] < -kVectorLiftLimit || t.fgBlackTable[ch][i] > kVectorLiftLimit) return false;
  if (job.fgClean != 0.0f && !job.fgCleanInDouble) return false;
  if (!(std::fabs(job.bgGain) < kVectorBgGainLimit)) return false;
  // With a background external matte: trunc(t x fgCleanUp) within int32.
  if (job.bgMatteSource != kMatteNone && !(std::fabs(job.fgCleanUp) < kVectorBgGainLimit)) return false;
  if (job.bgTestEnable)
    for (int ch = 0; ch < kChannelCount; ++ch)
      if (job.bgTestColor[ch] < 0 || job.bgTestColor[ch] > kMaxChannel) return false;
  return true;
}

template <class Entry>
bool Identity(const Entry (&table)[kTableSize]) {
  for (int i = 0; i < kTableSize; ++i)
    if (table[i] != i) return false;
  return true;
}

// The formula, if it gives every entry: clamp(trunc(factor x i) + offset).
// Byte indices (entries < 256) use the kernels' integer product, so the
// factor must be a finite float below 2^24 in magnitude; wider indices the
// double product, exact for a float and an index below 2^29.
template <class Entry>
TableFormula FormulaFor(const Entry* table, int size, float factor, int32_t offset, int32_t low, int32_t high) {
  TableFormula f;
  cv::simd::ExactScale scale;
  if (!cv::simd::ExactScaleOf(factor, scale)) return f;
  for (int i = 0; i < size; ++i) {
    const int64_t product = static_cast<int64_t>(std::trunc(static_cast<double>(factor) * i));
    int64_t entry = product + offset;
    entry = entry < low ? low : (entry > high ? high : entry);
    if (entry != table[i]) return f;
  }
  f.computed = true;
  f.factor = factor;
  f.offset = offset;
  f.low = low;
  f.high = high;
  return f;
}

void BuildVectorFormulas(const CntrlRecord& r, const CompositorTables& t, CompositeVectorTables& v) {
  constexpr int32_t kNoLow = INT32_MIN, kNoHigh = INT32_MAX;
  v.density1Formula = FormulaFor(t.density1Table, kTableSize, r.density1, 0, 0, kMaxChannel);
  v.density2Formula = FormulaFor(t.density2Table, kTableSize, r.density2, 0, 0, kMaxChannel);
  v.matteDensityFormula = FormulaFor(t.matteDensityTable, kTableSize, r.matteDensity, 0, 0, kMaxChannel);
  v.matteLimitFormula = FormulaFor(t.matteLimitTable, kTableSize, t.backingRatio, 1, kNoLow, kNoHigh);
  v.gate13Formula = FormulaFor(t.gate13Table, kTableSize, r.gate13, 0, kNoLow, kNoHigh);
  v.gate13RestFormula = FormulaFor(t.gate13RestTable, kTableSize, cv::Stored(1.0L - r.gate13), 0, kNoLow, kNoHigh);
  v.gate2Formula = FormulaFor(t.gate2Table, kTableSize, r.gate2, 0, kNoLow, kNoHigh);
  // In double lanes the product must also stay within int32: |s| below 2^20.
  constexpr float kWideFactorLimit = 1048576.0f;
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (std::fabs(t.screenSlope[ch]) < kWideFactorLimit)
      v.screenFormula[ch] = FormulaFor(t.screenTable[ch], kScreenTableSize, t.screenSlope[ch], 0, 0, kMaxChannel);
}

void BuildVectorTables(const CompositorTables& t, CompositeVectorTables& v) {
  for (int i = 0; i < kTableSize; ++i) {
    v.density1[i] = t.density1Table[i];
    v.density2[i] = t.density2Table[i];
    v.matteDensity[i] = t.matteDensityTable[i];
    v.matteLimit[i] = t.matteLimitTable[i];
    v.gate13[i] = t.gate13Table[i];
    v.gate13Rest[i] = t.gate13RestTable[i];
    v.gate2[i] = t.gate2Table[i];
    v.flareCurve[i] = t.flareCurveTable[i];
    for (int ch = 0; ch < kChannelCount; ++ch) {
      v.fgColor[ch][i] = t.fgColorTable[ch][i];
      v.bgColor[ch][i] = t.bgColorTable[ch][i];
    }
  }
  for (int d = 0; d < kGateDifferenceSize; ++d) {
    const int difference = d - kMaxChannel;  // P - Q
    v.gateDifference[d] = difference > 0 ? t.gate13Table[difference] : t.gate2Table[-difference];
  }
  for (int ch = 0; ch < kChannelCount; ++ch)
    for (int i = 0; i < kScreenTableSize; ++i) v.screen[ch][i] = t.screenTable[ch][i];
  v.flareCurveIdentity = Identity(t.flareCurveTable);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    v.fgColorIdentity[ch] = Identity(t.fgColorTable[ch]);
    v.bgColorIdentity[ch] = Identity(t.bgColorTable[ch]);
  }
}

}  // namespace

namespace {

// The settings of either depth: levels of the record in the depth's units, k
// its inverse full level. `normalizer` is the tables' matteNormalizer (at 8
// bits the record's, which the tables pass wrote).
template <class D>
void PrepareSettingsOf(const CntrlRecord& record, const CompositorTablesOf<D>& tables, float normalizer,
                       CompositeMode mode, int32_t width, CompositeSettingsOf<D>& settings) {
  settings.tables = &tables;
  settings.screenColorValid = tables.screenColorValid;
  settings.matteValid = tables.matteValid;
  if (tables.screenColorValid) {
    const ChannelRoles& roles = RolesFor(static_cast<ScreenColor>(record.screenColor));
    settings.dominant = roles.dominant;
    settings.density1 = roles.density1;
    settings.density2 = roles.density2;
    settings.flareP = roles.flareP;
    settings.flareQ = roles.flareQ;
  }

  const long double fullLevel = D::kMax;
  settings.gain = cv::Stored(fullLevel / normalizer);
  settings.g256 = cv::TruncToInt(fullLevel * kFixedPointOne / normalizer);
  settings.blackGloss = cv::TruncToInt(cv::Level<D>(record.blackGloss));
  settings.gloss2 = cv::Stored(cv::Level<D>(record.blackGloss2) * D::kInvMax);
  settings.gloss2Active = false;
  for (int d = 0; d < D::kTableSize; ++d) {
    settings.gloss2Drop[d] = cv::TruncToInt(static_cast<long double>(D::kMax - d) * settings.gloss2);
    settings.gloss2Active = settings.gloss2Active || settings.gloss2Drop[d] != 0;
  }

  const long double sf = mode == CompositeMode::kPreview
                             ? static_cast<long double>(record.sizing) * kPreviewSizingScale
                             : static_cast<long double>(width) * record.sizing * kRenderSizingScale;
  settings.sf = cv::Stored(sf);
  if (settings.sf > kMaxSizingStrength) settings.sf = kMaxSizingStrength;
  settings.sizingActive = settings.sf != 0.0f;

  settings.fgMatteSource = NormalizedSource(record.fgMatteSource);
  settings.fgMatteInvert = record.fgMatteInvert != 0;
  settings.bgMatteSource = NormalizedSource(record.bgMatteSource);
  settings.bgMatteInvert = record.bgMatteInvert != 0;

  SetSaturation(record.fgSaturation, settings.fgSaturation, settings.fgRest, settings.fgSaturationActive, settings.anyFgSaturation);
  settings.anyFgBlack = false;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.fgBlackActive[ch] = record.fgBlack[ch] != 0.0f;
    settings.anyFgBlack = settings.anyFgBlack || settings.fgBlackActive[ch];
  }

  settings.fgCleanUp = tables.fgCleanUp;
  settings.fgClean = cv::Stored(static_cast<long double>(tables.fgCleanUp) * D::kInvMax);
  settings.fgCleanInDouble = !D::kIsDeep && settings.fgClean >= kMinDoubleCleanUp && settings.fgClean <= 1.0f;
  settings.bgGain = cv::Stored(static_cast<long double>(record.bgLevelBalance) + tables.bgCleanUp);
  settings.bgTestEnable = record.bgTestEnable != 0;
  for (int ch = 0; ch < kChannelCount; ++ch)
    settings.bgTestColor[ch] = cv::TruncToInt(cv::Level<D>(record.bgTestColor[ch]));
  SetSaturation(record.bgSaturation, settings.bgSaturation, settings.bgRest, settings.bgSaturationActive, settings.anyBgSaturation);

  settings.matteOutEnable = record.matteOutEnable != 0;
  settings.matteOutInvert = record.matteOutInvert != 0;
  settings.matteOnly = record.matteOnly != 0;
}

}  // namespace

void PrepareCompositeSettings(const CntrlRecord& record, const CompositorTables& tables, CompositeMode mode,
                              int32_t width, CompositeSettings& settings) {
  PrepareSettingsOf(record, tables, record.matteNormalizer, mode, width, settings);
}

void PrepareCompositeSettings(const CntrlRecord& record, const DeepCompositorTables& tables, CompositeMode mode,
                              int32_t width, DeepCompositeSettings& settings) {
  PrepareSettingsOf(record, tables, tables.matteNormalizer, mode, width, settings);
}

void PrepareCompositeJob(const CntrlRecord& record, const DeepCompositorTables& tables,
                         const DeepCompositeImages& images, CompositeMode mode, DeepCompositeJob& job) {
  PrepareCompositeSettings(record, tables, mode, images.width, job);
  job.images = images;
  job.mode = mode;
  constexpr cv::KernelRows<DeepCompositeJob> kRows = {{DeepCompositeRowScalar, nullptr, nullptr}};
  job.row = cv::ChooseRow(kRows, cv::ActiveKernel(), job.kernel);
}

void PrepareCompositeJob(const CntrlRecord& record, const CompositorTables& tables, const CompositeImages& images,
                         CompositeMode mode, CompositeJob& job, cv::Kernel kernel) {
  PrepareCompositeSettings(record, tables, mode, images.width, job);
  job.images = images;
  job.mode = mode;

  // The vector rows only for records they hold exactly; their tables only
  // where a vector row was chosen.
  constexpr cv::KernelRows<CompositeJob> kRows = {
      {CompositeRowScalar, CompositeRowSse2, CORVALINE_AVX2_ROW(CompositeRowAvx2)}};
  const bool vector = cv::BestKernelUpTo(kernel) != cv::Kernel::kScalar && CompositeVectorExact(job);
  job.row = cv::ChooseRow(kRows, vector ? kernel : cv::Kernel::kScalar, job.kernel);
  if (job.kernel != cv::Kernel::kScalar) {
    BuildVectorTables(tables, job.vectorTables);
    BuildVectorFormulas(record, tables, job.vectorTables);
  }
}

int PrepareCompositorPasses(void* plugin, cv::EngineState& state, cv::ZonePass* passes) {
  auto* run = static_cast<CompositorRun*>(plugin);
  auto* record = static_cast<CntrlRecord*>(state.controls);
  if (!run || !record) return 0;
  BuildCompositorTables(*record, run->tables);
  PrepareCompositeJob(*record, run->tables, run->images, run->mode, run->job, run->kernel);
  passes[0] = CompositePass(run->job);
  return 1;
}

int PrepareDeepCompositorPasses(void* plugin, cv::EngineState& state, cv::ZonePass* passes) {
  auto* run = static_cast<DeepCompositorRun*>(plugin);
  auto* record = static_cast<CntrlRecord*>(state.controls);
  if (!run || !record) return 0;
  BuildCompositorTables(*record, *run->tables);
  PrepareCompositeJob(*record, *run->tables, run->images, run->mode, *run->job);
  passes[0] = CompositePass(*run->job);
  return 1;
}

}  // namespace corvaline
