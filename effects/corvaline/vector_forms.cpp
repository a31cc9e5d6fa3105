// The forms in which the vector rows have the compositor's tables: which
// tables are the identity, and which follow a formula the lanes can compute
// (checked against every entry, so a formula is used only where it gives the
// table's very entries).
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "effects/corvaline/tables.h"
#include "framework/depth.h"
#include "framework/numeric.h"
#include "framework/simd.h"

namespace corvaline {

namespace {

template <class Entry, size_t kSize>
bool Identity(const Entry (&table)[kSize]) {
  for (size_t i = 0; i < kSize; ++i)
    if (table[i] != static_cast<Entry>(i)) return false;
  return true;
}

constexpr double kIntLimit = 2147483648.0;  // what the lanes' conversions to int32 hold

// trunc(factor x i) for i in 0..size - 1 is the single-precision product
// truncated, within the int32 range (a 16-bit kernel's cheaper form).
bool SingleExact(float factor, int size) {
  for (int i = 0; i < size; ++i) {
    const float product = static_cast<float>(i) * factor;
    if (!(std::fabs(product) < static_cast<float>(kIntLimit))) return false;
    if (static_cast<int64_t>(product) != static_cast<int64_t>(static_cast<double>(factor) * i)) return false;
  }
  return true;
}

// The formula, if it gives every entry: clamp(trunc(factor x i) + offset).
// Byte indices (entries < 256) use the kernels' integer product, so the
// factor must be a finite float below 2^24 in magnitude; wider indices the
// double product, exact for a float and an index below 2^29. With
// `intProduct` (16-bit indices, whose product the kernels form in double
// lanes) every product must also stay within the int32 range.
template <class Entry>
TableFormula FormulaFor(const Entry* table, int size, float factor, int32_t offset, int32_t low, int32_t high,
                        bool intProduct = false) {
  TableFormula f;
  cv::simd::ExactScale scale;
  if (!cv::simd::ExactScaleOf(factor, scale)) return f;
  if (intProduct && !(std::fabs(static_cast<double>(factor)) * (size - 1) < 2147483648.0)) return f;
  for (int i = 0; i < size; ++i) {
    const int64_t product = static_cast<int64_t>(static_cast<double>(factor) * i);  // truncated: |factor x i| < 2^33
    int64_t entry = product + offset;
    entry = entry < low ? low : (entry > high ? high : entry);
    if (entry != table[i]) return f;
  }
  f.computed = true;
  f.single = intProduct && SingleExact(factor, size);
  f.factor = factor;
  f.offset = offset;
  f.low = low;
  f.high = high;
  return f;
}

// The curve, if it gives every entry of a table of depth D; the kernels
// form it in double lanes with the same operations, so every intermediate
// value must also stay within the int32 range there.
// The curve in single precision, as the kernels form it, if it gives every
// entry. (In double lanes it would cost the 16-bit rows more than the
// table's lookups; see docs/deep-colour.md.)
template <class D>
CurveFormula CurveFormulaFor(const typename D::Sample* table, float gamma, float level) {
  constexpr float kLimit = static_cast<float>(kIntLimit);
  CurveFormula f;
  if (!std::isfinite(gamma) || !std::isfinite(level)) return f;
  for (int i = 0; i < D::kTableSize; ++i) {
    const float p = static_cast<float>((D::kMax - i) * i) * gamma;
    if (!(std::fabs(p) < kLimit)) return f;
    const int32_t y = i + static_cast<int32_t>(p);  // truncated
    const float v = static_cast<float>(y) * level;
    if (!(std::fabs(v) < kLimit)) return f;
    if (cv::ClampToMax<D>(level == 1.0f ? y : static_cast<int32_t>(v)) != table[i]) return f;
  }
  f.computed = true;
  f.gamma = gamma;
  f.level = level;
  return f;
}

// gamma x k x k, stored (the tables' weight of a gamma in the depth's units).
template <class D>
float CurveGamma(float gamma) {
  return cv::Stored(cv::Level<D>(gamma) * static_cast<long double>(D::kInvMax) * static_cast<long double>(D::kInvMax));
}

// The curve of a table built from a record's gamma and gain. The 16-bit
// tables leave out a bulge or a gain that changes no 8-bit entry (weight 0,
// gain 1), so those are tried too.
template <class D>
CurveFormula CurveFormulaOf(const typename D::Sample* table, float gamma, float gain) {
  for (float weight : {CurveGamma<D>(gamma), 0.0f})
    for (float level : {gain, 1.0f}) {
      const CurveFormula f = CurveFormulaFor<D>(table, weight, level);
      if (f.computed) return f;
    }
  return {};
}

template <class D>
void BuildFormsOf(const CntrlRecord& r, const CompositorTablesOf<D>& t, CompositeVectorForms& v) {
  constexpr int32_t kNoLow = INT32_MIN, kNoHigh = INT32_MAX;
  constexpr int kSize = D::kTableSize;
  constexpr bool kDeep = D::kIsDeep;
  v.density1Formula = FormulaFor(t.density1Table, kSize, r.density1, 0, 0, D::kMax, kDeep);
  v.density2Formula = FormulaFor(t.density2Table, kSize, r.density2, 0, 0, D::kMax, kDeep);
  v.matteDensityFormula = FormulaFor(t.matteDensityTable, kSize, r.matteDensity, 0, 0, D::kMax, kDeep);
  v.matteLimitFormula = FormulaFor(t.matteLimitTable, kSize, t.backingRatio, 1, kNoLow, kNoHigh, kDeep);
  v.gate13Formula = FormulaFor(t.gate13Table, kSize, r.gate13, 0, kNoLow, kNoHigh, kDeep);
  v.gate13RestFormula = FormulaFor(t.gate13RestTable, kSize, cv::Stored(1.0L - r.gate13), 0, kNoLow, kNoHigh, kDeep);
  v.gate2Formula = FormulaFor(t.gate2Table, kSize, r.gate2, 0, kNoLow, kNoHigh, kDeep);
  // In double lanes the product must also stay within int32: |s| x the
  // largest index below 2^29 (|s| below 2^20 at 8 bits).
  constexpr int kScreenSize = CompositorTablesOf<D>::kScreenSize;
  constexpr float kWideFactorLimit = kDeep ? 4096.0f : 1048576.0f;
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (std::fabs(t.screenSlope[ch]) < kWideFactorLimit)
      v.screenFormula[ch] = FormulaFor(t.screenTable[ch], kScreenSize, t.screenSlope[ch], 0, 0, D::kMax, true);
  if constexpr (!kDeep) {
    // trunc(fgBlack x o x k), formed in extended precision: the factor
    // fgBlack x k stored, or a neighbour of it, where one gives every entry.
    for (int ch = 0; ch < kChannelCount; ++ch) {
      v.fgBlackFormula[ch] = {};
      if (r.fgBlack[ch] == 0.0f) continue;
      int32_t byO[kSize];
      for (int o = 0; o < kSize; ++o) byO[o] = t.fgBlackTable[ch][D::kMax - o];
      const float stored = cv::Stored(static_cast<long double>(r.fgBlack[ch]) * cv::kInv255);
      for (float factor : {stored, std::nextafter(stored, INFINITY), std::nextafter(stored, -INFINITY)}) {
        v.fgBlackFormula[ch] = FormulaFor(byO, kSize, factor, 0, kNoLow, kNoHigh);
        if (v.fgBlackFormula[ch].computed) break;
      }
    }
  }
  v.flareCurveIdentity = Identity(t.flareCurveTable);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    v.fgColorIdentity[ch] = Identity(t.fgColorTable[ch]);
    v.bgColorIdentity[ch] = Identity(t.bgColorTable[ch]);
  }
  if constexpr (kDeep) {
    // m0's gain as the settings form it (full level / matteNormalizer).
    v.singleGain = cv::Stored(static_cast<long double>(D::kMax) / t.matteNormalizer);
    v.gainSingle = std::isfinite(v.singleGain) && SingleExact(v.singleGain, D::kTableSize);
    // The curves without a black lift: the flare curve's Q = i, the
    // background's J = i.
    if (!v.flareCurveIdentity && r.blackBalance == 0.0f)
      v.flareCurveFormula = CurveFormulaOf<D>(t.flareCurveTable, r.grayBalance, r.whiteBalance);
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (!v.fgColorIdentity[ch]) v.fgColorFormula[ch] = CurveFormulaOf<D>(t.fgColorTable[ch], r.fgGamma[ch], r.fgLevel[ch]);
      if (!v.bgColorIdentity[ch] && r.bgBlack[ch] == 0.0f)
        v.bgColorFormula[ch] = CurveFormulaOf<D>(t.bgColorTable[ch], r.bgGamma[ch], r.bgLevel[ch]);
    }
  }
}

}  // namespace

void BuildVectorForms(const CntrlRecord& record, const CompositorTables& tables, CompositeVectorForms& forms) {
  BuildFormsOf(record, tables, forms);
}
void BuildVectorForms(const CntrlRecord& record, const DeepCompositorTables& tables, CompositeVectorForms& forms) {
  BuildFormsOf(record, tables, forms);
}

}  // namespace corvaline
