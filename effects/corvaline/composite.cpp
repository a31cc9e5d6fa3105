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

}  // namespace

void CompositeSpan(const CompositeJob& job, int32_t row, int32_t first, int32_t end) {
  CompositeSpanOf(job, row, first, end);
}
void CompositeSpan(const DeepCompositeJob& job, int32_t row, int32_t first, int32_t end) {
  CompositeSpanOf(job, row, first, end);
}

void DeepCompositeRowScalar(const DeepCompositeJob& job, int32_t row) { CompositeSpan(job, row, 0, job.images.width); }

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
// composite_vector.h), by depth. A record outside them renders through the
// scalar routine.
template <class D>
struct VectorLimits;
template <>
struct VectorLimits<cv::Depth8> {
  static constexpr int32_t kGloss = 1 << 20;         // blackGloss and Black Gloss 2 drops: 0 .. 2^20
  static constexpr int32_t kGate = 1 << 28;          // |gate entry|: the sum of three stays in int32
  static constexpr float kSaturation = 65536.0f;     // |saturation|, |1 - saturation|
  static constexpr int32_t kLift = kMaxChannel;      // |fgBlackTable entry| x 255 stays below 66299
  static constexpr float kBgGain = 8192.0f;          // |bgGain|, |fgCleanUp| x t (t below 2^18) stay in int32
};
template <>
struct VectorLimits<cv::Depth16> {
  static constexpr int32_t kGloss = 1 << 20;
  static constexpr int32_t kGate = 1 << 28;
  static constexpr float kSaturation = 16384.0f;     // value x saturation + rest x luma within int32
  static constexpr int32_t kLift = cv::Depth16::kMax;  // |lift| x weight below 2^32: two 16-bit factors
  static constexpr float kBgGain = 32.0f;            // t stays below 2^25 (gain at most 256)
  static constexpr float kMaxGain = 256.0f;          // m0 = trunc(raw x gain) below 2^24
  // Clean Up in double lanes: for fgClean in [2^-25, 1] extended precision
  // forms trunc(channel x (1 - t x fgClean)) without rounding, and the lanes
  // form that exact value (DeepCleanUp in composite_vector.h). Below 2^-25
  // the product of a channel and 1 - t x fgClean can need 65 bits.
  static constexpr float kMinCleanUp = 1.0f / (1 << 25);
};

template <class D>
bool SaturationInRange(const float (&value)[kChannelCount], const float (&rest)[kChannelCount],
                       const bool (&active)[kChannelCount]) {
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (active[ch] && !(std::fabs(value[ch]) < VectorLimits<D>::kSaturation &&
                        std::fabs(rest[ch]) < VectorLimits<D>::kSaturation))
      return false;
  return true;
}

