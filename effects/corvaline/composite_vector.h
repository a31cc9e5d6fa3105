// Corvaline's row routine in vector form, N pixels per step (see
// framework/simd.h), at either sample depth D. Included only by
// composite_sse2.cpp (N = 4) and composite_avx2.cpp (N = 8), which
// instantiate it for 8-bit and for 16-bit jobs.
//
// It computes steps 1 to 12 as CompositeSpan does, for the jobs whose
// `kernel` is not scalar; PrepareCompositeJob grants those only to records
// that keep every lane exact (CompositeVectorExact in composite.cpp). Every
// channel value is held in a 32-bit lane, one pixel per lane.
//
// At 8 bits:
//  - raw mattes are within 0..255, so m0 = trunc(raw x gain) is the integer
//    product (raw x m) >> s of the gain's mantissa (cv::simd::ExactScale);
//  - the products of a matte value and a float (Sizing's strength, bgGain,
//    Clean Up and its factor) are formed in double lanes with the very
//    operations of the scalar code, Sizing's in single precision where the
//    job checked that exact for every step it can meet;
//  - the saturation passes run in single precision where the job's
//    SingleSaturation holds and the result of every lane is settled (no whole
//    number within the error bound, or a grey pixel), else in double lanes
//    with the scalar code's operations; a saturation sum that is not exact in
//    double (the scalar routine then goes to extended precision) sends its
//    block of pixels to the scalar routine;
//  - the foreground black lift is computed from its formula by o = 255 - i
//    where that gives every entry (vector_forms.cpp), and skipped in a block
//    where no lane has a weight;
//  - trunc(x x k) for k = 1/255 (single precision) equals x / 255 for
//    |x| < 2^24, and x / 255 = (x x 32897) >> 23 for |x| <= 66298, which
//    covers every product of two values of 0..255 (16-bit multiplies);
//  - the removal's products trunc(s x t) in single precision where that was
//    checked to give every entry of the screen table (vector_forms.cpp),
//    else in double lanes;
//  - the tables are looked up as 32-bit entries (gathers on AVX2).
// At 16 bits:
//  - a pixel is 8 bytes; N pixels are loaded as two registers and split into
//    sample pairs (samples 0, 1 and 2, 3 of each pixel in one 32-bit lane);
//  - products of a 16-bit value and a float (m0, the linear tables'
//    formulas) are formed in single precision where that was checked to give
//    the exact truncation for every value the product can take (the tables'
//    forms, found once per record: vector_forms.cpp), else in 32-bit
//    integers (DeepProduct), else in double; those of a matte value that may
//    exceed 17 bits (Sizing, bgGain, Clean Up) in double lanes;
//  - the colour and flare tables whose single-precision curve gives every
//    entry are computed (CurveFormula), the others looked up;
//  - k = 1/65535 in single precision is exactly 65537 / 2^32, so trunc(x x k)
//    for x = a x b, a and b in 0..65535, is hi + ((hi + lo) >> 16) with
//    hi, lo the halves of the 32-bit product (two 16-bit multiplies);
//  - the tables are read in place: 16-bit entries through 32-bit gathers
//    at a 2-byte stride (the upper half masked off), 32-bit entries
//    directly. Each 16-bit table read that way is followed by another table
//    of CompositorTablesOf, so the two bytes past its last entry are within
//    the tables; the screen tables (the last member) are read by scalar loads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/composite_kernels.h"
#include "framework/depth.h"
#include "framework/simd.h"

namespace corvaline {
namespace {

constexpr uint32_t kDiv255Factor = 32897;  // 0x8081
constexpr uint32_t kDiv255Shift = 23;
constexpr float kVectorLumaRed = 0.299f;
constexpr float kVectorLumaGreen = 0.587f;
constexpr float kVectorLumaBlue = 0.114f;
// k at 16 bits: m / 2^39 with m = 2^23 + 2^7 + 1 (ProductDivMax relies on it).
static_assert(cv::Depth16::kInvMax == 8388737.0f / 549755813888.0f, "k at 16 bits is (2^23 + 2^7 + 1) / 2^39");

template <int N, class D>
struct CompositeVector {
  using L = cv::simd::Lanes<N>;
  using I = typename L::I;
  using U = typename L::U;
  using HalfI = typename L::HalfI;
  using HalfF = typename L::HalfF;
  using HalfD = typename L::HalfD;
  using F = typename L::F;
  static constexpr bool kDeep = D::kIsDeep;
  using Sample = typename D::Sample;
  using Job = typename std::conditional<kDeep, DeepCompositeJob, CompositeJob>::type;
  using Tables = CompositorTablesOf<D>;
  using Forms = typename std::conditional<kDeep, CompositeVectorForms, CompositeVectorTables>::type;
  // Entries of the channel tables as the rows read them: the 32-bit copies
  // at 8 bits, the tables' own 16-bit entries at 16.
  using Entry = typename std::conditional<kDeep, uint16_t, int32_t>::type;
  static constexpr int32_t kMax = D::kMax;
  static constexpr int32_t kMaxScreen = Tables::kScreenSize - 1;

  static constexpr int kChunk = 256;  // pixels whose neighbour mattes are kept at once

  // ---- Pixels in and out ----------------------------------------------------

  // 8 bits: one pixel per lane. 16 bits: samples 0, 1 of each pixel in
  // `low`, samples 2, 3 in `high` (the first sample in the lower half).
  struct DeepPixels {
    U low, high;
  };
  using Pixels = typename std::conditional<kDeep, DeepPixels, U>::type;

