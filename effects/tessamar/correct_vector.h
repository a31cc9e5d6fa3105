// Tessamar's row routine in generic vector lanes (see framework/simd.h), N
// pixels per step, for both sample depths. Included by correct_sse2.cpp
// (N = 4); the AVX2 rows are their own form (correct_avx2.cpp).
//
// It computes what the scalar rows compute, for the jobs whose `kernel` is
// not scalar; MakeCorrectJob and MakeDeepCorrectJob give those only to
// records whose values keep every lane exact (see correct.cpp):
//  - the products trunc(matteDensity x O) and trunc(q x D) of a float and a
//    sample are exact: at 8 bits as integer multiply-and-shift
//    (cv::simd::ExactScale), at 16 bits in double lanes, their truncations
//    within int32;
//  - both coverages are integers below 2^23, exact floats, so the
//    single-precision quotient k is the scalar one;
//  - k x (backing - ref) and k x full level are exact in double (24 + 18
//    bits).
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/depth.h"
#include "framework/simd.h"
#include "effects/tessamar/correct.h"

namespace tessamar {
namespace {

// k widened to doubles, and trunc(k x v) per lane with the product formed in
// double, as cv::simd::Widen and TruncProduct; at four lanes with SSE2
// through its two-lane conversions, as GCC turns the generic vectors'
// conversions of two-lane halves into one scalar conversion per lane.
template <int N>
inline cv::simd::WideF<N> WidenK(typename cv::simd::Lanes<N>::F k) {
#if defined(__SSE2__)
  if constexpr (N == 4) {
    using HalfD = typename cv::simd::Lanes<N>::HalfD;
    const __m128 x = reinterpret_cast<__m128>(k);
    return {reinterpret_cast<HalfD>(_mm_cvtps_pd(x)), reinterpret_cast<HalfD>(_mm_cvtps_pd(_mm_movehl_ps(x, x)))};
  } else
#endif
    return cv::simd::Widen<N>(k);
}

template <int N>
inline typename cv::simd::Lanes<N>::I TruncTimes(const cv::simd::WideF<N>& k, typename cv::simd::Lanes<N>::I v) {
#if defined(__SSE2__)
  if constexpr (N == 4) {
    const __m128i x = reinterpret_cast<__m128i>(v);
    const __m128d low = _mm_mul_pd(reinterpret_cast<__m128d>(k.low), _mm_cvtepi32_pd(x));
    const __m128d high = _mm_mul_pd(reinterpret_cast<__m128d>(k.high), _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)));
    return reinterpret_cast<typename cv::simd::Lanes<N>::I>(
        _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high)));
  } else
#endif
    return cv::simd::TruncProduct<N>(k, v);
}

// True where every lane is 0.
template <class I>
inline bool AllZero(I v) {
#if defined(__SSE2__)
  if constexpr (sizeof(I) == 16) {
    const __m128i x = reinterpret_cast<__m128i>(v);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(x, _mm_setzero_si128())) == 0xFFFF;
  } else
#endif
  {
    for (size_t i = 0; i < sizeof(I) / sizeof(v[0]); ++i)
      if (v[i] != 0) return false;
    return true;
  }
}

// The loads, stores and per-pixel samples of N pixels of depth D, and the
// product of a float setting and a sample.
template <class D, int N>
struct SampleLanes;

// 8 bits: one pixel per 32-bit lane.
template <int N>
struct SampleLanes<cv::Depth8, N> {
  using I = typename cv::simd::Lanes<N>::I;
  using Pixels = typename cv::simd::Lanes<N>::U;

