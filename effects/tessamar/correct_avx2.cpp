// Tessamar's row routine in AVX2, eight pixels per step, for both sample
// depths, in 32-bit integer lanes.
//
// It computes what the scalar rows compute, for the jobs that MakeCorrectJob
// and MakeDeepCorrectJob give the AVX2 kernel (records whose values keep
// every lane exact, see correct.cpp; the backing colour within the depth's
// range):
//  - a product trunc(c x v) of a float setting c = m / 2^s (m below 2^24) and
//    a sample v is (v x m) >> s in unsigned 32-bit lanes: at 8 bits v x m is
//    below 2^32; at 16 bits m is split as mh x 2^8 + ml, and
//    (v x mh + ((v x ml) >> 8)) >> (s - 8) is the same quotient, every term
//    below 2^32; at 8 bits, where a 16-bit multiplier gives every entry of
//    the product's table (the job's short forms, checked entry by entry when
//    the tables are built), the product is the high half of the 16-bit
//    product of v x 2^shift and that multiplier, one instruction;
//  - both coverages are integers below 2^23 in magnitude, exact floats, so
//    the single-precision quotient k is the scalar one where both are
//    positive, and 0 or negative where the scalar's k is 0;
//  - a k in 0..1 has bits that give it as M / 2^sh (M the 24-bit
//    mantissa), so trunc(k x a) for a = |backing - ref| is the same product
//    with a per-lane shift; k = 0 has sh = 150 and a negative k a shift
//    above 2^31 (its sign bit), which shift everything out;
//  - fg + trunc(k x (backing - ref)) clamped to 0..full is fg plus the
//    magnitude with unsigned saturation where the reference is not above the
//    backing, fg minus it with saturation where it is (the backing within the
//    depth's range keeps the magnitude within a sample).
#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "framework/depth.h"
#include "framework/simd.h"
#include "effects/tessamar/correct_kernels.h"

namespace tessamar {
namespace {

// |c| = m / 2^s for a finite float c, m below 2^24 (0 for c = 0).
struct Factors {
  uint32_t mantissa;
  int32_t shift;
};
// Read from the float's bits (no library call in every row): a normal |c|
// is (2^23 + fraction) x 2^(exponent - 150), a subnormal one or 0 fraction x
// 2^-149.
inline Factors FactorsOf(float c) {
  uint32_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  constexpr uint32_t kFraction = (1u << 23) - 1;
  const int32_t exponent = static_cast<int32_t>(bits >> 23 & 0xFF);
  if (exponent == 0) return {bits & kFraction, 149};
  return {(bits & kFraction) | (1u << 23), 150 - exponent};
}

// The factors of a float setting in lanes, for samples of depth D. A shift
// count above 31 shifts everything out: the product is below 1.
struct Scale {
  __m256i high, low;  // 8 bits: m and 0; 16 bits: m >> 8 and m & 255
  __m128i shift;      // 8 bits: s; 16 bits: s - 8 (s is at least 8 there)
};

// The operations on eight pixels that depend on the sample depth.
template <class D>
struct Samples;

// Eight 8-bit pixels, one in each 32-bit lane.
template <>
struct Samples<cv::Depth8> {
  using S = uint8_t;
  struct Pixels {
    __m256i v;
  };
  // Picks sample `sample` of every pixel into byte `at` (0 or 1) of its
  // 32-bit lane, every other byte 0: the sample, or the sample x 2^8.
  struct Selector {
    __m256i v;
  };

