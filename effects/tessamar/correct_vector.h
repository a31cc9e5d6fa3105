// Tessamar's row routine in vector form, N pixels per step (see
// framework/simd.h). Included only by correct_sse2.cpp (N = 4) and
// correct_avx2.cpp (N = 8).
//
// It computes what CorrectRow computes, for the jobs whose `kernel` is not
// scalar; MakeCorrectJob gives those only to records whose values keep every
// lane exact (CorrectVectorExact in correct.cpp):
//  - the products trunc(matteDensity x O) and trunc(q x D) of a float and a
//    byte are exact as integer multiply-and-shift (cv::simd::ExactScale);
//  - both coverages are integers in 0..2^23, exact floats, so the
//    single-precision quotient k is the scalar one;
//  - k x (backing - ref) and k x 255 are exact in double (24 + 17 bits).
#pragma once

#include <cstdint>

#include "framework/simd.h"
#include "effects/tessamar/correct.h"

namespace tessamar {
namespace {

template <int N>
struct CorrectVector {
  using V = cv::simd::Lanes<N>;
  using I = typename V::I;
  using U = typename V::U;
  using F = typename V::F;

  // The coverage of N pixels: D - trunc(matteDensity x max(others)) - n,
  // 0 where not above 0, else at most trunc(q x D).
  struct Scales {
    int dominantByte, otherByteA, otherByteB;
    int32_t gloss;
    cv::simd::ExactScale density, cap;
  };

  static I Coverage(const Scales& s, U pixels) {
    const I dominant = cv::simd::ByteOf<I>(pixels, s.dominantByte);
    const I other = cv::simd::Max(cv::simd::ByteOf<I>(pixels, s.otherByteA), cv::simd::ByteOf<I>(pixels, s.otherByteB));
    const I m = dominant - cv::simd::ScaleBytes<N>(s.density, other) - s.gloss;
    const I cap = cv::simd::ScaleBytes<N>(s.cap, dominant);
    return m <= 0 ? I{} : cv::simd::Min(m, cap);
  }

  static void Row(const CorrectJob& job, int32_t row) {
    const CorrectConstants& c = job.constants;
    // Constants in locals: the stores to the output must not make the
    // compiler reload them from the job.
    Scales scales;
    scales.dominantByte = c.dominantByte;
    scales.otherByteA = c.otherByteA;
    scales.otherByteB = c.otherByteB;
    scales.gloss = c.gloss;
    const I backing[3] = {I{} + c.backing[0], I{} + c.backing[1], I{} + c.backing[2]};
    cv::simd::ExactScaleOf(c.matteDensity, scales.density);  // granted by the job (CorrectVectorExact)
    cv::simd::ExactScaleOf(c.capRatio, scales.cap);
    const size_t rowOffset = static_cast<size_t>(row) * static_cast<size_t>(job.width) * 4;
    const uint8_t* const foreground = job.buffers.foreground + rowOffset;
    const uint8_t* const reference = job.buffers.reference + rowOffset;
    uint8_t* const output = job.buffers.output + rowOffset;
    uint8_t* const coverage = job.mode == CorrectMode::kPreview ? job.buffers.coverage + rowOffset : nullptr;
    const I zero = I{};
    const I maxByte = zero + 255;

    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const size_t at = static_cast<size_t>(x) * 4;
      const U fg = cv::simd::LoadPixels<N>(foreground + at, count);
      const U ref = cv::simd::LoadPixels<N>(reference + at, count);
      const I mf = Coverage(scales, fg);
      const I mr = Coverage(scales, ref);
      const I noReference = mr == 0;
      // k = mf / mr in single precision, at most 1, 0 where mr is 0 (the
      // divisor of those lanes is replaced so that nothing divides by zero).
      F k = cv::simd::Convert<F>(mf) / cv::simd::Convert<F>(noReference ? zero + 1 : mr);
      k = k > 1.0f ? F{} + 1.0f : k;
      k = noReference ? F{} : k;
      const cv::simd::WideF<N> kWide = cv::simd::Widen<N>(k);

      U out = U{} + 0xFF000000u;  // byte 3 opaque
      for (int b = 0; b < 3; ++b) {
        const I difference = backing[b] - cv::simd::ByteOf<I>(ref, b);
        const I shift = cv::simd::TruncProduct<N>(kWide, difference);
        const I value = cv::simd::Clamp(cv::simd::ByteOf<I>(fg, b) + shift, zero, maxByte);
        out |= reinterpret_cast<U>(value) << (8 * b);
      }
      cv::simd::StorePixels<N>(output + at, out, count);
      if (coverage) {
        const I level = cv::simd::Clamp(cv::simd::TruncProduct<N>(kWide, zero + 255), zero, maxByte);
        cv::simd::StorePixels<N>(coverage + at, reinterpret_cast<U>(level) * 0x010101u, count);
      }
    });
  }
};