  static Pixels Load(const uint8_t* p, int count) { return cv::simd::LoadPixels<N>(p, count); }
  static void Store(uint8_t* p, Pixels v, int count) { cv::simd::StorePixels<N>(p, v, count); }
  // Sample `c` (0..3) of every pixel.
  static I SampleOf(Pixels p, int c) { return cv::simd::ByteOf<I>(p, c); }
  // The pixels with their fourth sample at the full level.
  static Pixels Opaque(Pixels p) { return p | (Pixels{} + 0xFF000000u); }
  // The larger of two sample lanes.
  static I MaxSample(I a, I b) {
#if defined(__SSE2__)
    if constexpr (N == 4)  // samples in the low halves, 0 in the high ones
      return reinterpret_cast<I>(_mm_max_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
    else
#endif
      return cv::simd::Max(a, b);
  }
  // Three lanes of any int32 values clamped to 0..255 into opaque pixels. In
  // SSE2, packs with signed then unsigned saturation clamp them (the
  // saturations keep every value's side of 0 and 255), and two unpacks put
  // the samples of each pixel together.
  static Pixels ClampedOpaque(I c0, I c1, I c2) {
#if defined(__SSE2__)
    if constexpr (N == 4) {
      const __m128i first = _mm_packs_epi32(reinterpret_cast<__m128i>(c0), reinterpret_cast<__m128i>(c2));
      const __m128i second = _mm_packs_epi32(reinterpret_cast<__m128i>(c1), _mm_set1_epi32(255));
      const __m128i planes = _mm_packus_epi16(first, second);  // samples 0, 2, 1, 3 of the four pixels
      const __m128i pairs = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 8));  // 0 1 of each, then 2 3
      return reinterpret_cast<Pixels>(_mm_unpacklo_epi16(pairs, _mm_srli_si128(pairs, 8)));
    } else
#endif
    {
      const I zero = I{}, full = zero + 255;
      return Interleave(cv::simd::Clamp(c0, zero, full), cv::simd::Clamp(c1, zero, full),
                        cv::simd::Clamp(c2, zero, full), full);
    }
  }
  // Four sample lanes (each within 0..255) into N pixels.
  static Pixels Interleave(I c0, I c1, I c2, I c3) {
    Pixels pixels = reinterpret_cast<Pixels>(c3) << 24;
    pixels |= reinterpret_cast<Pixels>(c0);
    pixels |= reinterpret_cast<Pixels>(c1) << 8;
    pixels |= reinterpret_cast<Pixels>(c2) << 16;
    return pixels;
  }

  // The product's multiply-and-shift, and its short form where the job has
  // one (the high half of a 16-bit product, see CorrectJob).
  struct Scale {
    cv::simd::ExactScale wide;
    ShortProduct form;
  };
  static Scale ScaleOf(float c, const ShortProduct& form) {
    Scale scale;
    cv::simd::ExactScaleOf(c, scale.wide);  // finite and below 2^24: granted by the job
    scale.form = form;
    return scale;
  }
  static I Scaled(const Scale& scale, I v) {
    if (!scale.form.exact) return cv::simd::ScaleBytes<N>(scale.wide, v);
    I magnitude;
#if defined(__SSE2__)
    if constexpr (N == 4) {
      // 0 x 0 in the lanes' high halves.
      const __m128i shifted = _mm_sll_epi32(reinterpret_cast<__m128i>(v), _mm_cvtsi32_si128(scale.form.shift));
      magnitude = reinterpret_cast<I>(_mm_mulhi_epu16(shifted, _mm_set1_epi32(scale.form.multiplier)));
    } else
#endif
      magnitude = reinterpret_cast<I>(((reinterpret_cast<typename cv::simd::Lanes<N>::U>(v) << scale.form.shift) *
                                       uint32_t{scale.form.multiplier}) >> 16);
    return (magnitude ^ scale.wide.sign) - scale.wide.sign;
  }
};

template <int N>
struct DeepLanes {
  typedef uint16_t Pixels __attribute__((vector_size(N * 8)));  // N pixels of four 16-bit samples
  typedef uint16_t Lane16 __attribute__((vector_size(N * 2)));  // one sample per pixel
  typedef uint16_t Pair __attribute__((vector_size(N * 4)));    // two samples per pixel
};