template <class D>
bool CompositeVectorExact(const CompositeSettingsOf<D>& job) {
  using Limits = VectorLimits<D>;
  const CompositorTablesOf<D>& t = *job.tables;
  if (!job.screenColorValid || !job.matteValid) return false;
  // Raw mattes within 0..full level: no lift of the dominant channel, no negative gloss.
  if (job.blackGloss < 0 || job.blackGloss > Limits::kGloss) return false;
  for (int d = 0; d < D::kTableSize; ++d)
    if (job.gloss2Drop[d] < 0 || job.gloss2Drop[d] > Limits::kGloss) return false;
  if constexpr (D::kIsDeep) {
    // m0 in double lanes; Sizing's fixed-point products in unsigned 32 bits.
    if (!(job.gain >= 0.0f && job.gain <= Limits::kMaxGain)) return false;
    if (job.sizingActive && !(job.g256 >= 0 && job.g256 <= D::kMax)) return false;
  } else {
    cv::simd::ExactScale scale;
    if (!(job.gain >= 0.0f) || !cv::simd::ExactScaleOf(job.gain, scale)) return false;
  }
  if (job.sizingActive && !(job.sf >= 0.0f && job.sf <= kMaxSizingStrength)) return false;
  for (int i = 0; i < D::kTableSize; ++i)
    for (int32_t gate : {t.gate13Table[i], t.gate13RestTable[i], t.gate2Table[i]})
      if (gate <= -Limits::kGate || gate >= Limits::kGate) return false;
  if (job.anyFgSaturation && !SaturationInRange<D>(job.fgSaturation, job.fgRest, job.fgSaturationActive)) return false;
  if (job.anyBgSaturation && !SaturationInRange<D>(job.bgSaturation, job.bgRest, job.bgSaturationActive)) return false;
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (job.fgBlackActive[ch])
      for (int i = 0; i < D::kTableSize; ++i)
        if (t.fgBlackTable[ch][i] < -Limits::kLift || t.fgBlackTable[ch][i] > Limits::kLift) return false;
  if constexpr (D::kIsDeep) {
    if (job.fgClean != 0.0f && !(job.fgClean >= Limits::kMinCleanUp && job.fgClean <= 1.0f)) return false;
  } else {
    if (job.fgClean != 0.0f && !job.fgCleanInDouble) return false;
  }
  if (!(std::fabs(job.bgGain) < Limits::kBgGain)) return false;
  // With a background external matte: trunc(t x fgCleanUp) within int32.
  if (job.bgMatteSource != kMatteNone && !(std::fabs(job.fgCleanUp) < Limits::kBgGain)) return false;
  if (job.bgTestEnable)
    for (int ch = 0; ch < kChannelCount; ++ch)
      if (job.bgTestColor[ch] < 0 || job.bgTestColor[ch] > D::kMax) return false;
  return true;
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
}

// The single-precision form of a saturation pass, where it holds: for every
// active channel rest = 1 - saturation exactly and |saturation| at most 64.
// With u = 2^-24 and values up to 255, forming the luma costs at most 4u x 255
// (three products and two sums, and the luma's own rounding), which the
// saturation weighs by |1 - saturation|; value - luma, its product and the sum
// cost u x 255 x ((1 + |s|) + 2|s|). The margin is a power of two at least
// twice the sum of those, with room to spare.
SingleSaturation SingleSaturationOf(const float (&saturation)[kChannelCount], const float (&rest)[kChannelCount],
                                    const bool (&active)[kChannelCount]) {
  constexpr double kUnit = 1.0 / 16777216.0;  // 2^-24
  constexpr float kMaxMargin = 1.0f / 16;
  SingleSaturation form;
  double bound = 0;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (!active[ch]) continue;
    const double s = saturation[ch];
    if (!(std::fabs(s) <= 64.0) || static_cast<double>(rest[ch]) != 1.0 - s) return form;
    const double a = std::fabs(s);
    const double channelBound = kUnit * 255.0 * ((1.0 + a) * 1.001 + 2.001 * a + 4.01 * std::fabs(1.0 - s)) * 1.01;
    bound = channelBound > bound ? channelBound : bound;
  }
  float margin = 1.0f / 1048576.0f;  // 2^-20
  while (margin < 2.0 * bound) margin *= 2.0f;
  if (margin > kMaxMargin) return form;
  form.valid = true;
  form.margin = margin;
  return form;
}