  // With kInLane (blocks whose steps are the same in every lane, whichever
  // pixel it holds) the eight pixels of an AVX2 step are split within each
  // 128-bit half, one shuffle a register, and the lanes hold pixels 0, 1, 4,
  // 5 | 2, 3, 6, 7; Interleave puts them back in place.
  template <bool kInLane, class V>
  static DeepPixels Split(V a, V b) {
    if constexpr (N == 8 && kInLane)
      return {__builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14), __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15)};
    else if constexpr (N == 8)
      return {__builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14), __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15)};
    else
      return {__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7)};
  }
  template <bool kInLane, class V>
  static void Interleave(V low, V high, V& a, V& b) {
    if constexpr (N == 8 && kInLane) {
      a = __builtin_shufflevector(low, high, 0, 8, 1, 9, 4, 12, 5, 13);
      b = __builtin_shufflevector(low, high, 2, 10, 3, 11, 6, 14, 7, 15);
    } else if constexpr (N == 8) {
      a = __builtin_shufflevector(low, high, 0, 8, 1, 9, 2, 10, 3, 11);
      b = __builtin_shufflevector(low, high, 4, 12, 5, 13, 6, 14, 7, 15);
    } else {
      a = __builtin_shufflevector(low, high, 0, 4, 1, 5);
      b = __builtin_shufflevector(low, high, 2, 6, 3, 7);
    }
  }

  // A vector of values in pixel order (Sizing's neighbour mattes, column
  // numbers) in the lanes' order of a 16-bit kInLane block.
  static I InLaneOrder(I v) {
    if constexpr (kDeep && N == 8)
      return __builtin_shufflevector(v, v, 0, 1, 4, 5, 2, 3, 6, 7);
    else
      return v;
  }

  template <bool kInLane = false>
  static Pixels LoadPixels(const Sample* p, int count) {
    if constexpr (kDeep) {
      U v[2] = {};
      if (count == N) {
        v[0] = cv::simd::Load<U>(p);
        v[1] = cv::simd::Load<U>(p + 2 * N);
      } else {
        std::memcpy(v, p, static_cast<size_t>(count) * 8);
      }
      return Split<kInLane>(v[0], v[1]);
    } else {
      return cv::simd::LoadPixels<N>(p, count);
    }
  }
  template <bool kInLane = false>
  static void StorePixels(Sample* p, U low, U high, int count) {
    U v[2];
    Interleave<kInLane>(low, high, v[0], v[1]);
    if (count == N) {
      cv::simd::Store(p, v[0]);
      cv::simd::Store(p + 2 * N, v[1]);
    } else {
      std::memcpy(p, v, static_cast<size_t>(count) * 8);
    }
  }

  // Sample `s` (0..3) of every pixel.
  static I SampleOf(const Pixels& pixels, int s) {
    if constexpr (kDeep)
      return reinterpret_cast<I>(((s < 2 ? pixels.low : pixels.high) >> (16 * (s & 1))) & 0xFFFF);
    else
      return cv::simd::ByteOf<I>(pixels, s);
  }

  // N pixels from column x of a row of `width` pixels; columns outside the
  // row read as 0.
  static Pixels LoadAround(const Sample* row, int32_t x, int32_t width) {
    constexpr size_t kSamples = 4;
    if (x >= 0 && x + N <= width) return LoadPixels(row + static_cast<size_t>(x) * kSamples, N);
    Sample v[N * kSamples] = {};
    for (int i = 0; i < N; ++i)
      if (x + i >= 0 && x + i < width)
        std::memcpy(v + kSamples * i, row + static_cast<size_t>(x + i) * kSamples, kSamples * sizeof(Sample));
    return LoadPixels(v, N);
  }

  // ---- Arithmetic -------------------------------------------------------------

  // trunc(a x b / 255) for a in -255..255 and b in 0..255: the product's
  // magnitude fits 16 bits, so it is one 16-bit multiply, and
  // (x x 32897) >> 23 is the high half of a 16-bit multiply shifted by 7.
  // At 16 bits trunc(x x k) for x = |a| x b, |a| and b in 0..65535, and k =
  // (2^23 + 2^7 + 1) / 2^39: with x = A x 2^16 + B (the halves of two 16-bit
  // multiplies) x x k = (x + A + B / 2^16 + x / 2^23) / 2^16, whose floor is
  // (x + A + (x >> 23) + G) >> 16, G = 1 where B x 2^7 + (x mod 2^23)
  // reaches 2^23 (the fractions' sum passes 1), else 0; every sum stays
  // below 2^32 for x up to 65535^2.
  static U ProductDivMax(U magnitudeA, I b) {
    typedef uint16_t W __attribute__((vector_size(N * 4)));
    const U product = reinterpret_cast<U>(reinterpret_cast<W>(magnitudeA) * reinterpret_cast<W>(b));
    if constexpr (kDeep) {
      const U high = cv::simd::MulHighU16<N>(magnitudeA, reinterpret_cast<U>(b));
      const U x = (high << 16) | product;
      const U carry = ((product << 7) + (x & 0x7FFFFFu)) >> 23;
      return (x + high + (high >> 7) + carry) >> 16;
    } else {
      return cv::simd::MulHighU16<N>(product, U{} + kDiv255Factor) >> (kDiv255Shift - 16);
    }
  }
  static I ProductDivMax(I a, I b) {
    const I sign = a >> 31;
    const I q = reinterpret_cast<I>(ProductDivMax(reinterpret_cast<U>((a ^ sign) - sign), b));
    return (q ^ sign) - sign;
  }
  static I ProductDivMaxNonNegative(I a, I b) { return reinterpret_cast<I>(ProductDivMax(reinterpret_cast<U>(a), b)); }

  static HalfD Low(I v) { return __builtin_convertvector((cv::simd::LowHalf<N, HalfI>(v)), HalfD); }
  static HalfD High(I v) { return __builtin_convertvector((cv::simd::HighHalf<N, HalfI>(v)), HalfD); }
  static I Truncate(HalfD low, HalfD high) {
    return cv::simd::Join<N>(__builtin_convertvector(low, HalfI), __builtin_convertvector(high, HalfI));
  }
  // trunc(v x c) in integers for a float constant c = +-m / 2^s (m below
  // 2^24) and lanes v in 0..2^17 - 1: with m = mh x 2^10 + ml, v x m =
  // A x 2^10 + B for A = v x mh (below 2^31) and B = v x ml, and
  // floor(v x m / 2^s) = (A + (B >> 10)) >> (s - 10), all within 32 bits.
  // Holds for finite |c| < 2^14 (s at least 10).
  struct WideScale {
    bool valid = false;
    uint32_t high = 0, low = 0, shift = 0;
    int32_t sign = 0;  // 0 or -1
  };
  static WideScale WideScaleOf(float c) {
    WideScale w;
    if (!std::isfinite(c) || !(std::fabs(c) < 16384.0f)) return w;
    w.valid = true;
    w.sign = std::signbit(c) ? -1 : 0;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(static_cast<double>(c)), &exponent);
    const int shift = 24 - exponent;  // at least 10
    if (c == 0.0f || shift >= 42) return w;  // every product below 1: 0
    const uint32_t mantissa = static_cast<uint32_t>(std::ldexp(fraction, 24));
    w.high = mantissa >> 10;
    w.low = mantissa & 1023u;
    w.shift = static_cast<uint32_t>(shift - 10);
    return w;
  }
  static I ScaleWide(const WideScale& w, I v) {
    const U x = reinterpret_cast<U>(v);
    const U q = (x * w.high + ((x * w.low) >> 10)) >> w.shift;
    const I magnitude = reinterpret_cast<I>(q);
    return (magnitude ^ w.sign) - w.sign;
  }
  // A 16-bit kernel's product trunc(v x factor) for v in 0..2^17 - 1: in
  // single precision where that was checked to be exact, else in integers,
  // else in double.
  struct DeepProduct {
    bool single = false;
    WideScale wide;
    F singleFactor;
    cv::simd::WideF<N> factor;
    void Set(float f, bool singleExact) {
      single = singleExact;
      wide = WideScaleOf(f);
      singleFactor = F{} + f;
      factor = Broadcast(f);
    }
    I operator()(I v) const {
      if (single) return SingleProduct(singleFactor, v);
      if (wide.valid) return ScaleWide(wide, v);
      return cv::simd::TruncProduct<N>(factor, v);
    }
  };

  // trunc(factor x v) with the product rounded to single precision (used
  // only where that was checked to be the exact truncation).
  static I SingleProduct(F factor, I v) { return __builtin_convertvector(__builtin_convertvector(v, F) * factor, I); }
  static cv::simd::WideF<N> Broadcast(float f) {
    const HalfD d = HalfD{} + static_cast<double>(f);
    return {d, d};
  }

  // table[index] per lane: 32-bit entries, or 16-bit ones read as the lower
  // half of a 32-bit gather at a 2-byte stride.
  static I GatherEntries(const int32_t* table, I index) { return cv::simd::Gather<N>(table, index); }
  static I GatherEntries(const uint16_t* table, I index) {
#if defined(__AVX2__)
    if constexpr (N == 8)
      return reinterpret_cast<I>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                                                        reinterpret_cast<__m256i>(index), 2)) & 0xFFFF;