  static Selector SelectorOf(int sample, int at = 0) {
    alignas(32) uint8_t control[32];
    for (int i = 0; i < 32; ++i) control[i] = i % 4 == at ? static_cast<uint8_t>(i % 16 - at + sample) : 0x80;
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(control))};
  }
  static __m256i SampleOf(Pixels p, Selector s) { return _mm256_shuffle_epi8(p.v, s.v); }
  // Four sample lanes (each within 0..255) into pixels.
  static Pixels Interleave(__m256i c0, __m256i c1, __m256i c2, __m256i c3) {
    return {_mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)),
                            _mm256_or_si256(_mm256_slli_epi32(c2, 16), _mm256_slli_epi32(c3, 24)))};
  }
  static Pixels Uniform(int32_t s0, int32_t s1, int32_t s2, int32_t s3) {
    return {_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(s0) | static_cast<uint32_t>(s1) << 8 |
                                                   static_cast<uint32_t>(s2) << 16 | static_cast<uint32_t>(s3) << 24))};
  }
  static Pixels Load(const S* p, int count) {
    if (count == 8) return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    alignas(32) uint8_t block[32] = {};
    std::memcpy(block, p, static_cast<size_t>(count) * 4);
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(block))};
  }
  static void Store(S* p, Pixels v, int count) {
    if (count == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v.v);
      return;
    }
    alignas(32) uint8_t block[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(block), v.v);
    std::memcpy(p, block, static_cast<size_t>(count) * 4);
  }
  static Pixels AddSat(Pixels a, Pixels b) { return {_mm256_adds_epu8(a.v, b.v)}; }
  static Pixels SubSat(Pixels a, Pixels b) { return {_mm256_subs_epu8(a.v, b.v)}; }
  static Pixels Min(Pixels a, Pixels b) { return {_mm256_min_epu8(a.v, b.v)}; }
  static Pixels Or(Pixels a, Pixels b) { return {_mm256_or_si256(a.v, b.v)}; }

  static Scale ScaleOf(float c) {
    const Factors f = FactorsOf(c);
    return {_mm256_set1_epi32(static_cast<int32_t>(f.mantissa)), _mm256_setzero_si256(), _mm_cvtsi32_si128(f.shift)};
  }
  // trunc(|c| x v) for samples v.
  static __m256i Scaled(const Scale& c, __m256i v) { return _mm256_srl_epi32(_mm256_mullo_epi32(v, c.high), c.shift); }
  // The same from a product's short form (the multiplier in the low half of
  // each lane) and v x 2^shift: the high half of the 16-bit product in the
  // low half of the lane, and 0 x 0 in the high half.
  static __m256i ShortScaled(__m256i multiplier, __m256i shifted) { return _mm256_mulhi_epu16(shifted, multiplier); }

  // k (0..1) as M / 2^sh per lane.
  struct Ratio {
    __m256i mantissa, shift;
  };
  static Ratio RatioOf(__m256 k) {
    const __m256i bits = _mm256_castps_si256(k);
    return {_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x800000)),
            _mm256_sub_epi32(_mm256_set1_epi32(150), _mm256_srli_epi32(bits, 23))};
  }
  // trunc(k x a) for samples a.
  static __m256i Times(const Ratio& k, __m256i a) { return _mm256_srlv_epi32(_mm256_mullo_epi32(a, k.mantissa), k.shift); }
};

// Eight 16-bit pixels in two registers, pixels 0..3 and 4..7. A 32-bit lane
// vector of one sample per pixel holds them in the order 0, 1, 4, 5 | 2, 3,
// 6, 7: the order in which 32-bit unpacks of the two registers' lanes put
// them back.
template <>
struct Samples<cv::Depth16> {
  using S = uint16_t;
  struct Pixels {
    __m256i low, high;
  };
  struct Selector {
    __m256i low, high;
  };

