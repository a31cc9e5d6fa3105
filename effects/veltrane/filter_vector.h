// Veltrane's row routines in vector form, N pixels per step (see
// framework/simd.h), on 8-bit samples (S = uint8_t, GrainJob) and on 16-bit
// samples (S = uint16_t, DeepGrainJob). Included only by filter_sse2.cpp and
// filter_deep_sse2.cpp (N = 4) and filter_avx2.cpp and filter_deep_avx2.cpp
// (N = 8).
//
// They compute what the scalar routines of filter.cpp compute:
//  - classification at 8 bits: the tabulated path, with the residual tests
//    folded into one table of per-channel limits (GrainVectorTables);
//  - classification at 16 bits: the per-pixel arithmetic in double lanes,
//    for records where each of its steps is exact there (DeepGrainLanes);
//  - filtering: for columns 2 .. W - 3, where no column is substituted, the
//    kernel tests on the mask samples and the sums of every kernel, divided
//    by 3, 5, 9 or 25. At 8 bits two channels share a 32-bit lane in 16-bit
//    halves (25 x 255 fits) and the division is (sum x m) >> 17, exact below
//    25 x 256 (checked below); at 16 bits each channel has its lanes and the
//    division is in single precision (DeepMean). The edge columns go
//    through the scalar routine;
//  - the opaque pass.
// A render's destination holds the mask in the fourth sample while
// neighbouring zones read it, so the filter writes only samples 0..2 there,
// as the scalar routine, and reads only the fourth sample of rows other zones
// write.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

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

template <int N, class S>
struct GrainVector {
  using V = cv::simd::Lanes<N>;
  using I = typename V::I;
  using U = typename V::U;
  using F = typename V::F;
  using HalfI = typename V::HalfI;
  using HalfD = typename V::HalfD;
  static constexpr bool kDeep = sizeof(S) == 2;
  using Job = std::conditional_t<kDeep, DeepGrainJob, GrainJob>;

  // ---- 16-bit pixels: N pixels are two vectors of N 32-bit words, samples
  // 0 and 1 of each pixel in its even word, samples 2 and 3 in its odd one.