// The 16-bit row in vector form, N pixels per step, for the jobs that
// MakeDeepCorrectJob gives a vector kernel (CorrectVectorExact at 16 bits):
//  - trunc(matteDensity x O) and trunc(q x D) of a float and a sample below
//    2^16 are exact in double lanes, their truncations within int32;
//  - both coverages are integers below 2^23, exact floats, so k is the
//    scalar single-precision quotient; k x (backing - ref) and k x 65535 are
//    exact in double (24 + 18 bits).
template <int N>
struct DeepLanes {
  typedef uint16_t S __attribute__((vector_size(N * 8)));       // N pixels of four 16-bit samples
  typedef uint16_t Lane16 __attribute__((vector_size(N * 2)));  // one 16-bit sample per pixel
  typedef uint16_t Pair __attribute__((vector_size(N * 4)));    // two samples per pixel
};

template <int N>
struct DeepCorrectVector {
  using V = cv::simd::Lanes<N>;
  using I = typename V::I;
  using F = typename V::F;
  using S = typename DeepLanes<N>::S;
  using Lane16 = typename DeepLanes<N>::Lane16;
  using Pair = typename DeepLanes<N>::Pair;

  // Sample `c` (0..3) of every pixel. (The shuffles take deduced vector
  // types: GCC does not see through the class's dependent typedefs there.)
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

  // Four sample lanes (each 0..65535) interleaved into N pixels.
  static S Interleave(I c0, I c1, I c2, I c3) {
    return InterleaveLanes(__builtin_convertvector(c0, Lane16), __builtin_convertvector(c1, Lane16),
                           __builtin_convertvector(c2, Lane16), __builtin_convertvector(c3, Lane16));
  }
  template <class L16>
  static S InterleaveLanes(L16 a, L16 b, L16 c, L16 d) {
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

  static S Load(const uint16_t* p, int count) {
    S v = {};
    std::memcpy(&v, p, static_cast<size_t>(count) * 8);
    return v;
  }
  static void Store(uint16_t* p, S v, int count) { std::memcpy(p, &v, static_cast<size_t>(count) * 8); }

  struct Scales {
    int dominant, otherA, otherB;
    int32_t gloss;
    cv::simd::WideF<N> density, cap;
  };

  static I Coverage(const Scales& s, S pixels) {
    const I dominant = SampleOf(pixels, s.dominant);
    const I other = cv::simd::Max(SampleOf(pixels, s.otherA), SampleOf(pixels, s.otherB));
    const I m = dominant - cv::simd::TruncProduct<N>(s.density, other) - s.gloss;
    const I cap = cv::simd::TruncProduct<N>(s.cap, dominant);
    return m <= 0 ? I{} : cv::simd::Min(m, cap);
  }

  static void Row(const DeepCorrectJob& job, int32_t row) {
    const CorrectConstants& c = job.constants;
    Scales scales;
    scales.dominant = c.dominantByte;
    scales.otherA = c.otherByteA;
    scales.otherB = c.otherByteB;
    scales.gloss = c.gloss;
    scales.density = cv::simd::Widen<N>(F{} + c.matteDensity);
    scales.cap = cv::simd::Widen<N>(F{} + c.capRatio);
    const I backing[3] = {I{} + c.backing[0], I{} + c.backing[1], I{} + c.backing[2]};
    const size_t rowOffset = static_cast<size_t>(row) * static_cast<size_t>(job.width) * 4;
    const uint16_t* const foreground = job.buffers.foreground + rowOffset;
    const uint16_t* const reference = job.buffers.reference + rowOffset;
    uint16_t* const output = job.buffers.output + rowOffset;
    uint16_t* const coverage = job.mode == CorrectMode::kPreview ? job.buffers.coverage + rowOffset : nullptr;
    const I zero = I{};
    const I full = zero + 65535;

    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const size_t at = static_cast<size_t>(x) * 4;
      const S fg = Load(foreground + at, count);
      const S ref = Load(reference + at, count);
      const I mf = Coverage(scales, fg);
      const I mr = Coverage(scales, ref);
      const I noReference = mr == 0;
      F k = cv::simd::Convert<F>(mf) / cv::simd::Convert<F>(noReference ? zero + 1 : mr);
      k = k > 1.0f ? F{} + 1.0f : k;
      k = noReference ? F{} : k;
      const cv::simd::WideF<N> kWide = cv::simd::Widen<N>(k);
      I out[3];
      for (int b = 0; b < 3; ++b) {
        const I difference = backing[b] - SampleOf(ref, b);
        out[b] = cv::simd::Clamp(SampleOf(fg, b) + cv::simd::TruncProduct<N>(kWide, difference), zero, full);
      }
      Store(output + at, Interleave(out[0], out[1], out[2], full), count);
      if (coverage) {
        const I level = cv::simd::Clamp(cv::simd::TruncProduct<N>(kWide, full), zero, full);
        Store(coverage + at, Interleave(level, level, level, zero), count);
      }
    });
  }
};

}  // namespace
}  // namespace tessamar