  static Selector SelectorOf(int sample) {
    alignas(32) uint8_t low[32], high[32];
    for (int i = 0; i < 32; ++i) {
      const int lane = i % 16;          // byte within the 128-bit lane
      const int pixel = lane / 4 % 2;   // which of the lane's two pixels
      const int byte = i % 4;           // byte within the 32-bit lane
      const uint8_t pick = byte < 2 ? static_cast<uint8_t>(8 * pixel + 2 * sample + byte) : 0x80;
      low[i] = lane < 8 ? pick : 0x80;
      high[i] = lane < 8 ? 0x80 : pick;
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(low)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(high))};
  }
  static __m256i SampleOf(const Pixels& p, const Selector& s) {
    return _mm256_or_si256(_mm256_shuffle_epi8(p.low, s.low), _mm256_shuffle_epi8(p.high, s.high));
  }
  static Pixels Interleave(__m256i c0, __m256i c1, __m256i c2, __m256i c3) {
    const __m256i first = _mm256_or_si256(c0, _mm256_slli_epi32(c1, 16));
    const __m256i second = _mm256_or_si256(c2, _mm256_slli_epi32(c3, 16));
    return {_mm256_unpacklo_epi32(first, second), _mm256_unpackhi_epi32(first, second)};
  }
  static Pixels Uniform(int32_t s0, int32_t s1, int32_t s2, int32_t s3) {
    const __m256i v = _mm256_setr_epi16(
        static_cast<int16_t>(s0), static_cast<int16_t>(s1), static_cast<int16_t>(s2), static_cast<int16_t>(s3),
        static_cast<int16_t>(s0), static_cast<int16_t>(s1), static_cast<int16_t>(s2), static_cast<int16_t>(s3),
        static_cast<int16_t>(s0), static_cast<int16_t>(s1), static_cast<int16_t>(s2), static_cast<int16_t>(s3),
        static_cast<int16_t>(s0), static_cast<int16_t>(s1), static_cast<int16_t>(s2), static_cast<int16_t>(s3));
    return {v, v};
  }
  static Pixels Load(const S* p, int count) {
    if (count == 8)
      return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16))};
    alignas(32) uint16_t block[32] = {};
    std::memcpy(block, p, static_cast<size_t>(count) * 8);
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(block)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 16))};
  }
  static void Store(S* p, const Pixels& v, int count) {
    if (count == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v.low);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), v.high);
      return;
    }
    alignas(32) uint16_t block[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(block), v.low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(block + 16), v.high);
    std::memcpy(p, block, static_cast<size_t>(count) * 8);
  }
  static Pixels AddSat(const Pixels& a, const Pixels& b) {
    return {_mm256_adds_epu16(a.low, b.low), _mm256_adds_epu16(a.high, b.high)};
  }
  static Pixels SubSat(const Pixels& a, const Pixels& b) {
    return {_mm256_subs_epu16(a.low, b.low), _mm256_subs_epu16(a.high, b.high)};
  }
  static Pixels Min(const Pixels& a, const Pixels& b) {
    return {_mm256_min_epu16(a.low, b.low), _mm256_min_epu16(a.high, b.high)};
  }
  static Pixels Or(const Pixels& a, const Pixels& b) {
    return {_mm256_or_si256(a.low, b.low), _mm256_or_si256(a.high, b.high)};
  }

  static Scale ScaleOf(float c) {
    const Factors f = FactorsOf(c);
    return {_mm256_set1_epi32(static_cast<int32_t>(f.mantissa >> 8)),
            _mm256_set1_epi32(static_cast<int32_t>(f.mantissa & 255)), _mm_cvtsi32_si128(f.shift - 8)};
  }
  static __m256i Scaled(const Scale& c, __m256i v) {
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(v, c.high), _mm256_srli_epi32(_mm256_mullo_epi32(v, c.low), 8));
    return _mm256_srl_epi32(sum, c.shift);
  }

  // k as (Mh x 2^8 + Ml) / 2^sh per lane; `shift` holds sh - 8.
  struct Ratio {
    __m256i high, low, shift;
  };
  static Ratio RatioOf(__m256 k) {
    const __m256i bits = _mm256_castps_si256(k);
    return {_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(bits, 8), _mm256_set1_epi32(0x7FFF)),
                            _mm256_set1_epi32(0x8000)),
            _mm256_and_si256(bits, _mm256_set1_epi32(0xFF)),
            _mm256_sub_epi32(_mm256_set1_epi32(142), _mm256_srli_epi32(bits, 23))};
  }
  static __m256i Times(const Ratio& k, __m256i a) {
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(a, k.high), _mm256_srli_epi32(_mm256_mullo_epi32(a, k.low), 8));
    return _mm256_srlv_epi32(sum, k.shift);
  }
};

template <class D, class Job>
struct CorrectAvx2 {
  using L = Samples<D>;
  using S = typename D::Sample;
  using Pixels = typename L::Pixels;
  // Measured on the AMD EPYC (Zen 2) of the benchmarks: two blocks per step
  // make the 16-bit rows about 25 % faster and the 8-bit ones a little slower.
  static constexpr int kBlocksPerStep = D::kIsDeep ? 2 : 1;

  struct Settings {
    typename L::Selector dominant, otherA, otherB;
    __m256i gloss;
    Scale density, cap;
    __m256i shortDensity, shortCap;  // the short forms' multipliers (8 bits)
  };

  // The row's forms: kNegative, matteDensity is negative and its product is
  // added; kShortDensity and kShortCap, the products from their short forms
  // (8-bit rows whose job has them; the cap's with shift 0, as D is also
  // the matte's first term).
  template <bool kNegative, bool kShortDensity, bool kShortCap>
  struct Form {};

