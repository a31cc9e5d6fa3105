// Lane types and helpers of the vector zone routines.
//
// The vector kernels are written once against GCC's generic vector types
// (`vector_size`), templated on the lane count N, and compiled in files of
// their own: N = 4 in the *_sse2.cpp files (baseline flags), N = 8 in the
// *_avx2.cpp files (-mavx2). Element-wise operations on these types follow
// the scalar C++ rules (no reassociation, no contraction, truncating
// conversions), so a kernel written with them computes what the scalar code
// computes, lane by lane, wherever its values stay in the ranges it checks.
//
// Everything here has internal linkage: a file built for AVX2 must not lend
// an out-of-line copy of a helper to code that runs on any CPU.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace cv {
namespace simd {
namespace {

template <int N>
struct Lanes {
  typedef int32_t I __attribute__((vector_size(N * 4)));   // signed 32-bit lanes
  typedef uint32_t U __attribute__((vector_size(N * 4)));  // one pixel per lane
  typedef float F __attribute__((vector_size(N * 4)));
  // Half a register's worth of 32-bit lanes, and as many doubles: a full
  // register (a double lane is twice as wide).
  typedef int32_t HalfI __attribute__((vector_size(N * 2)));
  typedef float HalfF __attribute__((vector_size(N * 2)));
  typedef double HalfD __attribute__((vector_size(N * 4)));
};

template <class V>
inline V Load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void Store(void* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

template <class V>
inline V Min(V a, V b) { return a < b ? a : b; }
template <class V>
inline V Max(V a, V b) { return a > b ? a : b; }
template <class V>
inline V Clamp(V v, V low, V high) { return Min(Max(v, low), high); }

template <class To, class From>
inline To Convert(From v) { return __builtin_convertvector(v, To); }

// A float lane vector widened to doubles, in two registers.
template <int N>
struct WideF {
  typename Lanes<N>::HalfD low, high;
};

// Halves and joins by lane shuffles (through memory they would stall on
// store forwarding).
template <int N, class Half, class Full>
inline Half LowHalf(Full v) {
  if constexpr (N == 8) return __builtin_shufflevector(v, v, 0, 1, 2, 3);
  else return __builtin_shufflevector(v, v, 0, 1);
}
template <int N, class Half, class Full>
inline Half HighHalf(Full v) {
  if constexpr (N == 8) return __builtin_shufflevector(v, v, 4, 5, 6, 7);
  else return __builtin_shufflevector(v, v, 2, 3);
}
template <int N, class Half>
inline auto Join(Half low, Half high) {
  if constexpr (N == 8) return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
  else return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

template <int N>
inline WideF<N> Widen(typename Lanes<N>::F v) {
  using L = Lanes<N>;
  return {__builtin_convertvector((LowHalf<N, typename L::HalfF>(v)), typename L::HalfD),
          __builtin_convertvector((HighHalf<N, typename L::HalfF>(v)), typename L::HalfD)};
}

// trunc(k x v) per lane, the product formed in double: exact for float k and
// |v| < 2^29; the truncated value must be within the int32 range.
template <int N>
inline typename Lanes<N>::I TruncProduct(const WideF<N>& k, typename Lanes<N>::I v) {
  using L = Lanes<N>;
  const typename L::HalfD low = k.low * __builtin_convertvector((LowHalf<N, typename L::HalfI>(v)), typename L::HalfD);
  const typename L::HalfD high = k.high * __builtin_convertvector((HighHalf<N, typename L::HalfI>(v)), typename L::HalfD);
  return Join<N>(__builtin_convertvector(low, typename L::HalfI), __builtin_convertvector(high, typename L::HalfI));
}

// trunc(x x c) in integers for a float constant c = +-m / 2^s (m below 2^24)
// and lanes x in 0..255: x x m is below 2^32, so (x x m) >> s is exact. Holds
// for every finite |c| < 2^24 (ExactScaleOf tells).
struct ExactScale {
  uint32_t mantissa = 0;
  uint32_t shift = 0;
  int32_t sign = 0;  // 0 or -1
};

inline bool ExactScaleOf(float c, ExactScale& scale) {
  if (!std::isfinite(c) || std::fabs(c) >= 16777216.0f) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(static_cast<double>(c)), &exponent);  // |c| = f x 2^exponent
  int shift = 24 - exponent;
  uint32_t mantissa = static_cast<uint32_t>(std::ldexp(fraction, 24));  // exact: a float has 24 bits
  if (c == 0.0f || shift >= 32) {  // 255 x |c| < 1: every product truncates to 0
    mantissa = 0;
    shift = 0;
  }
  scale = {mantissa, static_cast<uint32_t>(shift), std::signbit(c) ? -1 : 0};
  return true;
}

template <int N>
inline typename Lanes<N>::I ScaleBytes(const ExactScale& scale, typename Lanes<N>::I x) {
  using L = Lanes<N>;
  const typename L::U product = (reinterpret_cast<typename L::U>(x) * scale.mantissa) >> scale.shift;
  const typename L::I magnitude = reinterpret_cast<typename L::I>(product);
  return (magnitude ^ scale.sign) - scale.sign;
}

// Byte `byte` (0..3) of every pixel lane.
template <class I, class U>
inline I ByteOf(U pixels, int byte) { return reinterpret_cast<I>((pixels >> (8 * byte)) & 0xFF); }

// table[index] per lane; every index must be within the table.
template <int N>
inline typename Lanes<N>::I Gather(const int32_t* table, typename Lanes<N>::I index) {
#if defined(__AVX2__)
  if constexpr (N == 8) {
    return reinterpret_cast<typename Lanes<N>::I>(
        _mm256_i32gather_epi32(table, reinterpret_cast<__m256i>(index), 4));
  }
#endif
  typename Lanes<N>::I r;
  for (int i = 0; i < N; ++i) r[i] = table[index[i]];
  return r;
}

// Gather through N scalar loads. On the AMD EPYC (Zen 2) the benchmarks run
// on, vpgatherdd is microcoded and slower than eight loads where a loop does
// little besides its lookups (Veltrane's classification); in a long block
// such as Corvaline's the gather instruction keeps the code smaller and
// stays the faster choice there.
template <int N>
inline typename Lanes<N>::I GatherByLoads(const int32_t* table, typename Lanes<N>::I index) {
  typename Lanes<N>::I r;
  for (int i = 0; i < N; ++i) r[i] = table[index[i]];
  return r;
}

// (a x m) >> 16 in each unsigned 16-bit half of every lane.
template <int N>
inline typename Lanes<N>::U MulHighU16(typename Lanes<N>::U a, typename Lanes<N>::U m) {
  using U = typename Lanes<N>::U;
#if defined(__AVX2__)
  if constexpr (N == 8) return reinterpret_cast<U>(_mm256_mulhi_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(m)));
#endif
#if defined(__SSE2__)
  if constexpr (N == 4) return reinterpret_cast<U>(_mm_mulhi_epu16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(m)));
#endif
  const U low = ((a & 0xFFFF) * (m & 0xFFFF)) >> 16;
  const U high = (((a >> 16) * (m >> 16)) >> 16) << 16;
  return low | high;
}

// Per lane: all of bytes 0..2 of `pixels` are at most those of `limits`.
template <int N>
inline typename Lanes<N>::I ColourBytesAtMost(typename Lanes<N>::U pixels, typename Lanes<N>::U limits) {
  typedef uint8_t B __attribute__((vector_size(N * 4)));
  using U = typename Lanes<N>::U;
  const U within = reinterpret_cast<U>(reinterpret_cast<B>(pixels) <= reinterpret_cast<B>(limits));
  return (within & 0x00FFFFFFu) == 0x00FFFFFFu;
}

template <class I>
inline bool AnyLane(I mask) {
#if defined(__AVX2__)
  if constexpr (sizeof(I) == 32) return _mm256_movemask_epi8(reinterpret_cast<__m256i>(mask)) != 0;
#endif
#if defined(__SSE2__)
  if constexpr (sizeof(I) == 16) return _mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) != 0;
#endif
  for (size_t i = 0; i < sizeof(I) / sizeof(mask[0]); ++i)
    if (mask[i]) return true;
  return false;
}

// Runs `block(x, count)` over a row of `width` pixels in blocks of N; the
// last, partial block gets count < N. The block routine reads and writes
// exactly `count` pixels at x (through BlockIo below).
template <int N, class Block>
inline void ForEachBlock(int32_t width, Block block) {
  int32_t x = 0;
  for (; x + N <= width; x += N) block(x, N);
  if (x < width) block(x, width - x);
}

// N pixels in: a full block is loaded directly, a partial one through a
// zero-padded copy.
template <int N>
inline typename Lanes<N>::U LoadPixels(const uint8_t* p, int count) {
  if (count == N) return Load<typename Lanes<N>::U>(p);
  typename Lanes<N>::U v = {};
  std::memcpy(&v, p, static_cast<size_t>(count) * 4);
  return v;
}
template <int N>
inline void StorePixels(uint8_t* p, typename Lanes<N>::U v, int count) {
  if (count == N)
    Store(p, v);
  else
    std::memcpy(p, &v, static_cast<size_t>(count) * 4);
}

}  // namespace
}  // namespace simd
}  // namespace cv