  static U EvenWords(U a, U b) {
    if constexpr (N == 8) return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    else return __builtin_shufflevector(a, b, 0, 2, 4, 6);
  }
  static U OddWords(U a, U b) {
    if constexpr (N == 8) return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    else return __builtin_shufflevector(a, b, 1, 3, 5, 7);
  }
  // Each lane of v twice: the words of pixels 0 .. N/2 - 1, then of the rest.
  static U TwiceLow(U v) {
    if constexpr (N == 8) return __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3);
    else return __builtin_shufflevector(v, v, 0, 0, 1, 1);
  }
  static U TwiceHigh(U v) {
    if constexpr (N == 8) return __builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7);
    else return __builtin_shufflevector(v, v, 2, 2, 3, 3);
  }
  static U ZipLow(U even, U odd) {
    if constexpr (N == 8) return __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11);
    else return __builtin_shufflevector(even, odd, 0, 4, 1, 5);
  }
  static U ZipHigh(U even, U odd) {
    if constexpr (N == 8) return __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15);
    else return __builtin_shufflevector(even, odd, 2, 6, 3, 7);
  }
  // count pixels (1 .. N) at p as the two vectors of words; a partial block
  // through a zero-padded copy.
  static void LoadWords(const uint16_t* p, int count, U& a, U& b) {
    if (count == N) {
      a = cv::simd::Load<U>(p);
      b = cv::simd::Load<U>(p + 2 * N);
      return;
    }
    U words[2] = {};
    std::memcpy(words, p, static_cast<size_t>(count) * 8);
    a = words[0];
    b = words[1];
  }
  static void StoreWords(uint16_t* p, int count, U a, U b) {
    if (count == N) {
      cv::simd::Store(p, a);
      cv::simd::Store(p + 2 * N, b);
      return;
    }
    const U words[2] = {a, b};
    std::memcpy(p, words, static_cast<size_t>(count) * 8);
  }
  // The pixels' even and odd words, one pixel per lane.
  static void LoadDeep(const uint16_t* p, int count, U& even, U& odd) {
    U a, b;
    LoadWords(p, count, a, b);
    even = EvenWords(a, b);
    odd = OddWords(a, b);
  }

  // ---- Classification ----------------------------------------------------

  // The rows a classification reads and writes: the render's destination or
  // the preview's matte and filter area.
  struct ClassifyRowBuffers {
    const S* source;
    bool render;
    S* destination;
    S* matte;
    S* area;
  };
  static ClassifyRowBuffers ClassifyRowBuffersOf(const Job& job, int32_t row) {
    const size_t rowOffset = cv::RowOffset(job.width, row);
    const bool render = job.mode == GrainMode::kRender;
    return {job.buffers.source + rowOffset, render, render ? job.buffers.destination + rowOffset : nullptr,
            render ? nullptr : job.buffers.matte + rowOffset, render ? nullptr : job.buffers.filterArea + rowOffset};
  }

  // 8 bits: the tables.

  // The classification of a row's blocks: sink(x, count, at, pixels, e,
  // within) per block, e the matte value and within the lanes whose colour
  // bytes are at most their limits (0 where the area is not possible).
  template <class Sink>
  static void ClassifyBlocks(const GrainJob& job, int32_t row, Sink sink) {
    const GrainConstants& c = job.constants;
    const int dominantByte = c.dominantByte, otherByteA = c.otherByteA, otherByteB = c.otherByteB;
    const int32_t* const glossCeiling = job.tables.glossCeiling;
    const int32_t* const limits = job.vectorTables.limits;
    const bool linear = job.vectorTables.glossCeilingLinear;
    const int32_t ceilingOffset = glossCeiling[0];
    const S* const source = job.buffers.source + cv::RowOffset(job.width, row);
    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const size_t at = static_cast<size_t>(x) * 4;
      const U px = cv::simd::LoadPixels<N>(source + at, count);
      const I other = cv::simd::Max(cv::simd::ByteOf<I>(px, otherByteA), cv::simd::ByteOf<I>(px, otherByteB));
      const I ceiling = linear ? other + ceilingOffset : cv::simd::GatherByLoads<N>(glossCeiling, other);
      const I e = cv::simd::Max(cv::simd::ByteOf<I>(px, dominantByte) - ceiling, I{});
      const I within = cv::simd::ColourBytesAtMost<N>(px, reinterpret_cast<U>(cv::simd::GatherByLoads<N>(limits, e)));
      sink(x, count, at, px, e, within);
    });
  }

  static void ClassifyRow(const GrainJob& job, int32_t row) {
    const int32_t* const levelAndPossible = job.vectorTables.levelAndPossible;
    const ClassifyRowBuffers b = ClassifyRowBuffersOf(job, row);
    // The limits alone decide for e >= 1 (0 where the area is not
    // possible); the matte level only for the preview's picture.
    ClassifyBlocks(job, row, [&](int32_t, int count, size_t at, U px, I e, I within) {
      if (b.render) {
        // The source colour and the mask (the filter leaves the colour of
        // the pixels it copies as it stands).
        const U areaBytes = reinterpret_cast<U>((e > 0) & within);
        cv::simd::StorePixels<N>(b.destination + at, (px & 0x00FFFFFFu) | (areaBytes & 0xFF000000u), count);
      } else {
        const I level = cv::simd::GatherByLoads<N>(levelAndPossible, e);
        const I possible = (level & kVectorPossibleBit) != 0;
        cv::simd::StorePixels<N>(b.matte + at, reinterpret_cast<U>(level & 0xFF) * 0x01010101u, count);
        cv::simd::StorePixels<N>(b.area + at, reinterpret_cast<U>(possible & within), count);
      }
    });
  }

  // The filter area of a row as bits where the limits are lines in e
  // (GrainVectorTables::limitsLinear): the products in place of the lookup,
  // in 32-bit lanes or, with Short (limitsShort), two channels at once in
  // the 16-bit halves of each pixel's lane.
  template <bool Short>
  static void ClassifyLinearBits(const GrainJob& job, int32_t row, uint64_t* bits) {
    typedef uint16_t U16 __attribute__((vector_size(N * 4)));
    typedef int16_t I16 __attribute__((vector_size(N * 4)));
    const GrainConstants& c = job.constants;
    const GrainVectorTables& v = job.vectorTables;
    const int dominantByte = c.dominantByte, otherByteA = c.otherByteA, otherByteB = c.otherByteB;
    const int32_t* const glossCeiling = job.tables.glossCeiling;
    const bool linear = v.glossCeilingLinear;
    const int32_t ceilingOffset = glossCeiling[0];
    const int shift = v.limitShift;
    const S* const source = job.buffers.source + cv::RowOffset(job.width, row);
    BitWriter writer{bits, job.width};
    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const U px = cv::simd::LoadPixels<N>(source + static_cast<size_t>(x) * 4, count);
      const I other = cv::simd::Max(cv::simd::ByteOf<I>(px, otherByteA), cv::simd::ByteOf<I>(px, otherByteB));
      const I ceiling = linear ? other + ceilingOffset : cv::simd::GatherByLoads<N>(glossCeiling, other);
      const I e = cv::simd::ByteOf<I>(px, dominantByte) - ceiling;  // below 1: not possible
      I inArea = e >= v.firstPossible;
      if constexpr (Short) {
        // e in both halves (the lanes where e is not 0..255 are not possible).
        const U16 both = reinterpret_cast<U16>(reinterpret_cast<U>(e) | (reinterpret_cast<U>(e) << 16));
        U outside = U{};
        for (int k = 0; k < 2; ++k) {
          const U16 samples = reinterpret_cast<U16>((px >> (8 * k)) & 0x00FF00FFu);
          const U16 limit = both * reinterpret_cast<U16>(U{} + v.shortWhole[k]) +
                            reinterpret_cast<U16>(cv::simd::MulHighU16<N>(reinterpret_cast<U>(both),
                                                                          U{} + v.shortFraction[k]));
          const I16 excess = reinterpret_cast<I16>(samples - reinterpret_cast<U16>(U{} + v.shortThreshold[k]));
          outside |= reinterpret_cast<U>(excess > reinterpret_cast<I16>(limit));
        }
        inArea &= outside == 0;
      } else {
        for (int b = 0; b < cv::kChannelCount; ++b)
          inArea &= cv::simd::ByteOf<I>(px, b) - v.limitThreshold[b] <= ((e * v.limitFactor[b]) >> shift);
      }
      writer.Put(x, count, inArea);
    });
  }

  // One bit per lane (lane j in bit j).
  static uint32_t LaneBits(I mask) {
#if defined(__AVX2__)
    if constexpr (N == 8) return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(reinterpret_cast<__m256i>(mask))));