  // m = D - trunc(matteDensity x max(others)) - n, and D.
  template <bool kNegative, bool kShortDensity, bool kShortCap>
  static __m256i Matte(Form<kNegative, kShortDensity, kShortCap>, const Settings& s, const Pixels& p,
                       __m256i& dominant) {
    dominant = L::SampleOf(p, s.dominant);
    const __m256i other = _mm256_max_epi32(L::SampleOf(p, s.otherA), L::SampleOf(p, s.otherB));
    __m256i density;
    if constexpr (kShortDensity)
      density = L::ShortScaled(s.shortDensity, other);
    else
      density = L::Scaled(s.density, other);
    const __m256i base = _mm256_sub_epi32(dominant, s.gloss);
    return kNegative ? _mm256_add_epi32(base, density) : _mm256_sub_epi32(base, density);
  }

  // trunc(q x D).
  template <bool kNegative, bool kShortDensity, bool kShortCap>
  static __m256i Cap(Form<kNegative, kShortDensity, kShortCap>, const Settings& s, __m256i dominant) {
    if constexpr (kShortCap)
      return L::ShortScaled(s.shortCap, dominant);
    else
      return L::Scaled(s.cap, dominant);
  }

  // min(m, trunc(q x D)): the scalar coverage where that is positive, and
  // not above 0 where the scalar coverage is 0 (q is positive, so the cap is
  // not negative). The lanes are not clamped at 0: the ratio below takes
  // care of those (see RowOf).
  template <class F>
  static __m256i Coverage(F form, const Settings& s, const Pixels& p) {
    __m256i dominant;
    const __m256i m = Matte(form, s, p, dominant);
    return _mm256_min_epi32(m, Cap(form, s, dominant));
  }

  static void Row(const Job& job, int32_t row) {
    if (job.constants.matteDensity < 0.0f)
      RowWith<true>(job, row);
    else
      RowWith<false>(job, row);
  }

  template <bool kNegative>
  static void RowWith(const Job& job, int32_t row) {
    if constexpr (D::kIsDeep) {
      RowOf(Form<kNegative, false, false>{}, job, row);
    } else {
      const bool shortCap = job.shortCap.exact && job.shortCap.shift == 0;
      if (job.shortDensity.exact) {
        if (shortCap) RowOf(Form<kNegative, true, true>{}, job, row);
        else RowOf(Form<kNegative, true, false>{}, job, row);
      } else {
        if (shortCap) RowOf(Form<kNegative, false, true>{}, job, row);
        else RowOf(Form<kNegative, false, false>{}, job, row);
      }
    }
  }