// 16 bits: N pixels of four 16-bit samples.
template <int N>
struct SampleLanes<cv::Depth16, N> {
  using I = typename cv::simd::Lanes<N>::I;
  using Pixels = typename DeepLanes<N>::Pixels;
  using Lane16 = typename DeepLanes<N>::Lane16;
  using Pair = typename DeepLanes<N>::Pair;

  static Pixels Load(const uint16_t* p, int count) {
    Pixels v = {};
    std::memcpy(&v, p, static_cast<size_t>(count) * 8);
    return v;
  }
  static void Store(uint16_t* p, Pixels v, int count) { std::memcpy(p, &v, static_cast<size_t>(count) * 8); }

  // (The shuffles take deduced vector types: GCC does not see through the
  // class's dependent typedefs there.)
  template <class Vec>
  static I SampleOf(Vec pixels, int c) {
    Lane16 v;
    if constexpr (N == 4) {
      switch (c) {
        case 0: v = __builtin_shufflevector(pixels, pixels, 0, 4, 8, 12); break;
        case 1: v = __builtin_shufflevector(pixels, pixels, 1, 5, 9, 13); break;
        case 2: v = __builtin_shufflevector(pixels, pixels, 2, 6, 10, 14); break;
        default: v = __builtin_shufflevector(pixels, pixels, 3, 7, 11, 15); break;
      }
    } else {
      switch (c) {
        case 0: v = __builtin_shufflevector(pixels, pixels, 0, 4, 8, 12, 16, 20, 24, 28); break;
        case 1: v = __builtin_shufflevector(pixels, pixels, 1, 5, 9, 13, 17, 21, 25, 29); break;
        case 2: v = __builtin_shufflevector(pixels, pixels, 2, 6, 10, 14, 18, 22, 26, 30); break;
        default: v = __builtin_shufflevector(pixels, pixels, 3, 7, 11, 15, 19, 23, 27, 31); break;
      }
    }
    return __builtin_convertvector(v, I);
  }

