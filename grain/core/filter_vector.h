// Veltrane's row routines in vector form, N pixels per step (see
// framework/core/simd.h). Included only by filter_sse2.cpp (N = 4) and
// filter_avx2.cpp (N = 8).
//
// They compute what the scalar routines of filter.cpp compute:
//  - classification: the tabulated path, with the residual tests folded into
//    one table of per-channel limits (GrainVectorTables);
//  - filtering: for columns 2 .. W - 3, where no column is substituted, the
//    kernel tests on the mask bytes and the sums of every kernel, two
//    channels per 32-bit lane in 16-bit halves (25 x 255 fits), divided by
//    3, 5, 9 or 25 as (sum x m) >> 17, which is exact below 25 x 256
//    (checked below); the edge columns go through the scalar routine;
//  - the opaque pass.
// A render's destination holds the mask in byte 3 while neighbouring zones
// read it, so the filter writes only bytes 0..2 there, as the scalar routine.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/core/simd.h"
#include "grain/core/filter.h"
#include "grain/core/filter_kernels.h"

namespace veltrane {
namespace {

// (s x m) >> 17 = s / d for every kernel sum s up to d x 255.
constexpr int kMeanShift = 17;
constexpr uint32_t MeanFactor(uint32_t divisor) { return ((1u << kMeanShift) + divisor - 1) / divisor; }
constexpr bool MeanFactorExact(uint32_t divisor) {
  for (uint32_t s = 0; s <= divisor * 255; ++s)
    if (((s * MeanFactor(divisor)) >> kMeanShift) != s / divisor) return false;
  return true;
}
static_assert(MeanFactorExact(3) && MeanFactorExact(5) && MeanFactorExact(9) && MeanFactorExact(25),
              "kernel means by multiply and shift");
static_assert(MeanFactor(3) < 65536, "16-bit factors");

template <int N>
struct GrainVector {
  using V = cv::simd::Lanes<N>;
  using I = typename V::I;
  using U = typename V::U;

  static void ClassifyRow(const GrainJob& job, int32_t row) {
    const GrainConstants& c = job.constants;
    const int dominantByte = c.dominantByte, otherByteA = c.otherByteA, otherByteB = c.otherByteB;
    const int32_t* const glossCeiling = job.tables.glossCeiling;
    const int32_t* const levelAndPossible = job.vectorTables.levelAndPossible;
    const int32_t* const limits = job.vectorTables.limits;
    const size_t rowOffset = static_cast<size_t>(row) * static_cast<size_t>(job.width) * 4;
    const uint8_t* const source = job.buffers.source + rowOffset;
    const bool render = job.mode == GrainMode::kRender;
    uint8_t* const destination = render ? job.buffers.destination + rowOffset : nullptr;
    uint8_t* const matte = render ? nullptr : job.buffers.matte + rowOffset;
    uint8_t* const area = render ? nullptr : job.buffers.filterArea + rowOffset;

    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const size_t at = static_cast<size_t>(x) * 4;
      const U px = cv::simd::LoadPixels<N>(source + at, count);
      const I other = cv::simd::Max(cv::simd::ByteOf<I>(px, otherByteA), cv::simd::ByteOf<I>(px, otherByteB));
      const I e = cv::simd::Max(cv::simd::ByteOf<I>(px, dominantByte) - cv::simd::Gather<N>(glossCeiling, other), I{});
      const I level = cv::simd::Gather<N>(levelAndPossible, e);
      const I possible = (level & kVectorPossibleBit) != 0;
      const I inArea = possible & cv::simd::ColourBytesAtMost<N>(px, reinterpret_cast<U>(cv::simd::Gather<N>(limits, e)));
      const U areaBytes = reinterpret_cast<U>(inArea);
      if (render) {
        const U old = cv::simd::LoadPixels<N>(destination + at, count);
        cv::simd::StorePixels<N>(destination + at, (old & 0x00FFFFFFu) | (areaBytes & 0xFF000000u), count);
      } else {
        cv::simd::StorePixels<N>(matte + at, reinterpret_cast<U>(level & 0xFF) * 0x01010101u, count);
        cv::simd::StorePixels<N>(area + at, areaBytes, count);
      }
    });
  }

  struct Sums {
    U blueRed, greenFourth;  // 16-bit halves
  };
  static Sums PixelSums(const uint8_t* row, int32_t x) {
    const U p = cv::simd::Load<U>(row + static_cast<size_t>(x) * 4);
    return {p & 0x00FF00FFu, (p >> 8) & 0x00FF00FFu};
  }
  static Sums Add(Sums a, Sums b) { return {a.blueRed + b.blueRed, a.greenFourth + b.greenFourth}; }
  static Sums Select(I mask, Sums a, Sums b) {
    return {mask ? a.blueRed : b.blueRed, mask ? a.greenFourth : b.greenFourth};
  }
  static Sums RowOf3(const uint8_t* row, int32_t x) {
    return Add(Add(PixelSums(row, x - 1), PixelSums(row, x)), PixelSums(row, x + 1));
  }
  static Sums RowOf5(const uint8_t* row, int32_t x, Sums of3) {
    return Add(of3, Add(PixelSums(row, x - 2), PixelSums(row, x + 2)));
  }