// Whether Sizing's products trunc(sf x d) are the single-precision product
// truncated for every step d between a matte and a neighbour's fixed-point
// matte: both lie within 0 .. the larger of trunc(255 x gain) and
// (255 x g256 + 255) >> 8 (gain and g256 are not negative in the vector rows).
bool SizingSingleExact(const CompositeSettings& job) {
  constexpr int64_t kMaxStep = int64_t{1} << 20;
  const int64_t matte = static_cast<int64_t>(static_cast<double>(kMaxChannel) * job.gain);
  const int64_t fixed = (int64_t{kMaxChannel} * job.g256 + pixel::kFixedPointRound) >> pixel::kFixedPointShift;
  const int64_t largest = matte > fixed ? matte : fixed;
  if (!(job.gain >= 0.0f) || job.g256 < 0 || largest > kMaxStep) return false;
  for (int64_t d = 0; d <= largest; ++d)
    if (static_cast<int64_t>(static_cast<float>(d) * job.sf) != static_cast<int64_t>(static_cast<double>(d) * job.sf))
      return false;
  return true;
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
    // (max - d) x gloss2 is exact in double (17 + 24 bits), so its
    // truncation is the extended-precision one without the x87 unit's
    // control-word switches (65536 of them at 16 bits, per frame).
    const double drop = static_cast<double>(D::kMax - d) * settings.gloss2;
    settings.gloss2Drop[d] = drop > -2147483648.0 && drop < 2147483647.0
                                 ? static_cast<int32_t>(drop)
                                 : cv::TruncToInt(static_cast<long double>(D::kMax - d) * settings.gloss2);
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

namespace {

// The FixedScale giving values[i] = f(i) (plus `offset`, at most `cap`) for
// every i below `count`, if there is one.
// Every value stays below 2^15 (the lanes' signed minimum): the factor below
// 2^15 / count.
bool FixedScaleFor(float factor, const int32_t* values, int count, int32_t offset, int32_t cap, FixedScale& scale) {
  if (!(factor >= 0.0f && factor < 32767.0f / count - 1.0f)) return false;
  const double whole = std::floor(static_cast<double>(factor));
  const double base = std::floor((static_cast<double>(factor) - whole) * 65536.0);
  for (double fraction : {base, base + 1.0}) {
    if (fraction > 65535.0) continue;
    const uint32_t w = static_cast<uint32_t>(whole), f = static_cast<uint32_t>(fraction);
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
      const int64_t v = int64_t{i} * w + ((uint32_t(i) * f) >> 16) + offset;
      all = (v < cap ? v : cap) == values[i];
    }
    if (all) {
      scale.whole = static_cast<uint16_t>(w);
      scale.fraction = static_cast<uint16_t>(f);
      return true;
    }
  }
  return false;
}

bool IsForm(const TableFormula& f, float factor) { return f.computed && f.offset == 0 && f.factor == factor; }

// A record with no optional step whose linear tables the vector rows compute:
// render mode, no Black Gloss 2, Sizing, external matte, saturation,
// foreground black or Clean Up, the factory gates (1, 0, 0), BG Level Balance
// 1, no test colour, identity colour and flare tables.
template <class Job>
bool SimpleRecord(const Job& job, const CompositeVectorForms& v) {
  using D = typename Job::Depth;
  if (job.mode != CompositeMode::kRender || job.gloss2Active || job.sizingActive || job.fgMatteSource != kMatteNone ||
      job.bgMatteSource != kMatteNone || job.blackGloss < 0 || job.blackGloss > D::kMax || job.anyFgSaturation ||
      job.anyFgBlack || job.fgClean != 0.0f || job.bgGain != 1.0f || job.bgTestEnable || job.anyBgSaturation ||
      !v.flareCurveIdentity || !IsForm(v.gate13Formula, 1.0f) || !IsForm(v.gate13RestFormula, 0.0f) ||
      !IsForm(v.gate2Formula, 0.0f) || !v.matteLimitFormula.computed)
    return false;
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (!v.fgColorIdentity[ch] || !v.bgColorIdentity[ch] || !v.screenFormula[ch].computed) return false;
  for (const TableFormula* f : {&v.density1Formula, &v.density2Formula, &v.matteDensityFormula})
    if (!f->computed) return false;
  return true;
}

// The forms of the 16-bit-lane row, where it holds the job's record.
CompositeSimpleForms SimpleFormsOf(const CompositeJob& job) {
  CompositeSimpleForms s;
  const CompositeVectorTables& v = job.vectorTables;
  if (!SimpleRecord(job, v)) return s;
  int32_t m0[kTableSize];
  for (int i = 0; i < kTableSize; ++i) m0[i] = static_cast<int32_t>(static_cast<double>(i) * job.gain);
  s.valid = FixedScaleFor(v.density1Formula.factor, v.density1, kTableSize, 0, kMaxChannel, s.density1) &&
            FixedScaleFor(v.density2Formula.factor, v.density2, kTableSize, 0, kMaxChannel, s.density2) &&
            FixedScaleFor(v.matteDensityFormula.factor, v.matteDensity, kTableSize, 0, kMaxChannel, s.matteDensity) &&
            FixedScaleFor(v.matteLimitFormula.factor, v.matteLimit, kTableSize, v.matteLimitFormula.offset, INT32_MAX,
                          s.matteLimit) &&
            FixedScaleFor(job.gain, m0, kTableSize, 0, INT32_MAX, s.gain);
  for (int ch = 0; ch < kChannelCount && s.valid; ++ch)
    s.valid = FixedScaleFor(v.screenFormula[ch].factor, v.screen[ch], kScreenTableSize, 0, kMaxChannel, s.screen[ch]);
  return s;
}

// The settings, images and mode of a job of either depth, and its row
// routine: a vector kernel only for records the lanes hold exactly.
template <class Job, class Tables, class Images>
void PrepareJobOf(const CntrlRecord& record, const Tables& tables, const Images& images, CompositeMode mode, Job& job,
                  cv::Kernel kernel, const cv::KernelRows<Job>& rows) {
  PrepareCompositeSettings(record, tables, mode, images.width, job);
  job.images = images;
  job.mode = mode;
  const bool vector = cv::BestKernelUpTo(kernel) != cv::Kernel::kScalar && CompositeVectorExact(job);
  job.row = cv::ChooseRow(rows, vector ? kernel : cv::Kernel::kScalar, job.kernel);
}

}  // namespace

