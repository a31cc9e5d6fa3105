// Veltrane's row routines in vector form, N pixels per step (see
// framework/simd.h). Included only by filter_sse2.cpp (N = 4) and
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
// read it, so the filter writes only bytes 0..2 there, as the scalar routine,
// and reads only byte 3 of rows other zones write.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/simd.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/filter_kernels.h"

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
    const bool linear = job.vectorTables.glossCeilingLinear;
    const int32_t ceilingOffset = glossCeiling[0];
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
      const I ceiling = linear ? other + ceilingOffset : cv::simd::GatherByLoads<N>(glossCeiling, other);
      const I e = cv::simd::Max(cv::simd::ByteOf<I>(px, dominantByte) - ceiling, I{});
      const I level = cv::simd::GatherByLoads<N>(levelAndPossible, e);
      const I possible = (level & kVectorPossibleBit) != 0;
      const I inArea = possible & cv::simd::ColourBytesAtMost<N>(px, reinterpret_cast<U>(cv::simd::GatherByLoads<N>(limits, e)));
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
  static Sums Add(Sums a, Sums b) { return {a.blueRed + b.blueRed, a.greenFourth + b.greenFourth}; }
  static Sums Select(I mask, Sums a, Sums b) {
    return {mask ? a.blueRed : b.blueRed, mask ? a.greenFourth : b.greenFourth};
  }

  // Per column of a stretch of the row: the mask tests and the sums that
  // the kernels share, so that each pixel is read and split once.
  static constexpr int kChunk = 256;
  static constexpr int kEdge = 2;  // columns with a substituted neighbour at each end
  static constexpr int kColumns = kChunk + 2 * kEdge + N;
  struct Columns {
    uint32_t centreMask[kColumns];  // the pixel's own row (all ones or zero)
    uint32_t nearMask[kColumns];    // rows y - 1 and y + 1 both
    uint32_t farMask[kColumns];     // rows y - 2 and y + 2 both
    uint32_t centreBlueRed[kColumns], centreGreen[kColumns];  // the pixel's own row
    uint32_t nearBlueRed[kColumns], nearGreen[kColumns];      // rows y - 1 .. y + 1
    uint32_t farBlueRed[kColumns], farGreen[kColumns];        // rows y - 2 .. y + 2
  };

  static U MaskOf(const uint8_t* row, int32_t x, int count) {
    return reinterpret_cast<U>((cv::simd::LoadPixels<N>(row + static_cast<size_t>(x) * 4, count) >> 24) != 0);
  }
  // Both rows' tests per column as lane masks (all ones or zero), reading
  // byte 3 alone: in a render, rows of other zones carry the mask in byte 3
  // while their threads write bytes 0..2.
  static void MaskWords(const uint8_t* rowA, const uint8_t* rowB, int32_t first, int32_t end, uint32_t* both) {
    for (int32_t c = first; c < end; ++c) {
      const size_t at = static_cast<size_t>(c) * 4 + 3;
      both[c - first] = 0u - static_cast<uint32_t>((rowA[at] != 0) & (rowB[at] != 0));
    }
  }
  static Sums SumsOf(const uint8_t* row, int32_t x, int count) {
    const U p = cv::simd::LoadPixels<N>(row + static_cast<size_t>(x) * 4, count);
    return {p & 0x00FF00FFu, (p >> 8) & 0x00FF00FFu};
  }

  // Columns first .. end - 1 into cols (index 0 is column first).
  // The pixel's own row is written by this thread alone; in a preview the
  // mask is an image of its own.
  static void FillColumns(const uint8_t* const mask[5], const uint8_t* const source[5], int32_t first, int32_t end,
                          bool render, Columns& cols) {
    if (render) {
      MaskWords(mask[1], mask[3], first, end, cols.nearMask);
      MaskWords(mask[0], mask[4], first, end, cols.farMask);
    }
    for (int32_t c = first; c < end; c += N) {
      const int count = end - c < N ? end - c : N;
      const int i = c - first;
      cv::simd::Store(cols.centreMask + i, MaskOf(mask[2], c, count));
      if (!render) {
        cv::simd::Store(cols.nearMask + i, MaskOf(mask[1], c, count) & MaskOf(mask[3], c, count));
        cv::simd::Store(cols.farMask + i, MaskOf(mask[0], c, count) & MaskOf(mask[4], c, count));
      }
      const Sums centre = SumsOf(source[2], c, count);
      const Sums near3 = Add(centre, Add(SumsOf(source[1], c, count), SumsOf(source[3], c, count)));
      const Sums far5 = Add(near3, Add(SumsOf(source[0], c, count), SumsOf(source[4], c, count)));
      cv::simd::Store(cols.centreBlueRed + i, centre.blueRed);
      cv::simd::Store(cols.centreGreen + i, centre.greenFourth);
      cv::simd::Store(cols.nearBlueRed + i, near3.blueRed);
      cv::simd::Store(cols.nearGreen + i, near3.greenFourth);
      cv::simd::Store(cols.farBlueRed + i, far5.blueRed);
      cv::simd::Store(cols.farGreen + i, far5.greenFourth);
    }
  }

  static U At(const uint32_t* column, int i) { return cv::simd::Load<U>(column + i); }
  static Sums SumAt(const uint32_t* blueRed, const uint32_t* green, int i, int from, int to) {
    Sums s = {At(blueRed, i + from), At(green, i + from)};
    for (int o = from + 1; o <= to; ++o) s = Add(s, Sums{At(blueRed, i + o), At(green, i + o)});
    return s;
  }

  // Columns x .. x + N - 1, all within 2 .. W - 3; i is column x's index
  // in cols.
  static void FilterBlock(const Columns& cols, const uint8_t* centreSource, uint8_t* output, int32_t x, int i,
                          bool render) {
    auto mask = [&](const uint32_t* column, int o) { return reinterpret_cast<I>(At(column, i + o)); };
    const U centrePixels = cv::simd::Load<U>(centreSource + static_cast<size_t>(x) * 4);
    U result;
    const I centre = mask(cols.centreMask, 0) & mask(cols.centreMask, -1) & mask(cols.centreMask, 1);
    if (!cv::simd::AnyLane(centre)) {
      result = centrePixels;
    } else {
      const I row5 = centre & mask(cols.centreMask, -2) & mask(cols.centreMask, 2);
      const I box3 = row5 & mask(cols.nearMask, -1) & mask(cols.nearMask, 0) & mask(cols.nearMask, 1);
      const I box5 = box3 & mask(cols.farMask, -2) & mask(cols.farMask, -1) & mask(cols.farMask, 0) &
                     mask(cols.farMask, 1) & mask(cols.farMask, 2) & mask(cols.nearMask, -2) & mask(cols.nearMask, 2);
      Sums sums = SumAt(cols.centreBlueRed, cols.centreGreen, i, -1, 1);
      U factor = U{} + MeanFactor(3);
      if (cv::simd::AnyLane(row5)) {
        sums = Select(row5, SumAt(cols.centreBlueRed, cols.centreGreen, i, -2, 2), sums);
        factor = row5 ? U{} + MeanFactor(5) : factor;
      }
      if (cv::simd::AnyLane(box3)) {
        sums = Select(box3, SumAt(cols.nearBlueRed, cols.nearGreen, i, -1, 1), sums);
        factor = box3 ? U{} + MeanFactor(9) : factor;
      }
      if (cv::simd::AnyLane(box5)) {
        sums = Select(box5, SumAt(cols.farBlueRed, cols.farGreen, i, -2, 2), sums);
        factor = box5 ? U{} + MeanFactor(25) : factor;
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
      for (int j = 0; j < N; ++j) {
        const uint32_t v = result[j];
        const uint16_t blueGreen = static_cast<uint16_t>(v);
        std::memcpy(out + 4 * j, &blueGreen, 2);
        out[4 * j + 2] = static_cast<uint8_t>(v >> 16);
      }
    } else {
      const U old = cv::simd::Load<U>(out);
      cv::simd::Store(out, (old & 0xFF000000u) | (result & 0x00FFFFFFu));
    }
  }

  static void FilterRow(const GrainJob& job, int32_t row) {
    const int32_t width = job.width;
    const uint8_t* mask[5];
    const uint8_t* source[5];
    uint8_t* output;
    FilterRowPointers(job, row, mask, source, &output);
    const bool render = job.mode == GrainMode::kRender;
    Columns cols;
    // Full blocks of columns 2 .. W - 3 in stretches of kChunk; the columns
    // next to the edges and the last partial block by the scalar routine.
    int32_t x = kEdge;
    while (x + N <= width - kEdge) {
      const int32_t blocks = (width - kEdge - x) / N;
      const int32_t stretch = (blocks * N < kChunk ? blocks * N : kChunk);
      const int32_t first = x - kEdge;
      FillColumns(mask, source, first, x + stretch + kEdge, render, cols);
      for (int32_t b = 0; b < stretch; b += N) FilterBlock(cols, source[2], output, x + b, x + b - first, render);
      x += stretch;
    }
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