  // Columns x .. x + N - 1, all within 2 .. W - 3.
  static void FilterBlock(const uint8_t* const mask[5], const uint8_t* const source[5], uint8_t* output, int32_t x,
                          bool render) {
    auto in = [&](int r, int o) -> I {
      return (cv::simd::Load<U>(mask[r] + static_cast<size_t>(x + o) * 4) >> 24) != 0;
    };
    const U centrePixels = cv::simd::Load<U>(source[2] + static_cast<size_t>(x) * 4);
    U result;
    const I centre = in(2, 0) & in(2, -1) & in(2, 1);
    if (!cv::simd::AnyLane(centre)) {
      result = centrePixels;
    } else {
      const I row5 = centre & in(2, -2) & in(2, 2);
      I box3 = row5 & in(1, -1) & in(1, 0) & in(1, 1) & in(3, -1) & in(3, 0) & in(3, 1);
      I box5 = box3;
      if (cv::simd::AnyLane(box5))
        box5 &= in(0, -2) & in(0, -1) & in(0, 0) & in(0, 1) & in(0, 2) & in(4, -2) & in(4, -1) & in(4, 0) &
                in(4, 1) & in(4, 2) & in(1, -2) & in(1, 2) & in(3, -2) & in(3, 2);
      const Sums centre3 = RowOf3(source[2], x);
      const Sums centre5 = RowOf5(source[2], x, centre3);
      Sums sums = Select(row5, centre5, centre3);
      U factor = row5 ? U{} + MeanFactor(5) : U{} + MeanFactor(3);
      if (cv::simd::AnyLane(box3)) {
        const Sums above3 = RowOf3(source[1], x), below3 = RowOf3(source[3], x);
        const Sums box3Sums = Add(centre3, Add(above3, below3));
        sums = Select(box3, box3Sums, sums);
        factor = box3 ? U{} + MeanFactor(9) : factor;
        if (cv::simd::AnyLane(box5)) {
          Sums box5Sums = Add(centre5, Add(RowOf5(source[1], x, above3), RowOf5(source[3], x, below3)));
          box5Sums = Add(box5Sums, Add(RowOf5(source[0], x, RowOf3(source[0], x)),
                                       RowOf5(source[4], x, RowOf3(source[4], x))));
          sums = Select(box5, box5Sums, sums);
          factor = box5 ? U{} + MeanFactor(25) : factor;
        }
      }
      const U pairFactor = factor * 0x10001u;
      const U blueRed = (cv::simd::MulHighU16<N>(sums.blueRed, pairFactor) >> (kMeanShift - 16)) & 0x00FF00FFu;
      const U green = (cv::simd::MulHighU16<N>(sums.greenFourth, pairFactor) >> (kMeanShift - 16)) & 0xFFu;
      result = centre ? (blueRed | (green << 8)) : centrePixels;
    }
    uint8_t* const out = output + static_cast<size_t>(x) * 4;
    if (render) {
      // Bytes 0..2 only: byte 3 is the mask other zones read.
#pragma GCC unroll 8
      for (int i = 0; i < N; ++i) {
        const uint32_t v = result[i];
        const uint16_t blueGreen = static_cast<uint16_t>(v);
        std::memcpy(out + 4 * i, &blueGreen, 2);
        out[4 * i + 2] = static_cast<uint8_t>(v >> 16);
      }
    } else {
      const U old = cv::simd::Load<U>(out);
      cv::simd::Store(out, (old & 0xFF000000u) | (result & 0x00FFFFFFu));
    }
  }

  static void FilterRow(const GrainJob& job, int32_t row) {
    constexpr int32_t kEdge = 2;  // columns with a substituted neighbour at each end
    const int32_t width = job.width;
    const uint8_t* mask[5];
    const uint8_t* source[5];
    uint8_t* output;
    FilterRowPointers(job, row, mask, source, &output);
    const bool render = job.mode == GrainMode::kRender;
    int32_t x = kEdge;
    for (; x + N <= width - kEdge; x += N) FilterBlock(mask, source, output, x, render);
    FilterSpan(job, row, 0, width < kEdge ? width : kEdge);
    if (x < width) FilterSpan(job, row, x > kEdge ? x : (width < kEdge ? width : kEdge), width);
  }

  static void OpaqueRow(const GrainJob& job, int32_t row) {
    uint8_t* const destination = job.buffers.destination + static_cast<size_t>(row) * static_cast<size_t>(job.width) * 4;
    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      uint8_t* const at = destination + static_cast<size_t>(x) * 4;
      cv::simd::StorePixels<N>(at, cv::simd::LoadPixels<N>(at, count) | 0xFF000000u, count);
    });
  }
};

}  // namespace
}  // namespace veltrane