  template <bool kNegative, bool kShortDensity, bool kShortCap>
  static void RowOf(Form<kNegative, kShortDensity, kShortCap> form, const Job& job, int32_t row) {
    const CorrectConstants& c = job.constants;
    Settings s;
    s.dominant = L::SelectorOf(c.dominantByte);
    s.gloss = _mm256_set1_epi32(c.gloss);
    s.density = L::ScaleOf(c.matteDensity);  // finite and within the lanes' range: granted by the job
    s.cap = L::ScaleOf(c.capRatio);
    if constexpr (kShortDensity) {
      const int at = job.shortDensity.shift / 8;  // the others' samples x 2^shift
      s.otherA = L::SelectorOf(c.otherByteA, at);
      s.otherB = L::SelectorOf(c.otherByteB, at);
      s.shortDensity = _mm256_set1_epi32(job.shortDensity.multiplier);
    } else {
      s.otherA = L::SelectorOf(c.otherByteA);
      s.otherB = L::SelectorOf(c.otherByteB);
    }
    if constexpr (kShortCap) s.shortCap = _mm256_set1_epi32(job.shortCap.multiplier);
    const typename L::Selector channel[3] = {L::SelectorOf(0), L::SelectorOf(1), L::SelectorOf(2)};
    const Pixels backing = L::Uniform(c.backing[0], c.backing[1], c.backing[2], 0);
    const Pixels opaque = L::Uniform(0, 0, 0, D::kMax);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i full = _mm256_set1_epi32(D::kMax);

    const size_t rowOffset = cv::RowOffset(job.width, row);
    const S* const foreground = job.buffers.foreground + rowOffset;
    const S* const reference = job.buffers.reference + rowOffset;
    S* const output = job.buffers.output + rowOffset;
    S* const coverage = job.mode == CorrectMode::kPreview ? job.buffers.coverage + rowOffset : nullptr;

    // kBlocksPerStep blocks of eight pixels per step, each stage for all of
    // them before the next, so that their chains of dependent steps (a
    // division among them) overlap.
    const auto step = [&](auto blocks, int32_t x, int count) {
      constexpr int B = decltype(blocks)::value;
      const size_t at = static_cast<size_t>(x) * 4;
      Pixels fg[B], ref[B];
      __m256i mf[B], mr[B];
      typename L::Ratio k[B];
      for (int i = 0; i < B; ++i) {
        fg[i] = L::Load(foreground + at + 32 * i, count);
        ref[i] = L::Load(reference + at + 32 * i, count);
      }
      // Pure foreground (m not above 0 in any pixel, so no coverage: k = 0):
      // the output is the foreground, opaque, and the coverage image 0. The
      // caps are only needed past this test.
      __m256i dominant[B];
      __m256i covered = zero;
      for (int i = 0; i < B; ++i) {
        mf[i] = Matte(form, s, fg[i], dominant[i]);
        covered = _mm256_or_si256(covered, _mm256_cmpgt_epi32(mf[i], zero));
      }
      if (_mm256_testz_si256(covered, covered)) {
        for (int i = 0; i < B; ++i) {
          L::Store(output + at + 32 * i, L::Or(fg[i], opaque), count);
          if (coverage) L::Store(coverage + at + 32 * i, L::Interleave(zero, zero, zero, zero), count);
        }
        return;
      }
      for (int i = 0; i < B; ++i) mf[i] = _mm256_min_epi32(mf[i], Cap(form, s, dominant[i]));
      for (int i = 0; i < B; ++i) mr[i] = Coverage(form, s, ref[i]);
      for (int i = 0; i < B; ++i) {
        // k = min(mf, mr) / max(mr, 1): mf / mr at most 1 where both
        // coverages are positive (mr / mr is exactly 1). Where the scalar
        // has k = 0 (mf or mr 0), the quotient is 0 or negative: a negative
        // k's bits (the sign bit above the exponent) give RatioOf a shift
        // beyond 31, so its every product is 0, the scalar's.
        k[i] = L::RatioOf(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_min_epi32(mf[i], mr[i])),
                                        _mm256_cvtepi32_ps(_mm256_max_epi32(mr[i], one))));
      }
      for (int i = 0; i < B; ++i) {
        // Per sample one of below and above is |backing - ref|, the other 0;
        // the shift is at most that magnitude (k is at most 1), so its
        // minimum with each is the shift upwards and the shift downwards.
        const Pixels below = L::SubSat(backing, ref[i]);
        const Pixels above = L::SubSat(ref[i], backing);
        const Pixels distance = L::Or(below, above);
        const Pixels shift = L::Interleave(L::Times(k[i], L::SampleOf(distance, channel[0])),
                                           L::Times(k[i], L::SampleOf(distance, channel[1])),
                                           L::Times(k[i], L::SampleOf(distance, channel[2])), zero);
        L::Store(output + at + 32 * i,
                 L::Or(L::SubSat(L::AddSat(fg[i], L::Min(shift, below)), L::Min(shift, above)), opaque), count);
      }
      if (coverage)
        for (int i = 0; i < B; ++i) {
          const __m256i level = L::Times(k[i], full);
          L::Store(coverage + at + 32 * i, L::Interleave(level, level, level, zero), count);
        }
    };
    constexpr int kBlocks = kBlocksPerStep;
    int32_t x = 0;
    const int32_t width = job.width;  // in a local: the stores may not make the compiler reload it
    for (; x + 8 * kBlocks <= width; x += 8 * kBlocks) step(std::integral_constant<int, kBlocks>{}, x, 8);
    for (; x < width; x += 8) step(std::integral_constant<int, 1>{}, x, width - x < 8 ? width - x : 8);
  }
};

}  // namespace

void CorrectRowAvx2(const CorrectJob& job, int32_t row) { CorrectAvx2<cv::Depth8, CorrectJob>::Row(job, row); }
void DeepCorrectRowAvx2(const DeepCorrectJob& job, int32_t row) {
  CorrectAvx2<cv::Depth16, DeepCorrectJob>::Row(job, row);
}

}  // namespace tessamar