void PrepareCompositeJob(const CntrlRecord& record, const DeepCompositorTables& tables,
                         const DeepCompositeImages& images, CompositeMode mode, DeepCompositeJob& job,
                         cv::Kernel kernel) {
  constexpr cv::KernelRows<DeepCompositeJob> kRows = {
      {DeepCompositeRowScalar, DeepCompositeRowSse2, CORVALINE_AVX2_ROW(DeepCompositeRowAvx2)}};
  PrepareJobOf(record, tables, images, mode, job, kernel, kRows);
  job.simple = false;
  if (job.kernel != cv::Kernel::kScalar) {
    job.vectorTables = tables.vectorForms;
    job.simple = SimpleRecord(job, job.vectorTables);
  }
}

void PrepareCompositeJob(const CntrlRecord& record, const CompositorTables& tables, const CompositeImages& images,
                         CompositeMode mode, CompositeJob& job, cv::Kernel kernel) {
  // The vector tables only where a vector row was chosen.
  constexpr cv::KernelRows<CompositeJob> kRows = {
      {CompositeRowScalar, CompositeRowSse2, CORVALINE_AVX2_ROW(CompositeRowAvx2)}};
  PrepareJobOf(record, tables, images, mode, job, kernel, kRows);
  job.simpleForms = {};
  if (job.kernel != cv::Kernel::kScalar) {
    BuildVectorTables(tables, job.vectorTables);
    BuildVectorForms(record, tables, job.vectorTables);
    job.vectorTables.fgSaturationSingle = SingleSaturationOf(job.fgSaturation, job.fgRest, job.fgSaturationActive);
    job.vectorTables.bgSaturationSingle = SingleSaturationOf(job.bgSaturation, job.bgRest, job.bgSaturationActive);
    job.vectorTables.sizingSingle = job.sizingActive && SizingSingleExact(job);
  }
#if CORVALINE_HAVE_AVX2
  if (job.kernel == cv::Kernel::kAvx2) {
    job.simpleForms = SimpleFormsOf(job);
    if (job.simpleForms.valid) job.row = CompositeRowAvx2Simple;
  }
#endif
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