#endif
#if defined(__SSE2__)
    if constexpr (N == 4) return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(mask))));
#endif
    uint32_t bits = 0;
    for (int j = 0; j < N; ++j) bits |= (mask[j] != 0 ? 1u : 0u) << j;
    return bits;
  }
  // The inverse: lane j all ones where bit j is set.
  static I BitLanes(uint32_t bits) {
    I lane;
    for (int j = 0; j < N; ++j) lane[j] = 1 << j;
    return ((I{} + static_cast<int32_t>(bits)) & lane) != 0;
  }
  // A row's lane masks into bits, block by block in order (x a multiple of
  // N): each word is gathered in a register and stored once.
  struct BitWriter {
    uint64_t* bits;
    int32_t width;
    uint64_t word = 0;
    void Put(int32_t x, int count, I mask) {
      word |= uint64_t{LaneBits(mask) & ((1u << count) - 1u)} << (x & 63);
      if (((x + count) & 63) == 0 || x + count == width) {
        bits[x >> 6] = word;
        word = 0;
      }
    }
  };

  // 16 bits: the arithmetic in double lanes.

  // Per half of the lanes (N / 2 doubles): the residual tests of samples
  // 0..2, true where none has a residual. With the product split, e x bs =
  // A + B exactly (both products exact); Y = A + B rounded and err its
  // rounding error (Fast2Sum, |A| >= |B|), so n <= e x bs exactly when
  // n < Y, or n = Y and err >= 0.
  template <bool ProductsExact>
  static HalfI NoResidual(const DeepGrainLanes& l, HalfD e, const HalfD (&v)[cv::kChannelCount]) {
    using Mask = decltype(e < e);
    Mask inside = e == e;
    for (int c = 0; c < cv::kChannelCount; ++c) {
      const HalfD n = v[c] - l.threshold[c];
      const HalfD a = e * l.backingHigh[c];
      if constexpr (ProductsExact) {
        inside &= n <= a;
      } else {
        const HalfD b = e * l.backingLow[c];
        const HalfD y = a + b;
        const HalfD err = b - (y - a);
        inside &= (n < y) | ((n == y) & (err >= 0.0));
      }
    }
    return __builtin_convertvector(inside, HalfI);
  }

  // The classification of a row's blocks: sink(x, count, at, inArea, e)
  // per block.
  template <int Dominant, bool DensityOne, bool ProductsExact, class Sink>
  static void DeepClassifyBlocksOf(const DeepGrainJob& job, int32_t row, Sink& sink) {
    constexpr int kOtherA = Dominant == 0 ? 1 : 0;
    constexpr int kOtherB = Dominant == 2 ? 1 : 2;
    const DeepGrainLanes& l = job.lanes;
    const S* const source = job.buffers.source + cv::RowOffset(job.width, row);

    bool screening = l.screened;
    int32_t screenedBlocks = 0, undecidedBlocks = 0;
    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      const size_t at = static_cast<size_t>(x) * 4;
      U even, odd;
      LoadDeep(source + at, count, even, odd);
      const I sample[cv::kChannelCount] = {reinterpret_cast<I>(even & 0xFFFFu), reinterpret_cast<I>(even >> 16),
                                           reinterpret_cast<I>(odd & 0xFFFFu)};
      const I other = cv::simd::Max(sample[kOtherA], sample[kOtherB]);
      auto samplesAsDoubles = [&](int h, int c) {
        return h == 0 ? __builtin_convertvector((cv::simd::LowHalf<N, HalfI>(sample[c])), HalfD)
                      : __builtin_convertvector((cv::simd::HighHalf<N, HalfI>(sample[c])), HalfD);
      };
      I e;
      if constexpr (DensityOne) {
        e = cv::simd::Max(sample[Dominant] - other - l.glossCeiling, I{});
      } else {
        HalfI half[2];
        const HalfD o[2] = {__builtin_convertvector((cv::simd::LowHalf<N, HalfI>(other)), HalfD),
                            __builtin_convertvector((cv::simd::HighHalf<N, HalfI>(other)), HalfD)};
        for (int h = 0; h < 2; ++h)
          half[h] = __builtin_convertvector(
              cv::simd::Max((samplesAsDoubles(h, Dominant) - l.glossLevel) - l.density * o[h], HalfD{}), HalfI);
        e = cv::simd::Join<N>(half[0], half[1]);
      }
      auto exactTest = [&] {
        HalfD v[2][cv::kChannelCount];
        for (int h = 0; h < 2; ++h)
          for (int c = 0; c < cv::kChannelCount; ++c) v[h][c] = samplesAsDoubles(h, c);
        const HalfD eLow = __builtin_convertvector((cv::simd::LowHalf<N, HalfI>(e)), HalfD);
        const HalfD eHigh = __builtin_convertvector((cv::simd::HighHalf<N, HalfI>(e)), HalfD);
        return cv::simd::Join<N>(NoResidual<ProductsExact>(l, eLow, v[0]), NoResidual<ProductsExact>(l, eHigh, v[1]));
      };
      const I level = e >= l.firstLevelInput;
      I inArea;
      if (screening) {
        // In single precision first: e x backing x 257 x s rounded is within
        // 0.25 of the exact product (DeepGrainLanes), so a sample more than
        // 0.5 below it has no residual and one more than 0.5 above it has
        // one; a block with a pixel that neither decides goes through the
        // exact test.
        const F ef = __builtin_convertvector(e, F);
        I allInside = level, anyOutside = I{}, anyUndecided = I{};
        for (int c = 0; c < cv::kChannelCount; ++c) {
          const F n = __builtin_convertvector(sample[c] - l.thresholdLevel[c], F);
          const F y = ef * l.backingSingle[c];
          const I inside = n <= y - 0.5f;
          const I outside = n > y + 0.5f;
          allInside &= inside;
          anyOutside |= outside;
          anyUndecided |= ~(inside | outside);
        }
        const bool undecided = cv::simd::AnyLane(level & anyUndecided & ~anyOutside);
        inArea = undecided ? level & exactTest() : allInside;
        // Frames whose levels meet the products' near-integers often (8-bit
        // footage carried to 16 bits) leave most blocks undecided: the rest
        // of such a row goes to the exact test directly.
        undecidedBlocks += undecided;
        screening = ++screenedBlocks < 16 || undecidedBlocks * 4 < screenedBlocks;
      } else {
        inArea = level & exactTest();
      }
      sink(x, count, at, inArea, e);
    });
  }

  template <int Dominant, class Sink>
  static void DeepClassifyBlocksWith(const DeepGrainJob& job, int32_t row, Sink& sink) {
    const DeepGrainLanes& l = job.lanes;
    if (l.densityOne)
      l.productsExact ? DeepClassifyBlocksOf<Dominant, true, true>(job, row, sink)
                      : DeepClassifyBlocksOf<Dominant, true, false>(job, row, sink);
    else
      l.productsExact ? DeepClassifyBlocksOf<Dominant, false, true>(job, row, sink)
                      : DeepClassifyBlocksOf<Dominant, false, false>(job, row, sink);
  }

  template <class Sink>
  static void ClassifyBlocks(const DeepGrainJob& job, int32_t row, Sink sink) {
    switch (job.constants.dominantByte) {
      case 0: DeepClassifyBlocksWith<0>(job, row, sink); break;
      case 1: DeepClassifyBlocksWith<1>(job, row, sink); break;
      default: DeepClassifyBlocksWith<2>(job, row, sink); break;
    }
  }

  static void ClassifyRow(const DeepGrainJob& job, int32_t row) {
    const ClassifyRowBuffers b = ClassifyRowBuffersOf(job, row);
    ClassifyBlocks(job, row, [&](int32_t, int count, size_t at, I inArea, I e) {
      const U areaWords = reinterpret_cast<U>(inArea);
      if (b.render) {
        // The source colour and the mask (the filter leaves the colour of
        // the pixels it copies as it stands).
        U lo, hi;
        LoadWords(b.source + at, count, lo, hi);
        const U keep = ZipLow(U{} + 0xFFFFFFFFu, U{} + 0x0000FFFFu);
        StoreWords(b.destination + at, count, (lo & keep) | (TwiceLow(areaWords) & ~keep),
                   (hi & keep) | (TwiceHigh(areaWords) & ~keep));
      } else {
        StoreWords(b.area + at, count, TwiceLow(areaWords), TwiceHigh(areaWords));
        for (int j = 0; j < count; ++j) {
          const uint32_t level = static_cast<uint32_t>(DeepMatteLevel(job.constants, e[j]));
          const U words = U{} + (level | level << 16);
          std::memcpy(b.matte + at + 4 * static_cast<size_t>(j), &words, 8);
        }
      }
    });
  }

  // ---- Filtering --------------------------------------------------------

  // The colour sums of N pixels: at 8 bits blue | red and green | fourth in
  // 16-bit halves, at 16 bits samples 0, 1 and 2 in lanes of their own.
  static constexpr int kSumCount = kDeep ? 3 : 2;
  struct Sums {
    U v[kSumCount];
  };
  static Sums Add(Sums a, Sums b) {
    Sums s;
    for (int k = 0; k < kSumCount; ++k) s.v[k] = a.v[k] + b.v[k];
    return s;
  }
  static Sums Select(I mask, Sums a, Sums b) {
    Sums s;
    for (int k = 0; k < kSumCount; ++k) s.v[k] = mask ? a.v[k] : b.v[k];
    return s;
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
    uint32_t centre[kSumCount][kColumns];  // the pixel's own row
    uint32_t near[kSumCount][kColumns];    // rows y - 1 .. y + 1
    uint32_t far[kSumCount][kColumns];     // rows y - 2 .. y + 2
  };

  static U MaskOf(const S* row, int32_t x, int count) {
    if constexpr (kDeep) {
      U even, odd;
      LoadDeep(row + static_cast<size_t>(x) * 4, count, even, odd);
      return reinterpret_cast<U>((odd >> 16) != 0);
    } else {
      return reinterpret_cast<U>((cv::simd::LoadPixels<N>(row + static_cast<size_t>(x) * 4, count) >> 24) != 0);
    }
  }
  // Both rows' tests per column as lane masks (all ones or zero), reading
  // the fourth sample alone: in a render, rows of other zones carry the mask
  // there while their threads write samples 0..2.
  static void MaskWords(const S* rowA, const S* rowB, int32_t first, int32_t end, uint32_t* both) {
    for (int32_t c = first; c < end; ++c) {
      const size_t at = static_cast<size_t>(c) * 4 + 3;
      both[c - first] = 0u - static_cast<uint32_t>((rowA[at] != 0) & (rowB[at] != 0));
    }
  }
  static Sums SumsOf(const S* row, int32_t x, int count) {
    if constexpr (kDeep) {
      U even, odd;
      LoadDeep(row + static_cast<size_t>(x) * 4, count, even, odd);
      return {{even & 0xFFFFu, even >> 16, odd & 0xFFFFu}};
    } else {
      const U p = cv::simd::LoadPixels<N>(row + static_cast<size_t>(x) * 4, count);
      return {{p & 0x00FF00FFu, (p >> 8) & 0x00FF00FFu}};
    }
  }

  // Columns first .. end - 1 into cols (index 0 is column first).
  // The pixel's own row is written by this thread alone; in a preview the
  // mask is an image of its own.
  static void FillColumns(const S* const mask[5], const S* const source[5], int32_t first, int32_t end, bool render,
                          Columns& cols) {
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
      for (int k = 0; k < kSumCount; ++k) cv::simd::Store(cols.centre[k] + i, centre.v[k]);
      for (int k = 0; k < kSumCount; ++k) cv::simd::Store(cols.near[k] + i, near3.v[k]);
      for (int k = 0; k < kSumCount; ++k) cv::simd::Store(cols.far[k] + i, far5.v[k]);
    }
  }

  static bool AllLanes(I mask) {
#if defined(__AVX2__)
    if constexpr (N == 8) return _mm256_movemask_epi8(reinterpret_cast<__m256i>(mask)) == -1;
#endif
#if defined(__SSE2__)
    if constexpr (N == 4) return _mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) == 0xFFFF;