#endif
    I r;
    for (int i = 0; i < N; ++i) r[i] = table[index[i]];
    return r;
  }
  // The same through N scalar loads (no read past the last entry).
  template <class T>
  static I LoadEntries(const T* table, I index) {
    I r;
    for (int i = 0; i < N; ++i) r[i] = table[index[i]];
    return r;
  }

  // A table entry by index: computed from the table's formula where that
  // gives every entry (TableFormula), looked up otherwise.
  template <class T>
  struct Lookup {
    // How the entries are had: looked up, or computed as i, as 0, or as the
    // formula's product (the first two are what factors 1 and 0 give).
    enum Form { kGather, kIdentity, kZero, kProduct };
    Form form = kGather;
    bool computed = false, clamps = false;
    cv::simd::ExactScale scale;   // 8 bits: integer product
    DeepProduct product;          // 16 bits
    int32_t offset = 0, low = 0, high = 0;
    const T* table = nullptr;
    void Set(const TableFormula& f, const T* entries) {
      table = entries;
      computed = f.computed && cv::simd::ExactScaleOf(f.factor, scale);
      if constexpr (kDeep) product.Set(f.factor, f.single);
      offset = f.offset;
      low = f.low;
      high = f.high;
      clamps = low != INT32_MIN || high != INT32_MAX;
      const bool unclamped = low <= 0 && high >= kMax;  // clamp(i) = i and clamp(0) = 0 for i in 0..full level
      form = !computed                           ? kGather
             : offset != 0 || !unclamped         ? kProduct
             : f.factor == 1.0f                  ? kIdentity
             : f.factor == 0.0f                  ? kZero
                                                 : kProduct;
    }
    // `index` within 0..full level (so the identity is within any clamp that gives it).
    [[gnu::always_inline]] I operator()(I index) const {
      switch (form) {
        case kGather: return GatherEntries(table, index);
        case kIdentity: return index;
        case kZero: return I{};
        default: break;
      }
      I v;
      if constexpr (kDeep)
        v = product(index) + offset;
      else
        v = cv::simd::ScaleBytes<N>(scale, index) + offset;
      return clamps ? cv::simd::Clamp(v, I{} + low, I{} + high) : v;
    }
  };
  struct WideLookup {
    bool computed = false;
    bool single = false;
    cv::simd::WideF<N> factor;
    F singleFactor;
    DeepProduct product;
    const typename std::conditional<kDeep, uint16_t, int32_t>::type* table = nullptr;
    void Set(const TableFormula& f, decltype(table) entries) {
      table = entries;
      computed = f.computed;
      single = f.single;
      factor = Broadcast(f.factor);
      singleFactor = F{} + f.factor;
      if constexpr (kDeep) product.Set(f.factor, f.single);
    }
    // `index` within 0..kMaxScreen; the formula's entries are clamped to 0..full level.
    I operator()(I index) const {
      if (!computed) {
        if constexpr (kDeep) return LoadEntries(table, index);
        else return cv::simd::Gather<N>(table, index);
      }
      I v;
      if constexpr (kDeep)
        v = product(index);
      else
        v = single ? SingleProduct(singleFactor, index) : cv::simd::TruncProduct<N>(factor, index);
      return cv::simd::Clamp(v, I{}, I{} + kMax);
    }
  };

  // A curve table's entry by index (CurveFormula), computed in
  // single-precision lanes.
  struct Curve {
    bool computed = false, leveled = false;
    F gamma, level;
    void Set(const CurveFormula& f) {
      computed = f.computed;
      leveled = f.level != 1.0f;  // trunc(1 x y) = y
      gamma = F{} + f.gamma;
      level = F{} + f.level;
    }
    // `index` within 0..full level.
    I operator()(I index) const {
      const I oi = (I{} + kMax - index) * index;  // below 2^30
      I y = index + SingleProduct(gamma, oi);
      if (leveled) y = SingleProduct(level, y);
      return cv::simd::Clamp(y, I{}, I{} + kMax);
    }
  };
  // A table's entry: the identity, the curve (16 bits), or looked up.
  template <class T>
  static I CurveOrTable(bool identity, const Curve& curve, const T* table, I index) {
    if (identity) return index;
    if constexpr (kDeep)
      if (curve.computed) return curve(index);
    return GatherEntries(table, index);
  }

  struct Context {
    Lookup<Entry> density1Entry, density2Entry, matteDensityEntry;
    Lookup<int32_t> matteLimitEntry, gate13Entry, gate13RestEntry, gate2Entry;
    Lookup<int32_t> fgBlackEntry[kChannelCount];  // 8 bits: by o = full level - i, where computed
    WideLookup screenEntry[kChannelCount];
    Curve flareCurveEntry, fgColorEntry[kChannelCount], bgColorEntry[kChannelCount];
    const Job* job;
    const Forms* v;
    const Tables* t;
    const Entry* flareCurve;
    const Entry* fgColor[kChannelCount];
    const Entry* bgColor[kChannelCount];
    int byteOf[kChannelCount];  // pixel sample of red, green, blue
    int dominant, density1, density2, flareP, flareQ;
    int32_t blackGloss, g256;
    cv::simd::ExactScale gain;
    DeepProduct gain16;
    cv::simd::WideF<N> sf, bgGain, fgCleanUp;
    F singleSf;
    HalfD clean, cleanHigh, cleanLow;  // 16 bits: fgClean and its halves (DeepCleanUp)
    bool sizing, gloss2;
    int fgMatteSource;
    bool fgMatteInvert;
    bool preview;
    int32_t width;
    const Sample *fgRow, *bgRow;
    Sample *outRow, *matteRow;
  };

  // Steps 1.2 to 1.4 for N pixels: the raw matte from the dominant value and
  // the two density channels.
  static I RawMatte(const Context& c, I dominant, I a, I b) {
    const I idx = cv::simd::Max(cv::simd::Min(a, b), cv::simd::Max(c.density1Entry(a), c.density2Entry(b)));
    const I raw = dominant - c.matteDensityEntry(idx) - c.blackGloss;
    const I limit = c.matteLimitEntry(cv::simd::Clamp(dominant, I{}, I{} + kMax));
    return raw <= 0 ? I{} : cv::simd::Min(raw, limit);
  }

  // DeepCleanUp's constants: fgClean and its 24-bit mantissa split after the
  // 12th bit.
  static void SetCleanUp(Context& c, float fgClean) {
    uint32_t bits;
    std::memcpy(&bits, &fgClean, sizeof bits);
    bits &= 0xFFFFF000u;
    float high;
    std::memcpy(&high, &bits, sizeof high);
    c.clean = HalfD{} + static_cast<double>(fgClean);
    c.cleanHigh = HalfD{} + static_cast<double>(high);
    c.cleanLow = HalfD{} + static_cast<double>(fgClean - high);  // exact: the low 12 bits
  }

  // Step 10 at 16 bits without a background matte: trunc(color x keep),
  // keep = (v > 1 ? 0 : 1 - v), v = t x f, f = fgClean in [2^-25, 1]
  // (CompositeVectorExact). Extended precision forms each step exactly there:
  // v has at most 49 significant bits, 1 - v is a multiple of f's last bit
  // (2^-48 or coarser) below 1, so its product with a channel (below 2^16)
  // stays within 64 bits. The result is therefore the exact
  // trunc(color - color x t x f) = color - ceil(color x t x f) where v <= 1
  // (v is exact in double too), else 0. There color x t is an integer below
  // 2^41 (t <= 1 / f <= 2^25); with f = fh + fl, each half of at most 12
  // significant bits, a = color x t x fh and b = color x t x fl are exact in
  // double, a >= b >= 0, so s = a + b and e = b - (s - a) give
  // s + e = color x t x f exactly (Fast2Sum). A non-integer s has no integer
  // between it and s + e (that integer would be a nearer double), so
  // ceil(s + e) = trunc(s) + 1 where s > trunc(s) or e > 0, else trunc(s).
  // floor(v) for v in 0..2^31 - 1.
  static HalfD Floor(HalfD v) {
#if defined(__AVX2__)
    if constexpr (N == 8) return reinterpret_cast<HalfD>(_mm256_floor_pd(reinterpret_cast<__m256d>(v)));
#endif
    return __builtin_convertvector(__builtin_convertvector(v, HalfI), HalfD);
  }
  static void DeepCleanUp(const Context& c, I t, I (&color)[kChannelCount]) {
    HalfD result[kChannelCount][2];
    for (int h = 0; h < 2; ++h) {
      const HalfD td = h == 0 ? Low(t) : High(t);
      const auto over = td * c.clean > 1.0;
      for (int ch = 0; ch < kChannelCount; ++ch) {
        const HalfD cd = h == 0 ? Low(color[ch]) : High(color[ch]);
        const HalfD ct = cd * td;
        const HalfD a = ct * c.cleanHigh, b = ct * c.cleanLow;
        const HalfD sum = a + b;
        const HalfD error = b - (sum - a);
        // Where v > 1 the channel goes to 0: ceil is the channel itself.
        const HalfD s = over ? cd : sum;
        const HalfD e = over ? HalfD{} : error;
        const HalfD whole = Floor(s);
        const HalfD up = (s > whole) | (e > 0.0) ? HalfD{} + 1.0 : HalfD{};
        result[ch][h] = cd - (whole + up);
      }
    }
    for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = Truncate(result[ch][0], result[ch][1]);
  }

  // Steps 7 and 11: luma (stored) and each active channel pulled towards it;
  // false where a sum is not exact in double (the scalar routine then
  // takes the block).
  static bool Saturate(I (&channel)[kChannelCount], const float (&saturation)[kChannelCount],
                       const float (&rest)[kChannelCount], const bool (&active)[kChannelCount]) {
    HalfD lumaHalf[2];
    const HalfD red[2] = {Low(channel[kRedChannel]), High(channel[kRedChannel])};
    const HalfD green[2] = {Low(channel[kGreenChannel]), High(channel[kGreenChannel])};
    const HalfD blue[2] = {Low(channel[kBlueChannel]), High(channel[kBlueChannel])};
    for (int h = 0; h < 2; ++h) {
      const HalfD sum = red[h] * static_cast<double>(kVectorLumaRed) + green[h] * static_cast<double>(kVectorLumaGreen) +
                        blue[h] * static_cast<double>(kVectorLumaBlue);
      lumaHalf[h] = __builtin_convertvector(__builtin_convertvector(sum, HalfF), HalfD);  // stored
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (!active[ch]) continue;
      const HalfD value[2] = {Low(channel[ch]), High(channel[ch])};
      HalfD result[2];
      for (int h = 0; h < 2; ++h) {
        const HalfD a = value[h] * static_cast<double>(saturation[ch]);
        const HalfD b = static_cast<double>(rest[ch]) * lumaHalf[h];
        const HalfD s = a + b;
        const HalfD bPart = s - a;
        const HalfD error = (a - (s - bPart)) + (b - bPart);
        if (cv::simd::AnyLane(error != 0.0)) return false;
        result[h] = s;
      }
      channel[ch] = cv::simd::Clamp(Truncate(result[0], result[1]), I{}, I{} + kMax);
    }
    return true;
  }

  // Steps 7 and 11 at 8 bits in single precision (SingleSaturation): the
  // channels pulled towards an approximate luma as luma + s x (value - luma),
  // and floored. A lane is settled where the result lies more than `margin`
  // from a whole number (then the exact sum has the same integer part, and
  // the scalar routine's truncation, clamped, gives the same value), or where
  // the pixel is grey: its stored luma is then its value exactly (r x 0.299f +
  // g x 0.587f + b x 0.114f = v x (1 + 2^-27), which rounds to v), and so is
  // the result. False, with the channels unchanged, where a lane is not settled.
  [[gnu::always_inline]] static bool SaturateSingle(I (&channel)[kChannelCount], const float (&saturation)[kChannelCount],
                             const bool (&active)[kChannelCount], float margin) {
    F value[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) value[ch] = __builtin_convertvector(channel[ch], F);
    const F luma = value[kRedChannel] * kVectorLumaRed + value[kGreenChannel] * kVectorLumaGreen +
                   value[kBlueChannel] * kVectorLumaBlue;
    const I grey = (channel[kRedChannel] == channel[kGreenChannel]) & (channel[kGreenChannel] == channel[kBlueChannel]);
    I unsettled = {};
    const F low = F{} + margin, high = F{} + (1.0f - margin);
    I result[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (!active[ch]) continue;
      const F sum = luma + saturation[ch] * (value[ch] - luma);
      // The fraction beside the truncation is exact (the two have the same
      // sign and lie within a factor of two, or the truncation is 0). A
      // negative result clamps to 0 whatever its integer part.
      const I truncated = __builtin_convertvector(sum, I);  // |sum| below 2^15
      const F fraction = sum - __builtin_convertvector(truncated, F);
      const F distance = reinterpret_cast<F>(reinterpret_cast<I>(fraction) & 0x7FFFFFFF);  // |fraction|
      unsettled |= (distance <= low) | (distance >= high);
      result[ch] = grey ? channel[ch] : cv::simd::Clamp(truncated, I{}, I{} + kMax);
    }
    if (cv::simd::AnyLane(unsettled & ~grey)) return false;
    for (int ch = 0; ch < kChannelCount; ++ch)
      if (active[ch]) channel[ch] = result[ch];
    return true;
  }

  // The single-precision pass where the job has it (8 bits); false where it
  // leaves the block to the double lanes.
  template <bool kForeground>
  [[gnu::always_inline]] static bool SaturateSingleWhereExact(const Forms& v, const Job& job, I (&channel)[kChannelCount]) {
    if constexpr (kDeep) {
      return false;
    } else {
      const SingleSaturation& form = kForeground ? v.fgSaturationSingle : v.bgSaturationSingle;
      return form.valid && SaturateSingle(channel, kForeground ? job.fgSaturation : job.bgSaturation,
                                          kForeground ? job.fgSaturationActive : job.bgSaturationActive, form.margin);
    }
  }

  // Raw mattes of Sizing's neighbours (no Black Gloss 2) for columns
  // first - 1 .. first + count, at neighbour[0 ..].
  // Roles and sample positions are constants, as in Block.
  template <int kScreen, cv::ChannelOrder O>
  static void NeighbourMattes(const Context& c, int32_t first, int32_t count, int32_t* neighbour) {
    constexpr ChannelRoles kRoles = kScreenRoles[kScreen];
    constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
    constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
    for (int32_t i = 0; i < count + 2; i += N) {
      const Pixels pixels = LoadAround(c.fgRow, first - 1 + i, c.width);
      cv::simd::Store(neighbour + i, RawMatte(c, SampleOf(pixels, kByteOf[kRoles.dominant]),
                                              SampleOf(pixels, kByteOf[kRoles.density1]),
                                              SampleOf(pixels, kByteOf[kRoles.density2])));
    }
  }

  // 0, 1, .. N - 1 (a constant: lane by lane inserts would cost a dozen
  // instructions a block).
  static I LaneIndex() {
    I v;
    for (int i = 0; i < N; ++i) v[i] = i;
    return v;
  }

  // Sizing's trunc(sf x d): in single precision where the job checked that
  // exact for every step (8 bits), else in double lanes.
  static I SizingProduct(const Context& c, const Forms& v, I d) {
    if constexpr (!kDeep) {
      if (v.sizingSingle) return SingleProduct(c.singleSf, d);
    }
    return cv::simd::TruncProduct<N>(c.sf, d);
  }

  // Sizing's fixed-point matte of a neighbour: (raw x g256 + 255) >> 8; at
  // 16 bits in unsigned lanes (raw and g256 within 0..65535, so the sum is
  // below 2^32).
  static I FixedPoint(const Context& c, I raw) {
    if constexpr (kDeep)
      return reinterpret_cast<I>((reinterpret_cast<U>(raw) * static_cast<uint32_t>(c.g256) + 255u) >> 8);
    else
      return (raw * c.g256 + 255) >> 8;
  }

  // Step 12 at 16 bits: the clamped channels and the fourth sample (or, in
  // preview, the picture and the matte) of `count` pixels at sample `at`.
  template <cv::ChannelOrder O, bool kInLane = false>
  [[gnu::always_inline]] static void WriteDeep(const Context& c, size_t at, const I (&color)[kChannelCount], I bgT, int count) {
    constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
    constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
    const Job& job = *c.job;
    const I zero = I{}, maxChannel = I{} + kMax;
    Sample* const out = c.outRow + at;
    I sampleAt[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) sampleAt[kByteOf[ch]] = cv::simd::Clamp(color[ch], zero, maxChannel);
    const U low = reinterpret_cast<U>(sampleAt[0]) | (reinterpret_cast<U>(sampleAt[1]) << 16);
    const U third = reinterpret_cast<U>(sampleAt[2]);
    const U matte = reinterpret_cast<U>(bgT);
    if (c.preview) {
      const U fourthMask = U{} + 0xFFFF0000u;
      StorePixels<kInLane>(out, low, third | (LoadPixels<kInLane>(out, count).high & fourthMask), count);
      if (c.matteRow)
        StorePixels<kInLane>(c.matteRow + at, matte | (matte << 16), matte | (LoadPixels<kInLane>(c.matteRow + at, count).high & fourthMask),
                    count);
      return;
    }
    const U written = reinterpret_cast<U>(job.matteOutInvert ? maxChannel - bgT : bgT);
    if (job.matteOnly) {
      const U pair = written | (written << 16);
      StorePixels<kInLane>(out, pair, pair, count);
    } else {
      StorePixels<kInLane>(out, low, third | ((job.matteOutEnable ? written : U{} + 0xFFFFu) << 16), count);
    }
  }

  // The 16-bit block of a record with no optional step (DeepCompositeJob::
  // simple: render mode, no Black Gloss 2, Sizing, external matte,
  // saturation, foreground black or Clean Up, the factory gates, BG Level
  // Balance 1, identity colour and flare tables): steps 1 to 12 without the
  // branches of the others. With gates 1, 0, 0 the flare limit is
  // P + max(P - Q, 0) and the identity curve holds the dominant channel to it.
  template <int kScreen, cv::ChannelOrder O>
  [[gnu::always_inline]] static void SimpleBlock(const Context& c, int32_t x, int count) {
    constexpr ChannelRoles kRoles = kScreenRoles[kScreen];
    constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
    constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
    const size_t at = static_cast<size_t>(x) * 4;
    const Pixels fg = LoadPixels<true>(c.fgRow + at, count);
    const Pixels bg = LoadPixels<true>(c.bgRow + at, count);
    const I zero = I{};
    I color[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = SampleOf(fg, kByteOf[ch]);
    const I raw = RawMatte(c, color[kRoles.dominant], color[kRoles.density1], color[kRoles.density2]);
    const I t = c.gain16(raw);
    const I screenIndex = cv::simd::Min(t, zero + kMaxScreen);
    for (int ch = 0; ch < kChannelCount; ++ch)
      color[ch] = cv::simd::Max(color[ch] - c.screenEntry[ch](screenIndex), zero);
    const I p = color[kRoles.flareP], q = color[kRoles.flareQ];
    color[kRoles.dominant] = cv::simd::Min(color[kRoles.dominant], p + cv::simd::Max(p - q, zero));
    const I bgT = cv::simd::Min(t, zero + kMax);
    for (int ch = 0; ch < kChannelCount; ++ch)
      color[ch] += ProductDivMaxNonNegative(SampleOf(bg, kByteOf[ch]), bgT);
    WriteDeep<O, true>(c, at, color, bgT, count);
  }

  // Roles and sample positions are constants of the block, so that the
  // channels stay in registers.
  template <int kScreen, cv::ChannelOrder O>
  static void Block(const Context& c, int32_t row, int32_t x, int count, const int32_t* neighbour) {
    constexpr ChannelRoles kRoles = kScreenRoles[kScreen];
    constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
    constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
    const Job& job = *c.job;
    const Forms& v = *c.v;
    const size_t at = static_cast<size_t>(x) * 4;
    const Pixels fg = LoadPixels<true>(c.fgRow + at, count);
    const Pixels bg = LoadPixels<true>(c.bgRow + at, count);
    I color[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = SampleOf(fg, kByteOf[ch]);
    const I zero = I{};
    const I maxChannel = zero + kMax;

    // 1, 2: raw matte, the dominant channel replaced by D', m0.
    const I dominant = color[kRoles.dominant];
    const I dPrime = c.gloss2 ? dominant - cv::simd::Gather<N>(job.gloss2Drop, dominant) : dominant;
    const I raw = c.sizing && !c.gloss2 ? InLaneOrder(cv::simd::Load<I>(neighbour + 1))
                                        : RawMatte(c, dPrime, color[kRoles.density1], color[kRoles.density2]);
    color[kRoles.dominant] = dPrime;
    I t;
    if constexpr (kDeep)
      t = c.gain16(raw);
    else
      t = cv::simd::ScaleBytes<N>(c.gain, raw);

    // 3: Sizing, never on the first or last pixel of the row.
    if (c.sizing) {
      const I fixedLeft = FixedPoint(c, InLaneOrder(cv::simd::Load<I>(neighbour)));
      const I fixedRight = FixedPoint(c, InLaneOrder(cv::simd::Load<I>(neighbour + 2)));
      const I stepLeft = t - fixedLeft, stepRight = t - fixedRight;
      const I d = cv::simd::Max(cv::simd::Max(stepLeft, -stepLeft), cv::simd::Max(stepRight, -stepRight));
      const I grown = t + SizingProduct(c, v, d);
      const I column = InLaneOrder(LaneIndex() + x);
      t = (column > 0) & (column < c.width - 1) ? grown : t;
    }

    // 4: the foreground external matte.
    if (c.fgMatteSource != kMatteNone) {
      I s = SampleOf(c.fgMatteSource == kMatteFgImage ? fg : bg, 3);
      if (c.fgMatteInvert) s = maxChannel - s;
      t = cv::simd::Min(t, s);
    }

    // 5: backing removal.
    const I screenIndex = cv::simd::Min(t, zero + kMaxScreen);
    for (int ch = 0; ch < kChannelCount; ++ch)
      color[ch] = cv::simd::Max(color[ch] - c.screenEntry[ch](screenIndex), zero);

    // 6: flare suppression of the dominant channel.
    {
      const I p = color[kRoles.flareP], q = color[kRoles.flareQ];
      const I difference = p - q;
      I gated;
      if (kDeep || (c.gate13Entry.computed && c.gate2Entry.computed))
        gated = difference > 0 ? c.gate13Entry(cv::simd::Max(difference, zero)) : c.gate2Entry(cv::simd::Max(-difference, zero));
      else if constexpr (!kDeep)
        gated = cv::simd::Gather<N>(v.gateDifference, difference + kMaxChannel);
      const I limit = c.gate13Entry(p) + c.gate13RestEntry(cv::simd::Min(p, q)) + gated;
      const I s = color[kRoles.dominant];
      const I curve = CurveOrTable(v.flareCurveIdentity, c.flareCurveEntry, c.flareCurve, s);
      color[kRoles.dominant] = cv::simd::Max(s - cv::simd::Max(curve - limit, zero), zero);
    }

    // 7: foreground saturation.
    if (job.anyFgSaturation && !SaturateSingleWhereExact<true>(v, job, color) &&
        !Saturate(color, job.fgSaturation, job.fgRest, job.fgSaturationActive)) {
      CompositeSpan(job, row, x, x + count);
      return;
    }

    // 8: foreground black, weighted by the full level - t where that is
    // positive (nowhere in a block of backing: the step is skipped there).
    const I weight = maxChannel - t;
    if (job.anyFgBlack && cv::simd::AnyLane(weight > 0)) {
      for (int ch = 0; ch < kChannelCount; ++ch) {
        if (!job.fgBlackActive[ch]) continue;
        const I index = cv::simd::Min(color[ch], maxChannel);
        I lift;
        if (kDeep || !c.fgBlackEntry[ch].computed)
          lift = cv::simd::Gather<N>(c.t->fgBlackTable[ch], index);
        else
          lift = c.fgBlackEntry[ch](maxChannel - index);  // the formula by o
        const I lifted = cv::simd::Max(color[ch] + ProductDivMax(lift, weight), zero);
        color[ch] = weight > 0 ? lifted : color[ch];
      }
    }

    // 9: foreground colour.
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const I index = cv::simd::Min(color[ch], maxChannel);
      color[ch] = CurveOrTable(v.fgColorIdentity[ch], c.fgColorEntry[ch], c.fgColor[ch], index);
    }

    // 10: Clean Up and the background matte.
    const I balanced = job.bgGain == 1.0f ? t : cv::simd::TruncProduct<N>(c.bgGain, t);  // trunc(t x 1) = t
    I bgT = t == 0 ? zero : cv::simd::Clamp(balanced, zero, maxChannel);
    if (job.bgMatteSource == kMatteNone) {
      if constexpr (kDeep) {
        if (job.fgClean != 0.0f) DeepCleanUp(c, t, color);
      } else if (job.fgCleanInDouble) {
        const HalfD tv[2] = {Low(t) * static_cast<double>(job.fgClean), High(t) * static_cast<double>(job.fgClean)};
        const HalfD keep[2] = {tv[0] > 1.0 ? HalfD{} : 1.0 - tv[0], tv[1] > 1.0 ? HalfD{} : 1.0 - tv[1]};
        for (int ch = 0; ch < kChannelCount; ++ch)
          color[ch] = Truncate(Low(color[ch]) * keep[0], High(color[ch]) * keep[1]);
      }
    } else {
      // The background external matte: the foreground darkened by the larger
      // of it and the clean-up matte, bgT at least the external matte.
      I s = SampleOf(job.bgMatteSource == kMatteFgImage ? fg : bg, 3);
      if (job.bgMatteInvert) s = maxChannel - s;
      const I u = cv::simd::Max(cv::simd::TruncProduct<N>(c.fgCleanUp, t), s);
      const I keep = cv::simd::Max(maxChannel - u, zero);
      for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = ProductDivMaxNonNegative(color[ch], keep);
      bgT = cv::simd::Max(s, bgT);
    }

    // 11: the background in proportion to bgT.
    if (cv::simd::AnyLane(bgT != 0)) {
      I back[kChannelCount];
      if (job.bgTestEnable) {
        for (int ch = 0; ch < kChannelCount; ++ch) back[ch] = zero + job.bgTestColor[ch];
      } else {
        for (int ch = 0; ch < kChannelCount; ++ch) back[ch] = SampleOf(bg, kByteOf[ch]);
        if (job.anyBgSaturation &&
            !SaturateSingleWhereExact<false>(v, job, back) &&
            !Saturate(back, job.bgSaturation, job.bgRest, job.bgSaturationActive)) {
          CompositeSpan(job, row, x, x + count);
          return;
        }
        for (int ch = 0; ch < kChannelCount; ++ch)
          back[ch] = CurveOrTable(v.bgColorIdentity[ch], c.bgColorEntry[ch], c.bgColor[ch], back[ch]);
      }
      for (int ch = 0; ch < kChannelCount; ++ch) color[ch] += ProductDivMaxNonNegative(back[ch], bgT);
    }

    // 12: output.
    Sample* const out = c.outRow + at;
    if constexpr (kDeep) {
      WriteDeep<O, true>(c, at, color, bgT, count);
    } else {
      U picture = {};
      for (int ch = 0; ch < kChannelCount; ++ch)
        picture |= reinterpret_cast<U>(cv::simd::Clamp(color[ch], zero, maxChannel)) << (8 * kByteOf[ch]);
      const U matteBytes = reinterpret_cast<U>(bgT) * 0x010101u;
      if (c.preview) {
        const U old = cv::simd::LoadPixels<N>(out, count);
        cv::simd::StorePixels<N>(out, (old & 0xFF000000u) | picture, count);
        if (c.matteRow) {
          const U oldMatte = cv::simd::LoadPixels<N>(c.matteRow + at, count);
          cv::simd::StorePixels<N>(c.matteRow + at, (oldMatte & 0xFF000000u) | matteBytes, count);
        }
        return;
      }
      const U written = reinterpret_cast<U>(job.matteOutInvert ? maxChannel - bgT : bgT);
      U pixels;
      if (job.matteOnly)
        pixels = written * 0x01010101u;
      else
        pixels = picture | ((job.matteOutEnable ? written : U{} + 0xFFu) << 24);
      cv::simd::StorePixels<N>(out, pixels, count);
    }
  }

  template <class Screen, class Colour>
  static void SetLookups(Context& c, const Forms& v, const Entry* density1, const Entry* density2,
                         const Entry* matteDensity, const int32_t* matteLimit, const int32_t* gate13,
                         const int32_t* gate13Rest, const int32_t* gate2, const Screen& screen,
                         const Entry* flareCurve, const Colour& fgColor, const Colour& bgColor) {
    c.density1Entry.Set(v.density1Formula, density1);
    c.density2Entry.Set(v.density2Formula, density2);
    c.matteDensityEntry.Set(v.matteDensityFormula, matteDensity);
    c.matteLimitEntry.Set(v.matteLimitFormula, matteLimit);
    c.gate13Entry.Set(v.gate13Formula, gate13);
    c.gate13RestEntry.Set(v.gate13RestFormula, gate13Rest);
    c.gate2Entry.Set(v.gate2Formula, gate2);
    c.flareCurve = flareCurve;
    for (int ch = 0; ch < kChannelCount; ++ch) {
      c.screenEntry[ch].Set(v.screenFormula[ch], screen[ch]);
      c.fgColor[ch] = fgColor[ch];
      c.bgColor[ch] = bgColor[ch];
    }
  }

  static void Row(const Job& job, int32_t row) {
    Context c;
    c.job = &job;
    c.v = &job.vectorTables;
    c.t = job.tables;
    const Forms& v = job.vectorTables;
    const Tables& t = *job.tables;
    // The entries the lookups read: the tables themselves at 16 bits, their
    // 32-bit copies at 8.
    if constexpr (kDeep)
      SetLookups(c, v, t.density1Table, t.density2Table, t.matteDensityTable, t.matteLimitTable, t.gate13Table,
                 t.gate13RestTable, t.gate2Table, t.screenTable, t.flareCurveTable, t.fgColorTable, t.bgColorTable);
    else
      SetLookups(c, v, v.density1, v.density2, v.matteDensity, v.matteLimit, v.gate13, v.gate13Rest, v.gate2, v.screen,
                 v.flareCurve, v.fgColor, v.bgColor);
    if constexpr (kDeep) {
      c.flareCurveEntry.Set(v.flareCurveFormula);
      for (int ch = 0; ch < kChannelCount; ++ch) {
        c.fgColorEntry[ch].Set(v.fgColorFormula[ch]);
        c.bgColorEntry[ch].Set(v.bgColorFormula[ch]);
      }
      c.gain16.Set(job.gain, v.gainSingle && v.singleGain == job.gain);
    } else {
      cv::simd::ExactScaleOf(job.gain, c.gain);  // granted by the job
      for (int ch = 0; ch < kChannelCount; ++ch) c.fgBlackEntry[ch].Set(v.fgBlackFormula[ch], t.fgBlackTable[ch]);
    }
    const cv::ChannelBytes bytes = cv::BytesOf(job.images.order);
    c.byteOf[kRedChannel] = bytes.red;
    c.byteOf[kGreenChannel] = bytes.green;
    c.byteOf[kBlueChannel] = bytes.blue;
    c.dominant = job.dominant;
    c.density1 = job.density1;
    c.density2 = job.density2;
    c.flareP = job.flareP;
    c.flareQ = job.flareQ;
    c.blackGloss = job.blackGloss;
    c.g256 = job.g256;
    c.sf = Broadcast(job.sf);
    c.singleSf = F{} + job.sf;
    c.bgGain = Broadcast(job.bgGain);
    c.fgCleanUp = Broadcast(job.fgCleanUp);
    if constexpr (kDeep) SetCleanUp(c, job.fgClean);
    c.sizing = job.sizingActive;
    c.gloss2 = job.gloss2Active;
    c.fgMatteSource = job.fgMatteSource;
    c.fgMatteInvert = job.fgMatteInvert;
    c.preview = job.mode == CompositeMode::kPreview;
    c.width = job.images.width;
    const size_t offset = static_cast<size_t>(row) * static_cast<size_t>(c.width) * 4;
    c.fgRow = job.images.foreground + offset;
    c.bgRow = job.images.background + offset;
    c.outRow = job.images.output + offset;
    c.matteRow = job.images.matte ? job.images.matte + offset : nullptr;

    // The screen colour's index is its dominant channel's (kScreenRoles).
    const bool rgba = job.images.order == cv::ChannelOrder::kRgba;
    switch (job.dominant) {
      case kRedChannel: return rgba ? Walk<kRedScreen, cv::ChannelOrder::kRgba>(c, row) : Walk<kRedScreen, cv::ChannelOrder::kBgra>(c, row);
      case kGreenChannel: return rgba ? Walk<kGreenScreen, cv::ChannelOrder::kRgba>(c, row) : Walk<kGreenScreen, cv::ChannelOrder::kBgra>(c, row);
      default: return rgba ? Walk<kBlueScreen, cv::ChannelOrder::kRgba>(c, row) : Walk<kBlueScreen, cv::ChannelOrder::kBgra>(c, row);
    }
  }

  template <int kScreen, cv::ChannelOrder O>
  static void Walk(const Context& c, int32_t row) {
    if constexpr (kDeep)
      if (c.job->simple) {
        for (int32_t x = 0; x < c.width; x += N) SimpleBlock<kScreen, O>(c, x, c.width - x < N ? c.width - x : N);
        return;
      }
    int32_t neighbour[kChunk + 2 * N + 2] = {};
    for (int32_t first = 0; first < c.width; first += kChunk) {
      const int32_t end = first + kChunk < c.width ? first + kChunk : c.width;
      if (c.sizing) NeighbourMattes<kScreen, O>(c, first, end - first, neighbour);
      for (int32_t x = first; x < end; x += N)
        Block<kScreen, O>(c, row, x, end - x < N ? end - x : N, neighbour + (x - first));
    }
  }
};

}  // namespace
}  // namespace corvaline