  static Pixels Opaque(Pixels p) {
    Pixels fourth = {};
    for (int i = 3; i < N * 4; i += 4) fourth[i] = 0xFFFF;
    return p | fourth;
  }
  static I MaxSample(I a, I b) { return cv::simd::Max(a, b); }
  static Pixels Interleave(I c0, I c1, I c2, I c3) {
    return InterleaveLanes(__builtin_convertvector(c0, Lane16), __builtin_convertvector(c1, Lane16),
                           __builtin_convertvector(c2, Lane16), __builtin_convertvector(c3, Lane16));
  }
  template <class L16>
  static Pixels InterleaveLanes(L16 a, L16 b, L16 c, L16 d) {
    if constexpr (N == 4) {
      const Pair ab = __builtin_shufflevector(a, b, 0, 4, 1, 5, 2, 6, 3, 7);
      const Pair cd = __builtin_shufflevector(c, d, 0, 4, 1, 5, 2, 6, 3, 7);
      return __builtin_shufflevector(ab, cd, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    } else {
      const Pair ab = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
      const Pair cd = __builtin_shufflevector(c, d, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
      return __builtin_shufflevector(ab, cd, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23, 8, 9, 24, 25, 10,
                                     11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
    }
  }

  using Scale = cv::simd::WideF<N>;
  static Scale ScaleOf(float c, const ShortProduct&) { return WidenK<N>(typename cv::simd::Lanes<N>::F{} + c); }
  static I Scaled(const Scale& scale, I v) { return TruncTimes<N>(scale, v); }
};

template <class Job, int N>
struct CorrectVector {
  using D = typename Job::Depth;
  using S = typename D::Sample;
  using L = SampleLanes<D, N>;
  using Pixels = typename L::Pixels;
  using I = typename cv::simd::Lanes<N>::I;
  using F = typename cv::simd::Lanes<N>::F;

  struct Settings {
    int dominant, otherA, otherB;
    int32_t gloss;
    typename L::Scale density, cap;
  };

  // The coverage of N pixels: D - trunc(matteDensity x max(others)) - n,
  // 0 where not above 0, else at most trunc(q x D).
  static I Coverage(const Settings& s, const Pixels& pixels) {
    const I dominant = L::SampleOf(pixels, s.dominant);
    const I other = L::MaxSample(L::SampleOf(pixels, s.otherA), L::SampleOf(pixels, s.otherB));
    const I m = dominant - L::Scaled(s.density, other) - s.gloss;
    const I cap = L::Scaled(s.cap, dominant);
    return m <= 0 ? I{} : cv::simd::Min(m, cap);
  }

  static void Row(const Job& job, int32_t row) {
    const CorrectConstants& c = job.constants;
    // Constants in locals: the stores to the output must not make the
    // compiler reload them from the job.
    Settings s;
    s.dominant = c.dominantByte;
    s.otherA = c.otherByteA;
    s.otherB = c.otherByteB;
    s.gloss = c.gloss;
    ShortProduct shortDensity, shortCap;  // 8-bit jobs only
    if constexpr (!D::kIsDeep) {
      shortDensity = job.shortDensity;
      shortCap = job.shortCap;
    }
    s.density = L::ScaleOf(c.matteDensity, shortDensity);
    s.cap = L::ScaleOf(c.capRatio, shortCap);
    const I backing[3] = {I{} + c.backing[0], I{} + c.backing[1], I{} + c.backing[2]};
    const size_t rowOffset = cv::RowOffset(job.width, row);
    const S* const foreground = job.buffers.foreground + rowOffset;
    const S* const reference = job.buffers.reference + rowOffset;
    S* const output = job.buffers.output + rowOffset;
    S* const coverage = job.mode == CorrectMode::kPreview ? job.buffers.coverage + rowOffset : nullptr;
    const I zero = I{};
    const I full = zero + D::kMax;

    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const size_t at = static_cast<size_t>(x) * 4;
      const Pixels fg = L::Load(foreground + at, count);
      const Pixels ref = L::Load(reference + at, count);
      const I mf = Coverage(s, fg);
      // Pure foreground (no coverage in any pixel: k = 0): the output is the
      // foreground, opaque, and the coverage image 0. (At 16 bits the test
      // made the rows slower on the EPYC of the benchmarks: 107 -> 76 MP/s.)
      if (!D::kIsDeep && AllZero(mf)) {
        L::Store(output + at, L::Opaque(fg), count);
        if (coverage) L::Store(coverage + at, Pixels{}, count);
        return;
      }
      const I mr = Coverage(s, ref);
      const I noReference = mr == 0;
      // k = mf / mr in single precision, at most 1, 0 where mr is 0 (the
      // divisor of those lanes is replaced so that nothing divides by zero).
      // (The coverages are negative where a record's backing is, which
      // these rows take too: hence no min(mf, mr) / max(mr, 1) here.)
      F k = cv::simd::Convert<F>(mf) / cv::simd::Convert<F>(noReference ? zero + 1 : mr);
      k = k > 1.0f ? F{} + 1.0f : k;
      k = noReference ? F{} : k;
      const cv::simd::WideF<N> kWide = WidenK<N>(k);
      I out[3];
      for (int b = 0; b < 3; ++b) {
        const I difference = backing[b] - L::SampleOf(ref, b);
        out[b] = L::SampleOf(fg, b) + TruncTimes<N>(kWide, difference);
        if constexpr (D::kIsDeep) out[b] = cv::simd::Clamp(out[b], zero, full);
      }
      if constexpr (D::kIsDeep)
        L::Store(output + at, L::Interleave(out[0], out[1], out[2], full), count);
      else
        L::Store(output + at, L::ClampedOpaque(out[0], out[1], out[2]), count);
      if (coverage) {
        const I level = cv::simd::Clamp(TruncTimes<N>(kWide, full), zero, full);
        L::Store(coverage + at, L::Interleave(level, level, level, zero), count);
      }
    });
  }
};

}  // namespace
}  // namespace tessamar
