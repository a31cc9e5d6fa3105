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

}  // namespace
}  // namespace tessamar