#endif
    for (int j = 0; j < N; ++j)
      if (!mask[j]) return false;
    return true;
  }

  static U At(const uint32_t* column, int i) { return cv::simd::Load<U>(column + i); }
  static Sums SumAt(const uint32_t (&column)[kSumCount][kColumns], int i, int from, int to) {
    Sums s;
    for (int k = 0; k < kSumCount; ++k) s.v[k] = At(column[k], i + from);
    for (int o = from + 1; o <= to; ++o) {
      Sums next;
      for (int k = 0; k < kSumCount; ++k) next.v[k] = At(column[k], i + o);
      s = Add(s, next);
    }
    return s;
  }

  // The divisor of each lane's kernel: at 8 bits its factor m, at 16 bits
  // its inverse.
  using Divisor = std::conditional_t<kDeep, F, U>;
  static Divisor DivisorOf(int divisor) {
    if constexpr (kDeep) return F{} + DeepMeanInverse(divisor);
    else return U{} + MeanFactor(static_cast<uint32_t>(divisor));
  }

  // Output pixels of a block: at 8 bits the pixels themselves (one per
  // lane), at 16 bits samples 0..2 as Sums.
  using Colour = std::conditional_t<kDeep, Sums, U>;

  static Colour Means(const Sums& sums, Divisor divisor) {
    if constexpr (kDeep) {
      Sums q;
      for (int k = 0; k < kSumCount; ++k)
        q.v[k] = reinterpret_cast<U>(__builtin_convertvector(
            DeepMeanProduct(__builtin_convertvector(reinterpret_cast<I>(sums.v[k]), F), divisor), I));
      return q;
    } else {
      const U pairFactor = divisor * 0x10001u;
      const U blueRed = (cv::simd::MulHighU16<N>(sums.v[0], pairFactor) >> (kMeanShift - 16)) & 0x00FF00FFu;
      const U green = (cv::simd::MulHighU16<N>(sums.v[1], pairFactor) >> (kMeanShift - 16)) & 0xFFu;
      return blueRed | (green << 8);
    }
  }

  // The block's own pixels (the copy of the source row).
  static Colour Copied(const Columns& cols, const S* centreSource, int32_t x, int i) {
    if constexpr (kDeep) {
      Sums s;
      for (int k = 0; k < kSumCount; ++k) s.v[k] = At(cols.centre[k], i);
      return s;
    } else {
      return cv::simd::Load<U>(centreSource + static_cast<size_t>(x) * 4);
    }
  }

  static Colour Blend(I mask, const Colour& a, const Colour& b) {
    if constexpr (kDeep) return Select(mask, a, b);
    else return mask ? a : b;
  }

  // Samples 0..2 of the block's pixels.
  static void StoreColour(S* output, int32_t x, const Colour& result, bool render) {
    S* const out = output + static_cast<size_t>(x) * 4;
    if constexpr (kDeep) {
      const U even = result.v[0] | (result.v[1] << 16);
      if (render) {
        // Samples 0..2 only: the fourth is the mask other zones read.
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
          const uint32_t v = even[j];
          const uint16_t third = static_cast<uint16_t>(result.v[2][j]);
          std::memcpy(out + 4 * j, &v, 4);
          std::memcpy(out + 4 * j + 2, &third, 2);
        }
      } else {
        U a, b;
        LoadWords(out, N, a, b);
        const U odd = result.v[2] | (OddWords(a, b) & 0xFFFF0000u);
        StoreWords(out, N, ZipLow(even, odd), ZipHigh(even, odd));
      }
    } else {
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
  }

  // Columns x .. x + N - 1, all within 2 .. W - 3; i is column x's index
  // in cols.
  // With colourInPlace, a block that copies every pixel is not written.
  static void FilterBlock(const Columns& cols, const S* centreSource, S* output, int32_t x, int i, bool render,
                          bool colourInPlace) {
    auto mask = [&](const uint32_t* column, int o) { return reinterpret_cast<I>(At(column, i + o)); };
    const I centre = mask(cols.centreMask, 0) & mask(cols.centreMask, -1) & mask(cols.centreMask, 1);
    // The copied pixels: at 8 bits loaded first (the faster order there),
    // at 16 bits taken where needed.
    Colour early{};
    if constexpr (!kDeep) early = Copied(cols, centreSource, x, i);
    auto copied = [&] {
      if constexpr (kDeep) return Copied(cols, centreSource, x, i);
      else return early;
    };
    Colour result;
    if (!cv::simd::AnyLane(centre)) {
      if (colourInPlace) return;
      result = copied();
    } else {
      const I row5 = centre & mask(cols.centreMask, -2) & mask(cols.centreMask, 2);
      const I box3 = row5 & mask(cols.nearMask, -1) & mask(cols.nearMask, 0) & mask(cols.nearMask, 1);
      const I box5 = box3 & mask(cols.farMask, -2) & mask(cols.farMask, -1) & mask(cols.farMask, 0) &
                     mask(cols.farMask, 1) & mask(cols.farMask, 2) & mask(cols.nearMask, -2) & mask(cols.nearMask, 2);
      Sums sums;
      Divisor divisor;
      if (AllLanes(box5)) {
        // Inside the area (most of a backing): the 5 x 5 box alone.
        sums = SumAt(cols.far, i, -2, 2);
        divisor = DivisorOf(25);
      } else {
        sums = SumAt(cols.centre, i, -1, 1);
        divisor = DivisorOf(3);
        if (cv::simd::AnyLane(row5)) {
          sums = Select(row5, SumAt(cols.centre, i, -2, 2), sums);
          divisor = row5 ? DivisorOf(5) : divisor;
        }
        if (cv::simd::AnyLane(box3)) {
          sums = Select(box3, SumAt(cols.near, i, -1, 1), sums);
          divisor = box3 ? DivisorOf(9) : divisor;
        }
        if (cv::simd::AnyLane(box5)) {
          sums = Select(box5, SumAt(cols.far, i, -2, 2), sums);
          divisor = box5 ? DivisorOf(25) : divisor;
        }
      }
      result = Blend(centre, Means(sums, divisor), copied());
    }
    StoreColour(output, x, result, render);
  }

  static void FilterRow(const Job& job, int32_t row) {
    const int32_t width = job.width;
    const S* mask[5];
    const S* source[5];
    S* output;
    FilterRowPointers(job, row, mask, source, &output);
    const bool render = job.mode == GrainMode::kRender;
    // The output holds the source colour already where the vector
    // classification of a render wrote it: a block it copies whole is left
    // as it stands.
    bool colourInPlace = false;
    if constexpr (kDeep) colourInPlace = render && job.inLanes;
    else colourInPlace = render && job.tabulated;
    Columns cols;
    // Full blocks of columns 2 .. W - 3 in stretches of kChunk; the columns
    // next to the edges and the last partial block by the scalar routine.
    int32_t x = kEdge;
    while (x + N <= width - kEdge) {
      const int32_t blocks = (width - kEdge - x) / N;
      const int32_t stretch = (blocks * N < kChunk ? blocks * N : kChunk);
      const int32_t first = x - kEdge;
      FillColumns(mask, source, first, x + stretch + kEdge, render, cols);
      for (int32_t b = 0; b < stretch; b += N) FilterBlock(cols, source[2], output, x + b, x + b - first, render, colourInPlace);
      x += stretch;
    }
    FilterSpan(job, row, 0, width < kEdge ? width : kEdge);
    if (x < width) FilterSpan(job, row, x > kEdge ? x : (width < kEdge ? width : kEdge), width);
  }

  // ---- The render in one pass per zone -----------------------------------
  //
  // Each zone keeps the filter area of its last five rows as bits and slides
  // them down: row y + 2 is classified when row y is filtered, and a zone
  // classifies the two rows above and below it from the source as well, so
  // the bytes do not depend on the zone split. The kernel tests of a row are
  // bit operations on 64 columns at a time; the sums and means are those of
  // the row routine, and every output pixel is written once, whole, with an
  // opaque fourth sample (the mask lives in the bits, not in the output).

  // The filter area of a row as bits. Bits past the row's end are set: a
  // neighbour outside the row stands for a substituted position, which the
  // tests hold already through the pixel's own row and column.
  static void ClassifyBits(const Job& job, int32_t row, uint64_t* bits) {
    const int32_t words = KernelBitWords(job.width);
    bool inVectors;
    if constexpr (kDeep) inVectors = job.inLanes;
    else inVectors = job.tabulated;
    if (inVectors) {
      BitWriter writer{bits, job.width};
      if constexpr (kDeep) {
        ClassifyBlocks(job, row, [&](int32_t x, int count, size_t, I inArea, I) { writer.Put(x, count, inArea); });
      } else if (job.vectorTables.limitsShort) {
        ClassifyLinearBits<true>(job, row, bits);
      } else if (job.vectorTables.limitsLinear) {
        ClassifyLinearBits<false>(job, row, bits);
      } else {
        ClassifyBlocks(job, row, [&](int32_t x, int count, size_t, U, I e, I within) {
          writer.Put(x, count, (e > 0) & within);
        });
      }
    } else {
      ClassifyBitsScalar(job, row, bits);
    }
    if (job.width & 63) bits[words - 1] |= ~uint64_t{0} << (job.width & 63);
  }

  // One word more than a row's: BitsAt reads 64 bits from any column's byte.
  struct KernelWords {
    uint64_t centre[kMaxKernelBitWords + 1];
    uint64_t row5[kMaxKernelBitWords + 1];
    uint64_t box3[kMaxKernelBitWords + 1];
    uint64_t box5[kMaxKernelBitWords + 1];
  };

  // The tests T0 .. T4 of every column from the area bits of rows y - 2 ..
  // y + 2 (substituted at the frame's first and last rows).
  static void KernelTests(const uint64_t* const area[5], int32_t words, KernelWords& k) {
    constexpr uint64_t kAll = ~uint64_t{0};
    // Bit x of the result: column x - by (left) or x + by (right).
    auto left = [](uint64_t v, uint64_t before, int by) { return v << by | before >> (64 - by); };
    auto right = [](uint64_t v, uint64_t after, int by) { return v >> by | after << (64 - by); };
    uint64_t cBefore = kAll, nBefore = kAll, fBefore = kAll;
    uint64_t c = area[2][0], n = area[1][0] & area[3][0], f = area[0][0] & area[4][0];
    for (int32_t w = 0; w < words; ++w) {
      const bool last = w + 1 == words;
      const uint64_t cAfter = last ? kAll : area[2][w + 1];
      const uint64_t nAfter = last ? kAll : area[1][w + 1] & area[3][w + 1];
      const uint64_t fAfter = last ? kAll : area[0][w + 1] & area[4][w + 1];
      const uint64_t centre = c & left(c, cBefore, 1) & right(c, cAfter, 1);
      const uint64_t row5 = centre & left(c, cBefore, 2) & right(c, cAfter, 2);
      const uint64_t box3 = row5 & left(n, nBefore, 1) & n & right(n, nAfter, 1);
      const uint64_t box5 = box3 & left(n, nBefore, 2) & right(n, nAfter, 2) & left(f, fBefore, 2) &
                            left(f, fBefore, 1) & f & right(f, fAfter, 1) & right(f, fAfter, 2);
      k.centre[w] = centre;
      k.row5[w] = row5;
      k.box3[w] = box3;
      k.box5[w] = box5;
      cBefore = c, nBefore = n, fBefore = f;
      c = cAfter, n = nAfter, f = fAfter;
    }
    k.centre[words] = k.row5[words] = k.box3[words] = k.box5[words] = 0;
  }

  static constexpr uint32_t kBlockBits = (1u << N) - 1u;
  // The N bits of columns x .. x + N - 1 (little-endian words: column x is
  // bit x & 7 of byte x >> 3).
  static uint32_t BitsAt(const uint64_t* words, int32_t x) {
    uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const uint8_t*>(words) + (x >> 3), sizeof bits);
    return static_cast<uint32_t>(bits >> (x & 7)) & kBlockBits;
  }

  // The column sums of columns first .. end - 1: the 5-row sums alone, or
  // with the centre row's and the 3-row sums for stretches with smaller
  // kernels.
  // Whole blocks where the row has the pixels (cols has room for them).
  static void FillSums(const S* const source[5], int32_t first, int32_t end, int32_t width, bool allKernels,
                       Columns& cols) {
    for (int32_t c = first; c < end; c += N) {
      const int count = width - c < N ? width - c : N;
      const int i = c - first;
      const Sums centre = SumsOf(source[2], c, count);
      const Sums near3 = Add(centre, Add(SumsOf(source[1], c, count), SumsOf(source[3], c, count)));
      const Sums far5 = Add(near3, Add(SumsOf(source[0], c, count), SumsOf(source[4], c, count)));
      if (allKernels) {
        for (int k = 0; k < kSumCount; ++k) cv::simd::Store(cols.centre[k] + i, centre.v[k]);
        for (int k = 0; k < kSumCount; ++k) cv::simd::Store(cols.near[k] + i, near3.v[k]);
      }
      for (int k = 0; k < kSumCount; ++k) cv::simd::Store(cols.far[k] + i, far5.v[k]);
    }
  }

  // The source pixels of a block as the filter's colour.
  static Colour SourceColour(const S* row, int32_t x) {
    if constexpr (kDeep) return SumsOf(row, x, N);
    else return cv::simd::Load<U>(row + static_cast<size_t>(x) * 4);
  }
  // Whole pixels: the colour and an opaque fourth sample.
  static void StoreOpaque(S* output, int32_t x, const Colour& colour) {
    S* const out = output + static_cast<size_t>(x) * 4;
    if constexpr (kDeep) {
      const U even = colour.v[0] | (colour.v[1] << 16);
      const U odd = colour.v[2] | 0xFFFF0000u;
      StoreWords(out, N, ZipLow(even, odd), ZipHigh(even, odd));
    } else {
      cv::simd::Store(out, colour | 0xFF000000u);
    }
  }
  static void CopyOpaque(const S* row, S* output, int32_t x) {
    const size_t at = static_cast<size_t>(x) * 4;
    if constexpr (kDeep) {
      U a, b;
      LoadWords(row + at, N, a, b);
      const U fourth = ZipLow(U{}, U{} + 0xFFFF0000u);
      StoreWords(output + at, N, a | fourth, b | fourth);
    } else {
      cv::simd::Store(output + at, cv::simd::Load<U>(row + at) | 0xFF000000u);
    }
  }

  // Blocks of columns x .. x + stretch - 1, every one of them and its
  // neighbours two away inside the row.
  static void RenderStretch(const S* const source[5], S* output, int32_t width, int32_t x, int32_t stretch,
                            const KernelWords& k, Columns& cols) {
    bool anyFiltered = false, anySmaller = false;
    for (int32_t b = 0; b < stretch; b += N) {
      const uint32_t centre = BitsAt(k.centre, x + b);
      anyFiltered |= centre != 0;
      anySmaller |= (centre & ~BitsAt(k.box5, x + b)) != 0;
    }
    if (!anyFiltered) {
      for (int32_t b = 0; b < stretch; b += N) CopyOpaque(source[2], output, x + b);
      return;
    }
    const int32_t first = x - kEdge;
    FillSums(source, first, x + stretch + kEdge, width, anySmaller, cols);
    for (int32_t b = 0; b < stretch; b += N) {
      const int32_t at = x + b;
      const int i = at - first;
      const uint32_t centre = BitsAt(k.centre, at);
      if (centre == 0) {
        CopyOpaque(source[2], output, at);
        continue;
      }
      const uint32_t box5 = BitsAt(k.box5, at);
      Colour result;
      if (box5 == centre) {
        // Inside the area (most of a backing): the 5 x 5 box alone.
        result = Means(SumAt(cols.far, i, -2, 2), DivisorOf(25));
        if (centre != kBlockBits) result = Blend(BitLanes(centre), result, SourceColour(source[2], at));
      } else {
        const I row5 = BitLanes(BitsAt(k.row5, at)), box3 = BitLanes(BitsAt(k.box3, at));
        Sums sums = Select(row5, SumAt(cols.centre, i, -2, 2), SumAt(cols.centre, i, -1, 1));
        Divisor divisor = row5 ? DivisorOf(5) : DivisorOf(3);
        if (cv::simd::AnyLane(box3)) {
          sums = Select(box3, SumAt(cols.near, i, -1, 1), sums);
          divisor = box3 ? DivisorOf(9) : divisor;
        }
        if (box5 != 0) {
          const I box5Lanes = BitLanes(box5);
          sums = Select(box5Lanes, SumAt(cols.far, i, -2, 2), sums);
          divisor = box5Lanes ? DivisorOf(25) : divisor;
        }
        result = Blend(BitLanes(centre), Means(sums, divisor), SourceColour(source[2], at));
      }
      StoreOpaque(output, at, result);
    }
  }

  static void RenderRow(const Job& job, int32_t row, const KernelWords& k, Columns& cols) {
    const int32_t width = job.width;
    const S* mask[5];
    const S* source[5];
    S* output;
    FilterRowPointers(job, row, mask, source, &output);
    const KernelBits bits{k.centre, k.row5, k.box3, k.box5};
    // Blocks of columns 2 .. W - 3 (no substituted neighbour), the last one
    // overlapping the one before where the width asks (it writes the same
    // bytes again); the two columns at each edge by the scalar routine.
    int32_t x = kEdge;
    while (x + N <= width - kEdge) {
      const int32_t blocks = (width - kEdge - x) / N;
      const int32_t stretch = blocks * N < kChunk ? blocks * N : kChunk;
      RenderStretch(source, output, width, x, stretch, k, cols);
      x += stretch;
    }
    if (x > kEdge && x < width - kEdge) {
      RenderStretch(source, output, width, width - kEdge - N, N, k, cols);
      x = width - kEdge;
    }
    FilterSpanByBits(job, row, 0, width < kEdge ? width : kEdge, bits);
    if (x < width) FilterSpanByBits(job, row, x, width, bits);
  }

  static void RenderZone(const Job& job, int32_t firstRow, int32_t rowCount) {
    const int32_t height = job.height;
    const int32_t words = KernelBitWords(job.width);
    uint64_t area[5][kMaxKernelBitWords];  // row r in area[r % 5]
    KernelWords k;
    Columns cols;
    int32_t classified = (firstRow > 2 ? firstRow - 2 : 0) - 1;  // the last row classified
    for (int32_t y = firstRow; y < firstRow + rowCount; ++y) {
      const int32_t below = y + 2 < height ? y + 2 : height - 1;
      while (classified < below) {
        ++classified;
        ClassifyBits(job, classified, area[classified % 5]);
      }
      // Rows y - 2 .. y + 2, substituted as the row routine's taps.
      const int32_t taps[5] = {y <= 1 ? y : y - 2, y == 0 ? y : y - 1, y, y == height - 1 ? y : y + 1,
                               y >= height - 2 ? y : y + 2};
      const uint64_t* rows[5];
      for (int t = 0; t < 5; ++t) rows[t] = area[taps[t] % 5];
      KernelTests(rows, words, k);
      RenderRow(job, y, k, cols);
    }
  }

  // ---- The opaque pass -------------------------------------------------

  static void OpaqueRow(const Job& job, int32_t row) {
    S* const destination = job.buffers.destination + cv::RowOffset(job.width, row);
    cv::simd::ForEachBlock<N>(job.width, [&](int32_t x, int count) {
      S* const at = destination + static_cast<size_t>(x) * 4;
      if constexpr (kDeep) {
        U a, b;
        LoadWords(at, count, a, b);
        const U fourth = ZipLow(U{}, U{} + 0xFFFF0000u);
        StoreWords(at, count, a | fourth, b | fourth);
      } else {
        cv::simd::StorePixels<N>(at, cv::simd::LoadPixels<N>(at, count) | 0xFF000000u, count);
      }
    });
  }
};

template <int N>
using PixelGrainVector = GrainVector<N, uint8_t>;
template <int N>
using DeepGrainVector = GrainVector<N, uint16_t>;

}  // namespace
}  // namespace veltrane
